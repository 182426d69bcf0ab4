/*
 * Keeps the sky's two cloud layers moving and cross-fades them to new pictures when their inputs
 * change. draw_cloud_layers takes one snapshot of the inputs, updates the shared pass state from
 * it, then fades, collects, starts and draws. A rebuild works on the next set while the current
 * one stays on screen: start_cloud_layer hands a record's picture to a thread, collect_pictures
 * makes the result a texture, and fade_layers shifts the weights until swap_sets exchanges the
 * roles. The outstanding count and the rebuilding flag keep a second rebuild from starting before
 * that swap.
 */
#include "graphics/passes/cloud_layers.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

constexpr int64_t filetime_per_second = 10000000;
constexpr int64_t filetime_per_ms = 10000;
constexpr int64_t seconds_1601_to_1901 = int64_t(109572) * 86400;
constexpr uint32_t offset_mask = 0xFFFFFF;
constexpr float offset_scale = 5.960464477539063e-08f;  // 2^-24
constexpr float altitude_scale = 1.9073486328125e-06f;  // 2^-19
constexpr float upper_speed[2] = {-0.143f, 0.044f}, lower_speed[2] = {-0.088f, 0.022f};
constexpr float seed_step = 5.387f, coverage_per_variant = 0.11f;

cloud_layer_source source;
cloud_pass_state pass;
cloud_layer records[2][2];      // [physical set][layer]
std::thread workers[2][2];      // the worker of each record, until joined
#ifdef TAVRIN_TEST_HOOKS
bool workers_refused = false;
#endif

int32_t next_set() { return pass.current_set ^ 1; }

uint64_t utc_now() { return source.utc_filetime ? source.utc_filetime() : system_filetime(); }
int64_t server_delta() { return source.clock_delta ? source.clock_delta() : 0; }

cloud_inputs read_inputs() {
  cloud_inputs in;
  if (source.read_inputs) source.read_inputs(in);
  return in;
}

void join_worker(int32_t set, int32_t layer) {
  std::thread& worker = workers[set][layer];
  if (worker.joinable()) worker.join();
}

// Whole hours only: an offset of 19800 s (5 h 30 min) counts as 5 hours and -12600 s as -3, so the
// day is taken 2 or -6 hours from UTC.
uint32_t local_day_of(const cloud_inputs& in) {
  const int32_t hours = in.area_time_offset_s / 3600;  // truncated toward zero
  return cloud_day_number(hours - 3);
}

// Area 255 with a local 65535 gives 16777215, which just fits the 24-bit offsets. floor, unlike a
// cast, keeps the steps even when a local coordinate falls below zero. Level 8 at y 0 gives 524288
// >> 4 = 32768 and an altitude factor of 0.0625.
void place_camera(const cloud_inputs& in) {
  pass.camera_world_x = int32_t(in.camera_area[0]) * 65536 + int32_t(std::floor(in.camera_position.x));
  pass.camera_world_z = int32_t(in.camera_area[1]) * 65536 + int32_t(std::floor(in.camera_position.z));
  const int32_t h = int32_t(in.camera_level) * 65536 + int32_t(std::floor(in.camera_position.y));
  pass.altitude_factor = float(h >> 4) * altitude_scale;
}

uint32_t cloud_clock_now() {
  const int64_t server_time = int64_t(utc_now()) + server_delta();
  return uint32_t((server_time / filetime_per_ms - cloud_clock_origin_ms) & 0x7FFFFFFF);
}

float cloud_target_of(const int32_t variants[2]) {
  return cloud_factor[bounded_cloud_variant(variants[0])] * cloud_factor[bounded_cloud_variant(variants[1])];
}

