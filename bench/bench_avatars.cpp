// The avatar drawing against a plain loop over the same avatars: both issue
// the same front-end calls into a table that only counts them, so the ratio
// is the cost of the drawing's bookkeeping (view tests, pick entries, matrix
// products, the checks of outside indexes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"

namespace {

// Times draw_avatars and a hand-written loop over one shared static crowd, then prints the ratio
// of the two times. Each benchmark installs the counting table before its loop, and each iteration
// rotates the frame list and walks the crowd once. The table's lambdas add to one global counter,
// which each benchmark reports as calls per iteration and then zeroes. Comparing the two "calls"
// values shows whether both loops issued the same amount of work, without which the ratio means
// little.
constexpr int32_t avatar_count = 10, parts_per_worn = 3;

// Shared by both benchmarks, so whichever ran last must leave it at zero for the next run.
uint64_t front_end_calls = 0;

tavrin::pass_calls counting_calls() {
  tavrin::pass_calls c{};
  c.set_world_matrix = [](const float*) { ++front_end_calls; };
  c.set_material = [](const tavrin::material_record&) { ++front_end_calls; };
  c.set_lights = [](int32_t, const tavrin::shader_light*) { ++front_end_calls; };
  c.set_render_flags = [](uint32_t) { ++front_end_calls; };
  c.draw = [](tavrin::gpu_handle, int32_t, int32_t, const tavrin::texture_set&, uint32_t) { ++front_end_calls; };
  c.draw_skinned = [](tavrin::gpu_handle, int32_t, int32_t, tavrin::gpu_handle, const tavrin::texture_set&,
                      uint32_t) { ++front_end_calls; };
  c.draw_skinned_indexed = [](tavrin::gpu_handle, int32_t, tavrin::gpu_handle, int32_t, int32_t, tavrin::gpu_handle,
                              const tavrin::texture_set&, uint32_t) { ++front_end_calls; };
  // The count is raised before the test, so the answer is true: the call is counted and no avatar
  // is culled.
  c.box_visible = [](const tavrin::vec3&, const tavrin::vec3&) { return ++front_end_calls > 0; };
  c.quad_visible = [](const tavrin::vec3&, const tavrin::vec3[4], float) { return ++front_end_calls > 0; };
  // Neither this nor pixel_factor touches the counter, so calls to them do not show in the
  // reported figure.
  c.step = [](const char*) {};
  c.pixel_factor = [] { return 1000.0f; };
  return c;
}

tavrin::mat4 identity() {
  tavrin::mat4 m;
  tavrin::mat4_identity(m);
  return m;
}

// Holds pointers into itself: the frame's list points at records, and each record at joints.
// Copying a crowd or resizing records after construction would leave those pointers aimed at the
// old storage.
struct crowd {
  std::vector<tavrin::avatar_record> records;
  std::vector<tavrin::mat4> joints = std::vector<tavrin::mat4>(tavrin::avatar_posed_joints, identity());
  tavrin::avatar_frame frame;

