#include "graphics/passes/frame_inputs.h"

#include <cmath>

namespace tavrin {

namespace {

frame_input_sources sources;

vec3 negated(const vec3& v) { return {-v.x, -v.y, -v.z}; }

// Rows x, y, z with z = `forward`: a quad facing -z then faces whoever looks along `forward`.
void facing(const vec3& forward, mat3& m) {
  vec3 x, y;
  vec3_cross({0, 1, 0}, forward, x);
  vec3_normalize(x);
  vec3_cross(forward, x, y);
  m = mat3{{x.x, x.y, x.z, y.x, y.y, y.z, forward.x, forward.y, forward.z}};
}

}  // namespace

void set_frame_input_sources(const frame_input_sources& s) { sources = s; }
const frame_input_sources& frame_sources() { return sources; }

sky_state sky_state_stand_in() {
  sky_state s;
  const float elevation = 35.0f * 3.14159265f / 180.0f;
  // The sun stands in the south-east, 35 degrees high; the directions point from it.
  const vec3 to_sun{std::cos(elevation) * 0.70710678f, std::sin(elevation), -std::cos(elevation) * 0.70710678f};
  s.sun_light_direction = negated(to_sun);
  s.sun_disc_direction = negated(to_sun);
  // The moon opposite, below the horizon.
  s.moon_disc_direction = to_sun;
  s.moon_light_direction = negated(to_sun);
  s.fog_colour = s.hidden_fog_colour = {0.7f, 0.8f, 0.9f};
  s.sky_colour = {0.35f, 0.55f, 0.95f};
  s.hidden_sky_colour = {0.3f, 0.3f, 0.3f};
  s.ambient_colour = {0.45f, 0.5f, 0.6f};
  s.sun_colour = {1.0f, 0.97f, 0.9f};
  facing(to_sun, s.sun_orientation);
  facing(negated(to_sun), s.moon_orientation);
  mat4_identity(s.star_transform);
  return s;
}

frame_inputs read_frame_inputs() {
  frame_inputs in;
  in.sky = sky_state_stand_in();
  if (sources.read_inputs) sources.read_inputs(in);
  return in;
}

}  // namespace tavrin
