#include "graphics/front_end.h"

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/operations.h"

namespace tavrin {

namespace {

render_host host;
std::atomic<bool> started{false};
std::atomic<bool> ray_traced{false};
std::atomic<uint64_t> render_thread{0};

// The calling thread's number, worked out once per thread (every operation asks for it).
thread_local uint64_t own_thread_number = 0;

// The first ask of a thread, kept out of line so that every later call of
// an operation stays a few loads and compares.
[[gnu::noinline, gnu::cold]] uint64_t first_thread_number() {
  uint64_t number = std::hash<std::thread::id>{}(std::this_thread::get_id());
  own_thread_number = number ? number : 1;
  return own_thread_number;
}

uint64_t this_thread_number() {
  uint64_t number = own_thread_number;
  return number != 0 ? number : first_thread_number();
}

// The render thread not yet fixed, or another thread calling.
[[gnu::noinline, gnu::cold]] void claim_render_thread(uint64_t me) {
  uint64_t expected = 0;
  if (render_thread.compare_exchange_strong(expected, me)) return;
  if (expected != me) program_error("a graphics operation outside the render thread");
}

}  // namespace

void gfx_set_render_host(const render_host& new_host) { host = new_host; }

int32_t gfx_start_engine(const render_callbacks& callbacks, bool use_ray_traced, bool debug, bool warp,
                         int32_t samples, bool legacy_swap) {
  ray_traced = use_ray_traced;
  started = true;
  if (use_ray_traced) return gfx_start_ray_traced(callbacks, warp);
  return gfx_start_raster(callbacks, debug, warp, samples, legacy_swap);
}

// A new frame thread becomes the render thread: the one of a stopped engine is forgotten.
int32_t gfx_start_raster(const render_callbacks& callbacks, bool, bool, int32_t samples, bool) {
  if (!raster_running()) render_thread = 0;
  return raster_start(callbacks, host, samples);
}

// A ray-traced start that cannot make its context current or its threads
// starts the raster renderer instead.
int32_t gfx_start_ray_traced(const render_callbacks& callbacks, bool) {
  if (!rt_running() && !raster_running()) render_thread = 0;
  ray_traced = true;
  int32_t result = rt_start(callbacks, host);
  if (result == 0) return 0;
  ray_traced = false;
  write_trace("info: the ray-traced renderer could not start (%d); the raster renderer starts\n", result);
  return raster_start(callbacks, host, 1);
}

void gfx_stop_engine() {
  rt_stop();
  raster_stop();
}

bool engine_started() { return started; }
bool gfx_uses_ray_tracing() { return ray_traced; }
uint64_t render_thread_id() { return render_thread; }

void gfx_check_render_thread(bool thread_test) {
  if (!started) program_error("a graphics operation before the engine started");
  if (!thread_test) return;
  uint64_t me = this_thread_number();
  // The render thread is fixed once: after that a plain read settles every call.
  if (render_thread.load(std::memory_order_relaxed) == me) return;
  claim_render_thread(me);
}

void gfx_set_shadow_map_count(int32_t count) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_shadow_map_count(count);
  raster_set_shadow_map_count(count);
}

void gfx_set_shadow_matrices(const float matrix[16]) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return;
  raster_set_shadow_matrices(matrix);
}

void gfx_set_depth_range(float near_distance, float far_distance) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_depth_range(near_distance, far_distance);
  raster_set_depth_range(near_distance, far_distance);
}

void gfx_set_camera(const vec3& position, const quat& rotation, const vec3& offset) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_camera(position, rotation, offset);
  raster_set_camera(position, rotation, offset);
}

// The world matrix is set once per draw: its usual call (the engine
// started, the render thread fixed and calling) is settled by loads alone,
// and every other call goes through the full check first.
[[gnu::noinline, gnu::cold]] void set_world_matrix_checked(const float matrix[16]) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_world_matrix(matrix);
  raster_set_world_matrix(matrix);
}

void gfx_set_world_matrix(const float matrix[16]) {
  const uint64_t me = own_thread_number;
  if (me == 0 || !started.load(std::memory_order_relaxed) || render_thread.load(std::memory_order_relaxed) != me)
    return set_world_matrix_checked(matrix);
  if (gfx_uses_ray_tracing()) return rt_set_world_matrix(matrix);
  raster_set_world_matrix(matrix);
}

void gfx_set_clear_colour(const float colour[3]) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_clear_colour(colour);
  raster_set_clear_colour(colour);
}

uint32_t gfx_read_object_id(int32_t x, int32_t y) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_read_object_id(x, y);
  return raster_read_object_id(x, y);
}

void gfx_set_vsync(bool on) {
  gfx_check_render_thread(false);
  if (gfx_uses_ray_tracing()) return rt_set_vsync(on);
  raster_set_vsync(on);
}

void gfx_get_msaa_modes(int32_t counts[5], int32_t& count) {
  gfx_check_render_thread(false);
  if (gfx_uses_ray_tracing()) return rt_get_msaa_modes(counts, count);
  msaa_modes modes = raster_msaa_modes();
  for (int32_t i = 0; i < max_msaa_modes; ++i) counts[i] = modes.counts[i];
  count = modes.count;
}

int32_t gfx_get_sample_count() {
  gfx_check_render_thread(false);
  if (gfx_uses_ray_tracing()) return rt_get_sample_count();
  return raster_sample_count();
}

uint32_t gfx_frame_clock() { return gfx_uses_ray_tracing() ? rt_frame_clock() : raster_frame_clock(); }

void set_view_depth_range(bool close_range, bool in_world) {
  static int applied = -1;  // -1 none yet, else the flag applied; render thread only
  if (!in_world) {
    if (applied != 1) return;
    close_range = false;
  } else if (applied == int(close_range)) {
    return;
  }
  applied = close_range;
  if (close_range)
    gfx_set_depth_range(0.625f, 10240.0f);
  else
    gfx_set_depth_range(62.5f, 1024000.0f);
}

}  // namespace tavrin
