// The drawing of the objects in view.
//
// The walk: 64 areas of 200 objects of 3 parts (one material group each)
// drawn in the main and the shadow pass by the object walk, reading its
// slots through the slot source, into a front end that only counts calls;
// beside a plain loop over the same parts issuing the same calls (the
// area's view test and lights, each part's clip test, world matrix, pick
// entry, material and draw); then ours/plain loop, of the medians of
// alternated runs.
//
// The translucent sort: 2,000 records of
// translucent parts, references sorted back to front by the translucent
// pass's sort, beside std::sort of the same references by farthest
// distance; then ours/reference (medians of alternated runs), for two scenes:
//   grid:      parts of 0.5 to 5 m on a 45 x 45 grid of 8 m around the camera
//              (their boxes apart on every axis but within a row or column);
//   scattered: the same parts at random within 200 m, heights -3 to 20 m, so
//              dense that every box, distance and yaw interval chains into
//              one run and the yaw selection takes them all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_objects.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/area_walk.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/translucent_pass.h"
#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/translucent_sort.h"

namespace {

constexpr int record_count = 2000;

using records = std::vector<tavrin::translucent_draw_record>;

void place_part(tavrin::translucent_draw_record& r, float x, float y, float z, float half) {
  tavrin::mat3 yaw;
  yaw.m[0] = yaw.m[4] = yaw.m[8] = 1;
  tavrin::mat4_identity(r.placement);
  r.placement.m[12] = x;
  r.placement.m[13] = y;
  r.placement.m[14] = z;
  tavrin::translucent_part_bounds({-half, -half, -half}, {half, half, half}, r.placement, {0, 0, 0}, yaw, r);
}

const records& grid_parts() {
  static const records* made = [] {
    auto* v = new records(record_count);
    std::mt19937 rng(7162);
    std::uniform_real_distribution<float> size(250.0f, 2500.0f);
    for (int i = 0; i < record_count; ++i)
      place_part((*v)[size_t(i)], float(i % 45 - 22) * 8000.0f + 4000.0f, 1500.0f, float(i / 45 - 22) * 8000.0f + 4000.0f,
                 size(rng));
    std::shuffle(v->begin(), v->end(), rng);
    return v;
  }();
  return *made;
}

const records& scattered_parts() {
  static const records* made = [] {
    auto* v = new records(record_count);
    std::mt19937 rng(7162);
    std::uniform_real_distribution<float> place(-200000.0f, 200000.0f), height(-3000.0f, 20000.0f),
        size(250.0f, 2500.0f);
    for (auto& r : *v) {
      const float x = place(rng), y = height(rng), z = place(rng);
      place_part(r, x, y, z, size(rng));
    }
    return v;
  }();
  return *made;
}

void fill(const records& parts, std::vector<const tavrin::translucent_draw_record*>& refs) {
  refs.clear();
  for (const auto& r : parts) refs.push_back(&r);
}


// ---- The walk ----------------------------------------------------------------

constexpr int walk_areas = 64, walk_objects = 200, walk_parts = 3;

struct bench_part {
  tavrin::mat4 placement;
  float camera_distance = -1;
  std::array<uint8_t, 32> material{};
  tavrin::gpu_handle bones = 0;
  tavrin::group_view group;
};
struct bench_slot {
  uint32_t object_id = 0;
  std::vector<bench_part> parts;
  std::vector<tavrin::part_view> views;  // of `parts`, made once
};
struct bench_area {
  tavrin::area_view view;
  std::vector<bench_slot> slots;
};
std::vector<bench_area> world;
uint64_t front_end_calls = 0;
constexpr float bench_view_distance = 1024000.0f;  // every area within

void make_views(bench_slot& s) {
  for (bench_part& p : s.parts) {
    tavrin::part_view v;
    v.placement = &p.placement;
    v.camera_distance = &p.camera_distance;
    v.material = p.material.data();
    v.bones = &p.bones;
    v.has_mesh = true;
    v.vertices = 1;
    v.group_count = 1;
    v.groups = &p.group;
    s.views.push_back(v);
  }
}

// 8 x 8 areas around the camera's (10, 10), objects on a 14 x 14 grid of
// each area, parts 1 m apart, every part white and opaque.
void make_world() {
  if (!world.empty()) return;
  std::mt19937 rng(7143);
  std::uniform_real_distribution<float> radius(300.0f, 1500.0f);
  for (int a = 0; a < walk_areas; ++a) {
    bench_area area;
    area.view.area = uint16_t((6 + a % 8) + 256 * (6 + a / 8));
    area.view.area_type = 2;
    area.view.slot_count = walk_objects;
    for (int o = 0; o < walk_objects; ++o) {
      bench_slot slot;
      slot.object_id = uint32_t(1 + a * walk_objects + o);
      for (int p = 0; p < walk_parts; ++p) {
        bench_part part;
        tavrin::mat4_identity(part.placement);
        part.placement.m[12] = float(o % 14) * 4600.0f + 1000.0f + float(p) * 1000.0f;
        part.placement.m[13] = 1000.0f;
        part.placement.m[14] = float(o / 14) * 4600.0f + 1000.0f;
        part.material[11] = 1;
        tavrin::put_u32le(&part.material[12], 0xFFFFFFFFu);
        part.group.vertex_count = 36;
        part.group.radius = radius(rng);
        for (int k = 0; k < 3; ++k) {
          part.group.bounds_min[k] = -part.group.radius * 0.57f;
          part.group.bounds_max[k] = part.group.radius * 0.57f;
        }
        slot.parts.push_back(part);
      }
      area.slots.push_back(slot);
    }
    world.push_back(area);
  }
  for (bench_area& area : world)
    for (bench_slot& slot : area.slots) make_views(slot);  // once every part has its place
}

// The bench's scene keeps a view of each part and its group: a slot is read
// in place, as a source with views of its own reads it.
bool read_bench_slot(int32_t area_index, int32_t number, tavrin::slot_view& out) {
  const bench_slot& s = world[size_t(area_index)].slots[size_t(number)];
  out.object_id = s.object_id;
  out.level = 0;
  out.object_flags = 0;
  out.has_animations = out.has_moving_record = out.has_vehicle_state = false;
  out.parts_in_place = s.views.data();
  out.parts_in_place_count = int32_t(s.views.size());
  return true;
}

tavrin::pass_calls counting_calls() {
  tavrin::pass_calls c{};
  c.set_world_matrix = [](const float*) { ++front_end_calls; };
  c.set_material = [](const tavrin::material_record&) { ++front_end_calls; };
  c.set_lights = [](int32_t, const tavrin::shader_light*) { ++front_end_calls; };
  c.set_depth_state = [](bool, bool) { ++front_end_calls; };
  c.set_depth_state_high = [](bool, bool) { ++front_end_calls; };
  c.draw = [](tavrin::gpu_handle, int32_t, int32_t, const tavrin::texture_set&, uint32_t) { ++front_end_calls; };
  c.draw_skinned = [](tavrin::gpu_handle, int32_t, int32_t, tavrin::gpu_handle, const tavrin::texture_set&,
                      uint32_t) { ++front_end_calls; };
  c.uses_ray_tracing = [] { return false; };
  c.step = [](const char*) {};
  c.set_uv_transform = [](const float*) { ++front_end_calls; };
  c.set_texture_animation = [](bool, float, float) { ++front_end_calls; };
  c.box_visible = [](const tavrin::vec3&, const tavrin::vec3&) { return ++front_end_calls > 0; };
  c.quad_visible = [](const tavrin::vec3&, const tavrin::vec3[4], float) { return ++front_end_calls > 0; };
  c.clip_test = [](const tavrin::vec3&, float) { return ++front_end_calls > 0; };
  c.pixel_factor = [] { return 1.0e6f; };  // every group big enough: both sides issue the same draws
  c.frame_clock = [] { return 0u; };
  return c;
}

void set_up_walk() {
  make_world();
  tavrin::set_pass_calls(counting_calls());
  tavrin::area_table_source table;
  table.read_areas = [](std::vector<tavrin::area_view>& out) {
    out.clear();
    for (const bench_area& a : world) out.push_back(a.view);
  };
  tavrin::set_area_table_source(table);
  tavrin::area_object_source objects;
  objects.read_slot = read_bench_slot;
  objects.view_distance = [] { return bench_view_distance; };
  tavrin::set_area_object_source(objects);
  tavrin::frame_input_sources inputs;
  inputs.read_inputs = [](tavrin::frame_inputs& out) {
    out.camera_position = {32768, 1700, 32768};
    out.camera_area[0] = out.camera_area[1] = 10;
  };
  tavrin::set_frame_input_sources(inputs);
  tavrin::reset_pick_lists();
  // What draw_area_objects takes from the pixel factor before its walk.
  tavrin::area_objects().pixel_size_exponent = std::ilogb(counting_calls().pixel_factor());
}

void ours_walk(benchmark::State& state) {
  set_up_walk();
  for (auto _ : state) {
    tavrin::render_frame_list_rotate();
    for (uint8_t pass : {0, 1}) {
      tavrin::main_pass_flag = pass;
      tavrin::draw_all_areas();
    }
  }
  state.counters["calls"] = double(front_end_calls) / double(state.iterations());
  front_end_calls = 0;
}

// The same calls in a plain loop: camera at the middle of area (10, 10).
void plain_walk(benchmark::State& state) {
  set_up_walk();
  const tavrin::pass_calls& gpu = tavrin::gpu();
  const tavrin::vec3 camera{32768, 1700, 32768};
  for (auto _ : state) {
    tavrin::render_frame_list_rotate();
    for (uint8_t pass : {0, 1}) {
      for (size_t a = 0; a < world.size(); ++a) {
        const bench_area& area = world[a];
        const tavrin::vec3 offset{float(int(area.view.area & 0xFF) - 10) * 65536.0f, 0,
                                  float(int(area.view.area >> 8) - 10) * 65536.0f};
        if (pass) {
          if (!gpu.box_visible(offset, offset)) continue;
          tavrin::select_lights_near(false, 327680.0f, offset);
        } else if (!gpu.quad_visible(offset, nullptr, 0)) {
          continue;
        }
        for (size_t o = 0; o < area.slots.size(); ++o) {
          const bench_slot& slot = area.slots[o];
          for (size_t p = 0; p < slot.parts.size(); ++p) {
            const bench_part& part = slot.parts[p];
            tavrin::mat4 m = part.placement;
            m.m[12] += offset.x;
            m.m[14] += offset.z;
            const tavrin::vec3 t{m.m[12], m.m[13], m.m[14]};
            if (!gpu.clip_test(t, 56800.0f)) continue;
            tavrin::vec3 d;
            tavrin::vec3_sub(t, camera, d);
            if (tavrin::vec3_length(d) - part.group.radius > bench_view_distance) continue;
            gpu.set_world_matrix(m.m);
            tavrin::pick_entry e;
            e.bytes[0] = 3;
            e.bytes[1] = uint8_t(p);
            const uint32_t id = tavrin::render_frame_list_append(e);
            if (pass) {
              tavrin::material_record material{};
              tavrin::tint_colour(part.group.colour, 0xFFFFFFFFu, material.colour);
              gpu.set_material(material);
            }
            gpu.draw(1, 0, 36, tavrin::texture_set{}, id);
          }
        }
      }
    }
  }
  state.counters["calls"] = double(front_end_calls) / double(state.iterations());
  front_end_calls = 0;
}


// ---- The translucent sort ------------------------------------------------------

void ours(benchmark::State& state, const records& parts) {
  std::vector<const tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(parts, refs);
    // The sort moves references only; it never writes a record.
    tavrin::sort_translucent(int32_t(refs.size()), const_cast<tavrin::translucent_draw_record**>(refs.data()), 0);
    benchmark::DoNotOptimize(refs.data());
  }
}