  crowd() {
    records.resize(avatar_count);
    for (int32_t a = 0; a < avatar_count; ++a) {
      tavrin::avatar_record& r = records[size_t(a)];
      r.session = uint16_t(a + 1);
      r.bones = tavrin::gpu_handle(1000 + a);
      r.world = identity();
      r.world.m[12] = float(a) * 1500.0f;
      r.joint_matrices = joints.data();
      for (int32_t s = 0; s < tavrin::avatar_body_slots; ++s) r.body[size_t(s)] = {true, 300, 1, 2};
      for (tavrin::worn_object_record& w : r.worn) {
        w.present = true;
        for (int32_t p = 0; p < parts_per_worn; ++p) {
          tavrin::worn_part_record part;
          part.placement = identity();
          // Gives joints 0, 20 and 40 for the three parts; each must stay below
          // avatar_posed_joints, since the plain loop indexes the matrices unchecked.
          part.joint = uint8_t(p * 20);
          part.vertices = 5;
          part.vertex_count = 36;
          w.parts.push_back(part);
        }
      }
    }
    for (tavrin::avatar_record& r : records) frame.list.push_back(&r);
    frame.table_count = avatar_count;
  }
};

crowd& the_crowd() {
  static crowd c;
  return c;
}

void ours(benchmark::State& state) {
  tavrin::set_pass_calls(counting_calls());
  tavrin::avatar_source s;
  // Returns a reference, so the drawing works on the same frame that the plain loop walks.
  s.frame = []() -> tavrin::avatar_frame& { return the_crowd().frame; };
  tavrin::set_avatar_source(s);
  tavrin::main_pass_flag = 1;
  for (auto _ : state) {
    tavrin::render_frame_list_rotate();
    tavrin::reset_draw_statistics();
    tavrin::draw_avatars();
  }
  state.counters["calls"] = double(front_end_calls) / double(state.iterations());
  // The library may call this function again with a larger iteration count, so leftovers would
  // inflate the next average.
  front_end_calls = 0;
}

// The same calls from a loop that trusts its input and skips nothing.
void plain(benchmark::State& state) {
  tavrin::set_pass_calls(counting_calls());
  const tavrin::pass_calls& gpu = tavrin::gpu();
  crowd& c = the_crowd();
  tavrin::material_record material{};
  for (auto _ : state) {
    tavrin::render_frame_list_rotate();
    for (tavrin::avatar_record* a : c.frame.list) {
      const tavrin::vec3 at{a->world.m[12], a->world.m[13], a->world.m[14]};
      gpu.box_visible(at, {74136, 74136, 74136});
      gpu.set_lights(0, nullptr);
      gpu.set_world_matrix(a->world.m);
      tavrin::pick_entry e;
      e.bytes[0] = tavrin::pick_avatar;
      // One entry per avatar: its id goes with every body and worn draw below.
      const uint32_t id = tavrin::render_frame_list_append(e);
      gpu.set_material(material);
      const tavrin::texture_set skin{a->skin, 0, 0};
      for (const tavrin::avatar_body_slot& b : a->body)
        gpu.draw_skinned_indexed(b.vertices, 0, b.indices, 0, b.vertex_count, a->bones, skin, id);
      for (const tavrin::worn_object_record& w : a->worn)
        for (const tavrin::worn_part_record& p : w.parts) {
          tavrin::mat4 partial, m;
          // Placement times joint, then times the avatar's world. Placements and joints are
          // identity here, so m equals the world matrix, yet both products are still asked for on
          // each part.
          tavrin::mat4_mul(p.placement, a->joint_matrices[p.joint], partial);
          tavrin::mat4_mul(partial, a->world, m);
          gpu.set_world_matrix(m.m);
          gpu.draw(p.vertices, 0, p.vertex_count, p.textures, id);
        }
    }
    gpu.set_lights(0, nullptr);
    benchmark::ClobberMemory();
  }
  // With the 13 body parts and 32 worn objects that main prints, an avatar makes 4 + 13 + 32 x 3 x
  // 2 = 209 calls; ten avatars and the closing set_lights make 2091.
  state.counters["calls"] = double(front_end_calls) / double(state.iterations());
  front_end_calls = 0;
}

}  // namespace

// The registered names are the function names, and main looks the times up by them, so a rename
// must be made in both places.
BENCHMARK(ours);
BENCHMARK(plain);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double o = reporter.seconds("ours") * 1e6, p = reporter.seconds("plain") * 1e6;
  // Skips the line unless both times are positive, which also keeps the division from having a
  // zero divisor.
  if (o > 0 && p > 0)
    std::printf("avatars (10 x 13 parts, 32 worn x 3 parts)  ours %8.2f us   plain loop %8.2f us   ours/plain %.2f\n", o,
                p, o / p);
  return 0;
}