// Runs once the next set has reached weight 1, so the old set is already invisible when its
// textures are released. The target comes from variants_in_use, which stays unchanged during a
// rebuild: variants 5 and 7 give 0.95 x 0.85 = 0.8075.
void swap_sets() {
  pass.current_set = next_set();
  for (int32_t layer = 0; layer < 2; ++layer) {
    records[pass.current_set][layer].weight = 1.0f;
    cloud_layer& old = records[next_set()][layer];
    gpu().release_texture(old.texture);
    old.texture = 0;
  }
  if (source.set_cloud_target) source.set_cloud_target(cloud_target_of(pass.variants_in_use));
  pass.rebuilding = false;
}

void fade_layers() {
  if (pass.outstanding != 0 || !pass.rebuilding) return;
  if (records[next_set()][upper_cloud_layer].weight >= 1.0f) return swap_sets();
  // Unsigned subtraction gives the right elapsed time across a wrap of the frame clock. 7500 ms
  // into a 30 s fade t is 0.25, which leaves the current set 0.75.
  const uint32_t elapsed = gpu().frame_clock() - pass.fade_start;
  const float t = std::min(float(elapsed) / (pass.fade_duration * 1000.0f), 1.0f);
  for (int32_t layer = 0; layer < 2; ++layer) {
    records[next_set()][layer].weight = t;
    records[pass.current_set][layer].weight = 1.0f - t;
  }
}

void collect_pictures() {
  if (pass.outstanding <= 0) return;
  for (int32_t set = 0; set < 2; ++set) {
    for (int32_t layer = 0; layer < 2; ++layer) {
      cloud_layer& r = records[set][layer];
      // The acquire load pairs with the worker's release store, so the picture is complete once
      // cloud_ready is seen; the join then waits just for the thread to end.
      if (r.state.load(std::memory_order_acquire) != cloud_ready) continue;
      join_worker(set, layer);
      gpu().release_texture(r.texture);
      r.texture = gpu().create_texture(r.picture, false, false, false);
      r.picture = rgba_image{};
      r.state.store(cloud_idle, std::memory_order_relaxed);
      pass.fade_start = gpu().frame_clock();
      --pass.outstanding;
    }
  }
}

// The byte holds the pair plus one so that 0 can stand for the daily variants: 54 gives 53, hence
// upper 3 and lower 5.
void wanted_variants(const cloud_inputs& in, int32_t out[2]) {
  if (in.cloud_variants == 0) {
    out[0] = bounded_cloud_variant(in.noise_variants[0]);
    out[1] = bounded_cloud_variant(in.noise_variants[1]);
    return;
  }
  out[0] = bounded_cloud_variant((in.cloud_variants - 1) >> 4);
  out[1] = bounded_cloud_variant((in.cloud_variants - 1) & 15);
}

// Each test stores what it compared against, so all three always run.
bool layers_out_of_date(const cloud_inputs& in) {
  int32_t wanted[2];
  wanted_variants(in, wanted);
  bool changed = false;
  if (wanted[0] != pass.variants_in_use[0] || wanted[1] != pass.variants_in_use[1]) {
    pass.variants_in_use[0] = wanted[0];
    pass.variants_in_use[1] = wanted[1];
    changed = true;
  }
  if (pass.local_day != pass.last_local_day) {
    pass.last_local_day = pass.local_day;
    changed = true;
  }
  // The light is not stored here but in start_layers when a rebuild begins, so slow turns add up
  // until they cross the limit.
  if (std::fabs(vec3_dot_f32(in.light_direction, pass.remembered_light)) < cloud_rebuild_dot) changed = true;
  return changed;
}

void start_layers(const cloud_inputs& in) {
  // These tests come before layers_out_of_date because that call stores what it compares: a change
  // seen during a rebuild would be marked as handled and lost.
  if (pass.outstanding != 0 || pass.rebuilding || !in.clouds_enabled) return;
  if (!layers_out_of_date(in)) return;
  pass.remembered_light = in.light_direction;
  start_cloud_layer(upper_cloud_layer);
  start_cloud_layer(lower_cloud_layer);
  pass.fade_duration = in.noise_changed ? noise_fade_s : quick_fade_s;
  pass.rebuilding = true;
  if (source.clear_noise_changed) source.clear_noise_changed();
}