void reference(benchmark::State& state, const records& parts) {
  std::vector<const tavrin::translucent_draw_record*> refs;
  for (auto _ : state) {
    fill(parts, refs);
    std::sort(refs.begin(), refs.end(), [](auto* a, auto* b) { return a->farthest > b->farthest; });
    benchmark::DoNotOptimize(refs.data());
  }
}

void ours_grid(benchmark::State& state) { ours(state, grid_parts()); }
void reference_grid(benchmark::State& state) { reference(state, grid_parts()); }
void ours_scattered(benchmark::State& state) { ours(state, scattered_parts()); }
void reference_scattered(benchmark::State& state) { reference(state, scattered_parts()); }

// Ours and its reference run alternately, pairs times each, so that a
// change of the machine's speed during the run weighs on both alike; the
// ratios are of the medians.
constexpr int pairs = 5;

void register_alternated_runs() {
  for (int pair = 0; pair < pairs; ++pair) {
    benchmark::RegisterBenchmark("ours_walk", ours_walk)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("plain_walk", plain_walk)->Unit(benchmark::kMillisecond);
  }
  for (int pair = 0; pair < pairs; ++pair) {
    benchmark::RegisterBenchmark("ours_grid", ours_grid);
    benchmark::RegisterBenchmark("reference_grid", reference_grid);
  }
  for (int pair = 0; pair < pairs; ++pair) {
    benchmark::RegisterBenchmark("ours_scattered", ours_scattered);
    benchmark::RegisterBenchmark("reference_scattered", reference_scattered);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_alternated_runs();
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours_ms = reporter.median_seconds("ours_walk") * 1e3,
               plain_ms = reporter.median_seconds("plain_walk") * 1e3;
  if (ours_ms > 0 && plain_ms > 0)
    std::printf("object walk (64 x 200 x 3, both passes)  ours %8.2f ms   plain loop %8.2f ms   ours/plain %.2f\n",
                ours_ms, plain_ms, ours_ms / plain_ms);
  for (const char* scene : {"grid", "scattered"}) {
    const double o = reporter.median_seconds(std::string("ours_") + scene) * 1e6,
                 r = reporter.median_seconds(std::string("reference_") + scene) * 1e6;
    if (o > 0 && r > 0)
      std::printf("translucent_sort %-9s  ours %9.1f us   std::sort %7.1f us   ours/std::sort %.2f\n", scene, o, r,
                  o / r);
  }
  benchmark::Shutdown();
  return 0;
}
