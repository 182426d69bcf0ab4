/*
 * Draws one globe mesh under a sun whose direction is recomputed from the view angle at each draw,
 * and counts the loading frames. The second counted frame sets the background mode, an atomic that
 * another thread can read.
 */
#include "graphics/passes/loading_globe.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "geometry/math3d.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

float (*angle_source)() = nullptr;
uint32_t frame_counter = 0;
std::atomic<uint32_t> background_mode{0};

constexpr float forty_degrees = 0.6981317f;
constexpr uint32_t no_pick = 0xFFFFFF;

material_record globe_material() {
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1.0f;
  m.sun_on = 1;
  return m;
}

}  // namespace

void set_waiting_view_angle_source(float (*angle)()) { angle_source = angle; }

void draw_loading_globe() {
  mat4 identity;
  mat4_identity(identity);
  gpu().set_world_matrix(identity.m);
  // With a view angle of 0.6981317 this gives a = 0 and the sun direction (0, 0.25, 1).
  const float a = (angle_source ? angle_source() : 0.0f) - forty_degrees;
  gpu().set_sun_light(vec3{1, 1, 1}, vec3{std::sin(a), 0.25f, std::cos(a)});
  gpu().set_material(globe_material());
  gpu().set_lights(0, nullptr);
  gpu().set_fog(0, 0, vec3{0.62f, 0.62f, 0.62f}, 1.0f);
  const auto& globe = builtin().globe;
  gpu().draw_indexed(globe.vertices, 0, globe.indices, 0, globe.index_count, globe.textures, no_pick);
}

void run_loading_frame() {
  draw_loading_globe();
  ++frame_counter;
  // Tested with equality, so the frames after it do not overwrite a mode set later.
  if (frame_counter == 2) set_window_background_mode(2);
}

uint32_t loading_frame_counter() { return frame_counter; }

void set_window_background_mode(uint32_t mode) { background_mode.store(mode, std::memory_order_release); }

uint32_t window_background_mode() {
  const uint32_t mode = background_mode.load(std::memory_order_acquire);
  // The range is checked on reading, not in the setter, so a bad mode aborts the reader.
  if (mode >= 3) std::abort();
  return mode;
}

#ifdef TAVRIN_TEST_HOOKS
void reset_loading_view_for_test() {
  frame_counter = 0;
  background_mode.store(0, std::memory_order_release);
}
#endif

}  // namespace tavrin