void draw_layer(const cloud_layer& r, const vec3& emissive, float sky_alpha) {
  // The offsets become fractions of the texture in [0, 1). Climbing enlarges the first two
  // factors: -0.5 at altitude factor 0, -0.53125 at 0.0625.
  const float uv[6] = {-0.5f * pass.altitude_factor - 0.5f, -0.5f * pass.altitude_factor - 0.5f, 0, 0,
                       float(r.u_offset) * offset_scale, float(r.v_offset) * offset_scale};
  gpu().set_uv_transform(uv);
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = 1.0f;
  m.colour[3] = r.weight * sky_alpha;
  m.emissive[0] = emissive.x;
  m.emissive[1] = emissive.y;
  m.emissive[2] = emissive.z;
  gpu().set_material(m);
  pick_entry entry;
  entry.bytes[0] = pick_sky;
  const uint32_t id = render_frame_list_append(entry);
  const auto& cone = builtin().cloud_cone;
  texture_set textures;
  textures.base = r.texture;
  gpu().draw(cone.vertices, 0, cone.vertex_count, textures, id);
  count_draw(uint32_t(cone.vertex_count));
}

void draw_layers(const cloud_inputs& in) {
  if (in.sky_hidden || gpu().uses_ray_tracing()) return;
  mat4 world;
  mat4_identity(world);
  world.m[12] = in.camera_position.x;
  world.m[13] = in.camera_position.y;
  world.m[14] = in.camera_position.z;
  gpu().set_world_matrix(world.m);
  for (int32_t layer = 0; layer < 2; ++layer) {
    const vec3& emissive = layer == upper_cloud_layer ? in.upper_cloud_colour : in.lower_cloud_colour;
    for (const int32_t set : {pass.current_set, next_set()}) {
      const cloud_layer& r = records[set][layer];
      if (r.variant != 0 && r.texture != 0) draw_layer(r, emissive, in.sky_alpha);
    }
  }
  const float zeros[6] = {};
  gpu().set_uv_transform(zeros);
}

