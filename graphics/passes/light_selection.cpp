/*
 * The lights live in one file-level vector that other code fills through the returned reference;
 * the functions here only read it and pass a count and an array to the front end.
 */
#include "graphics/passes/light_selection.h"

#include <algorithm>

#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

constexpr size_t shader_light_room = 128;

std::vector<shader_light> lights;

// Squared lengths are compared, so no root is needed, and just touching counts: range 300 and
// radius 100 reach dx 240, dz 320, since 160000 <= 160000.
bool reaches(const shader_light& light, bool with_height, float radius, const vec3& point) {
  const float dx = light.position[0] - point.x, dz = light.position[2] - point.z;
  float squared = dx * dx + dz * dz;
  if (with_height) {
    const float dy = light.position[1] - point.y;
    squared += dy * dy;
  }
  const float reach = light.range + radius;
  return squared <= reach * reach;
}

}  // namespace

std::vector<shader_light>& frame_shader_lights() { return lights; }

void upload_all_lights() {
  const size_t count = std::min(lights.size(), shader_light_room);
  gpu().set_lights(int32_t(count), lights.data());
}

void select_lights_near(bool with_height, float radius, const vec3& point) {
  shader_light chosen[shader_light_room];
  int32_t count = 0;
  for (const shader_light& light : lights) {
    // Stops when the stack array is full.
    if (count == int32_t(shader_light_room)) break;
    if (reaches(light, with_height, radius, point)) chosen[count++] = light;
  }
  gpu().set_lights(count, chosen);
}

void clear_lights() { gpu().set_lights(0, nullptr); }

}  // namespace tavrin