bool start_worker(int32_t set, int32_t layer, const cloud_shading& shading) {
#ifdef TAVRIN_TEST_HOOKS
  if (workers_refused) return false;
#endif
  cloud_layer* record = &records[set][layer];
  try {
    workers[set][layer] = std::thread([record, shading] { cloud_layer_thread(*record, shading); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

void set_cloud_layer_source(const cloud_layer_source& s) { source = s; }
const cloud_pass_state& cloud_pass() { return pass; }
cloud_layer& cloud_layer_record(bool next, int32_t layer) {
  return records[next ? next_set() : pass.current_set][layer & 1];
}

int32_t bounded_cloud_variant(int32_t variant) { return std::clamp(variant, 0, cloud_variant_limit); }

// At 02:00 UTC on 1 January 1970 an offset of -3 hours gives 25201, the day before; an offset of 0
// gives 25202.
uint32_t cloud_day_number(int32_t hour_offset) {
  const int64_t seconds = int64_t(utc_now() / filetime_per_second) - seconds_1601_to_1901 + int64_t(hour_offset) * 3600;
  return uint32_t(seconds / 86400);
}

// The product is taken in double because a 31-bit clock exceeds a float's 24-bit precision. The
// mask wraps negative sums too: camera x 1000 with speed -0.143 at clock 1000 drifts by -2288, and
// the sum -1288 becomes 16775928.
void update_cloud_offsets(cloud_layer& layer) {
  const double clock = double(pass.cloud_clock);
  const int64_t drift_u = int64_t(clock * double(layer.speed_u) * 16.0);
  const int64_t drift_v = int64_t(clock * double(layer.speed_v) * 16.0);
  layer.u_offset = int32_t((int64_t(pass.camera_world_x) + drift_u) & offset_mask);
  layer.v_offset = int32_t((int64_t(pass.camera_world_z) + drift_v) & offset_mask);
}

// The variant, day and light come from the pass state, so start_layers must have settled them
// first. The record starts at weight 0, invisible until the fade, and the seed step gives the two
// layers different noise on the same day.
void start_cloud_layer(int32_t index) {
  const int32_t layer = index & 1, set = next_set();
  cloud_layer& r = records[set][layer];
  const cloud_layer_start& start = cloud_layer_parameters[set][layer];
  r.variant = pass.variants_in_use[layer];
  const float* speed = layer == upper_cloud_layer ? upper_speed : lower_speed;
  r.speed_u = speed[0] * float(r.variant);
  r.speed_v = speed[1] * float(r.variant);
  r.seed = float(pass.local_day) + float(layer) * seed_step;
  r.cells = start.cells;
  r.shade_base = start.shade_base;
  r.shade_gain = start.shade_gain;
  r.alpha_gain = start.alpha_gain;
  update_cloud_offsets(r);
  r.weight = 0;
  // Assigning to a std::thread that is still joinable would end the program.
  join_worker(set, layer);
  cloud_shading shading;
  shading.seed = r.seed;
  shading.cells = r.cells;
  shading.coverage = float(r.variant) * coverage_per_variant;
  shading.shade_base = r.shade_base;
  shading.shade_gain = r.shade_gain;
  shading.alpha_gain = r.alpha_gain;
  shading.light_direction = pass.remembered_light;
  // Stored before the thread starts; afterwards it could overwrite the worker's cloud_ready, and
  // the picture would not be collected.
  r.state.store(cloud_computing, std::memory_order_relaxed);
  if (!start_worker(set, layer, shading)) {
    r.state.store(cloud_idle, std::memory_order_relaxed);
    return;
  }
  ++pass.outstanding;
}

void cloud_layer_thread(cloud_layer& layer, const cloud_shading& shading) {
  layer.picture = make_cloud_picture(cloud_picture_size, shading);
  layer.state.store(cloud_ready, std::memory_order_release);
}

// Fading comes before collecting, so a texture that arrives in this frame is drawn at weight 0 and
// takes its first step in a later one. Swapping before start_layers lets a new rebuild begin in
// the same frame.
void draw_cloud_layers() {
  const cloud_inputs in = read_inputs();
  pass.local_day = local_day_of(in);
  place_camera(in);
  pass.cloud_clock = cloud_clock_now();
  for (auto& set : records)
    for (cloud_layer& r : set) update_cloud_offsets(r);
  fade_layers();
  collect_pictures();
  start_layers(in);
  draw_layers(in);
}

// Finished records keep cloud_ready and stay counted in outstanding, which is how collect_pictures
// still finds them.
void join_cloud_workers() {
  for (int32_t set = 0; set < 2; ++set)
    for (int32_t layer = 0; layer < 2; ++layer) join_worker(set, layer);
}

// The join comes first, since a running worker would write into a picture being cleared. Resetting
// the day, light and variants makes layers_out_of_date report a change at the next frame with
// clouds.
void stop_cloud_layers() {
  join_cloud_workers();
  for (auto& set : records) {
    for (cloud_layer& r : set) {
      r.state.store(cloud_idle, std::memory_order_relaxed);
      r.picture = rgba_image{};
      r.texture = 0;
      r.variant = 0;
      r.weight = 1;
    }
  }
  pass.outstanding = 0;
  pass.rebuilding = false;
  pass.last_local_day = 0;
  pass.remembered_light = {};
  pass.variants_in_use[0] = pass.variants_in_use[1] = 0;
}

// A thread that has finished but has not been joined still counts.
int32_t cloud_workers_alive() {
  int32_t alive = 0;
  for (auto& set : workers)
    for (std::thread& w : set) alive += w.joinable() ? 1 : 0;
  return alive;
}

#ifdef TAVRIN_TEST_HOOKS
void refuse_cloud_workers(bool refuse) { workers_refused = refuse; }
#endif

}  // namespace tavrin
