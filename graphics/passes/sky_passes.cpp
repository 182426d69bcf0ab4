/*
 * Turns the frame's sky state into GPU state and draws, and prepares the light and translucent
 * lists for the objects that follow. Each step reads the frame inputs afresh, so the steps share
 * only GPU state and those lists. upload_light_table leaves its records in frame_shader_lights,
 * where the next frame's clear_lights_out_of_sky_reach tests them before they are replaced. Under
 * ray tracing the moon, stars and sun are not drawn, and the dome becomes a small block of
 * constants.
 */
#include "graphics/passes/sky_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/passes/builtin_geometry.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"

namespace tavrin {

namespace {

vec3 scaled(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// A world matrix: `rotation` (or the identity) scaled by 1, at `place`.
mat4 placed(const mat3* rotation, const vec3& place) {
  mat4 m;
  mat4_identity(m);
  if (rotation)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r * 4 + c] = rotation->m[r * 3 + c];
  m.m[12] = place.x;
  m.m[13] = place.y;
  m.m[14] = place.z;
  return m;
}

// The direction runs from the body to the camera, so subtracting it puts the body out ahead: a
// direction of (0, -1, 0) places it 250000 above the camera in y.
vec3 in_front_of_camera(const frame_inputs& in, const vec3& direction_from_body) {
  vec3 out;
  vec3_sub(in.camera_position, scaled(direction_from_body, sky_body_distance), out);
  return out;
}

// Sums in double because the squares of coordinates near a million need more digits than a float
// holds.
double length_of(const vec3& v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z); }

// An upper bound of how far `m` can carry a point at distance 1 (the
// Frobenius norm of its 3 x 3 part).
double stretch_of(const mat3& m) {
  double sum = 0;
  for (float e : m.m) sum += double(e) * e;
  return std::sqrt(sum);
}

// The nearest a body at sky_body_distance along `direction` comes to the camera.
double body_nearest(const vec3& direction, const mat3& orientation, double farthest) {
  // A lower bound, never an exact distance: the centre's distance less the farthest the mesh can
  // reach. With a unit direction, an identity orientation and a farthest vertex at 10000, the
  // stretch is the square root of 3 and the result about 232680.
  return sky_body_distance * length_of(direction) - farthest * stretch_of(orientation);
}

material_record material_of(float r, float g, float b, float a) {
  material_record m{};
  m.colour[0] = r;
  m.colour[1] = g;
  m.colour[2] = b;
  m.colour[3] = a;
  return m;
}

}  // namespace

fog_values frame_fog(const sky_state& sky, const domain_fog& environment) {
  fog_values f;
  const float v = sky.sky_hidden ? sky.hidden_fog_density : sky.fog_density;
  f.colour = sky.sky_hidden ? sky.hidden_fog_colour : sky.fog_colour;
  f.start = fog_start;
  // Each unit of density divides the end distance by about 2.76: density 15 gives 2^14, or 16384.
  // Zero is taken apart as no fog, since the formula alone would still end at 2^36.
  f.end = v == 0 ? no_fog_end : float(std::exp2(36.0 - 1.4666666984558105 * double(v)));
  f.exponent = 0.3f;
  // The environment tints the sky's fog colour rather than replacing it, and its exponent replaces
  // the default 0.3. Only the density bits above the low four count, so 32 to 47 all give 0.1 x
  // 1.58^2, about 0.25.
  if (environment.flags & custom_fog_flag) {
    f.colour.x *= environment.colour[0] / 255.0f;
    f.colour.y *= environment.colour[1] / 255.0f;
    f.colour.z *= environment.colour[2] / 255.0f;
    f.exponent = float(0.1 * std::pow(1.58, environment.density >> 4));
  }
  return f;
}

shader_light to_shader_light(const table_light& light) {
  constexpr float byte_to_unit = 0.003921568859368563f;
  shader_light r{};
  for (int k = 0; k < 3; ++k) r.color[k] = light.colour[k] * byte_to_unit;
  r.range = float(light.range);
  r.position[0] = light.position.x;
  r.position[1] = light.position.y;
  r.position[2] = light.position.z;
  r.attenuation = light.intensity * byte_to_unit;
  // A cone byte of 0 leaves cone and direction at their initial values. Otherwise a larger byte
  // means a smaller exponent, down to 0.1 at 255.
  if (light.cone != 0) {
    r.cone = float(0.1 * std::pow(1.065248, 255 - int32_t(light.cone)));
    r.direction[0] = light.direction.x;
    r.direction[1] = light.direction.y;
    r.direction[2] = light.direction.z;
  }
  return r;
}

void set_frame_fog() {
  const frame_inputs in = read_frame_inputs();
  const fog_values f = frame_fog(in.sky, in.environment);
  gpu().set_fog(f.start, f.end, f.colour, f.exponent);
}

double sky_nearest_distance(const frame_inputs& in) {
  const builtin_meshes& b = builtin();
  const vec3 star_centre{in.sky.star_transform.m[12], in.sky.star_transform.m[13], in.sky.star_transform.m[14]};
  vec3 from_stars;
  vec3_sub(in.camera_position, star_centre, from_stars);
  // The star field does not move with the camera, so the camera's distance from its centre is
  // taken off: stars at 100000 seen from 30000 off centre may be as near as 70000. The result can
  // be negative, and then no light counts as out of reach.
  return std::min({b.sky_dome.nearest, b.cloud_cone.nearest,
                   body_nearest(in.sky.sun_disc_direction, in.sky.sun_orientation, b.sun.farthest),
                   body_nearest(in.sky.moon_disc_direction, in.sky.moon_orientation, b.moon.farthest),
                   b.stars.nearest - length_of(from_stars)});
}

void clear_lights_out_of_sky_reach() {
  if (gpu().uses_ray_tracing()) return;
  const frame_inputs in = read_frame_inputs();
  // Well inside the nearest sky point: the shaders find each pixel's
  // distance to a light in floats, from positions a million metres out.
  const double clear_of = sky_nearest_distance(in) * (1.0 - 1.0 / 1024) - 64.0;
  // One light that may reach the sky keeps them all, while an empty list goes straight to the
  // clear. With the sky at 250000 the limit is about 249692, so a light 200000 away with range
  // 40000 does not stop the clear. The negated test also keeps the lights when a distance is not a
  // number.
  for (const shader_light& light : frame_shader_lights()) {
    const vec3 position{light.position[0], light.position[1], light.position[2]};
    vec3 apart;
    vec3_sub(position, in.camera_position, apart);
    if (!(length_of(apart) + double(light.range) < clear_of)) return;
  }
  clear_lights();
}

void draw_sky_dome() {
  const frame_inputs in = read_frame_inputs();
  pick_entry sky{};
  sky.bytes[0] = pick_sky;
  // Appended before the paths split, so both renderers report the same pick id for the sky.
  const uint32_t id = render_frame_list_append(sky);
  // The alpha is multiplied in here for the ray tracer's block only; the raster path carries it in
  // the material and passes the plain colour as ambient light.
  const vec3 colour = in.sky.sky_hidden ? in.sky.hidden_sky_colour : scaled(in.sky.sky_colour, in.sky.sky_alpha);
  if (gpu().uses_ray_tracing()) {
    // Colour sits at byte 0, half of it at 16 and the pick id at 32; the gaps stay zero. With
    // lighting off the whole block is zero, the id included.
    uint8_t block[48] = {};
    if (in.lighting_on) {
      const vec3 half = scaled(colour, 0.5f);
      std::memcpy(block, &colour, 12);
      std::memcpy(block + 16, &half, 12);
      std::memcpy(block + 32, &id, 4);
    }
    gpu().set_renderer_block(block);
    return;
  }
  material_record m = in.sky.sky_hidden ? material_of(0.5f, 0.5f, 0.5f, 1) : material_of(1, 1, 1, in.sky.sky_alpha);
  m.ambient_on = in.lighting_on ? 1 : 0;
  gpu().set_material(m);
  gpu().set_ambient_light(in.sky.sky_hidden ? in.sky.hidden_sky_colour : in.sky.sky_colour);
  gpu().set_world_matrix(placed(nullptr, in.camera_position).m);
  const auto& dome = builtin().sky_dome;
  gpu().draw_indexed(dome.vertices, 0, dome.indices, 0, dome.index_count, texture_set{}, id);
  count_draw(dome_vertex_count);
}

void draw_moon() {
  if (gpu().uses_ray_tracing()) return;
  const frame_inputs in = read_frame_inputs();
  // The body is still drawn somewhat below the camera: the limit of 0.47 is 117500 units down at
  // the body distance.
  if (in.sky.sky_hidden || !(in.sky.moon_disc_direction.y < moon_visible_below)) return;
  gpu().set_blend_mode(3);
  // This overwrites the frame's sun light and is not undone here, so set_sky_lighting has to run
  // before anything that needs the real sun.
  gpu().set_sun_light({1, 1, 1}, in.sky.moon_light_direction);
  gpu().set_world_matrix(placed(&in.sky.moon_orientation, in_front_of_camera(in, in.sky.moon_disc_direction)).m);
  const float b = in.sky.night_brightness;
  material_record m = material_of(b, b, b, 1);
  m.sun_on = 1;
  gpu().set_material(m);
  const auto& moon = builtin().moon;
  texture_set textures;
  textures.base = moon.texture;
  gpu().draw_indexed(moon.vertices, 0, moon.indices, 0, moon.index_count, textures, no_pick_id);
  count_draw(sphere_vertex_count);
  gpu().set_blend_mode(0);
}

void draw_stars() {
  if (gpu().uses_ray_tracing()) return;
  const frame_inputs in = read_frame_inputs();
  if (in.sky.sky_hidden) return;
  // The stars take their own transform, whose translation sky_nearest_distance reads as their
  // centre, instead of being placed around the camera.
  gpu().set_world_matrix(in.sky.star_transform.m);
  const float b = in.sky.night_brightness / 2;
  material_record m = material_of(b, b, b, 1);
  m.emissive[0] = m.emissive[1] = m.emissive[2] = 1;
  m.metallic = 0.5f;
  gpu().set_material(m);
  gpu().set_blend_mode(3);
  const auto& stars = builtin().stars;
  texture_set textures;
  textures.base = stars.texture;
  gpu().draw(stars.vertices, 0, stars.vertex_count, textures, no_pick_id);
  count_draw(uint32_t(stars.vertex_count));
  gpu().set_blend_mode(0);
}

void draw_sun() {
  if (gpu().uses_ray_tracing()) return;
  const frame_inputs in = read_frame_inputs();
  if (in.sky.sky_hidden || !(in.sky.sun_disc_direction.y < sun_visible_below)) return;
  // No blend mode is set here, so the sun relies on the one in force; draw_moon and draw_stars put
  // mode 0 back for that reason among others.
  gpu().set_world_matrix(placed(&in.sky.sun_orientation, in_front_of_camera(in, in.sky.sun_disc_direction)).m);
  const float* c = in.sky.sun_disc_colour;
  material_record m = material_of(c[0], c[1], c[2], c[3]);
  m.emissive[0] = m.emissive[1] = m.emissive[2] = 1;
  m.metallic = 0.2f;
  gpu().set_material(m);
  const auto& sun = builtin().sun;
  texture_set textures;
  textures.base = sun.texture;
  gpu().draw(sun.vertices, 0, sun.vertex_count, textures, no_pick_id);
  count_draw(uint32_t(sun.vertex_count));
}

void set_sky_lighting() {
  const frame_inputs in = read_frame_inputs();
  if (in.sky.sky_hidden) {
    gpu().set_ambient_light(in.sky.hidden_sky_colour);
    // The zero direction has a dot product of 0 with any normal, while the colour goes up
    // unchanged.
    gpu().set_sun_light(in.sky.sun_colour, {0, 0, 0});
    return;
  }
  gpu().set_ambient_light(in.sky.ambient_colour);
  gpu().set_sun_light(in.sky.sun_colour, in.sky.sun_light_direction);
}

void upload_light_table() {
  std::vector<table_light> lights;
  if (frame_sources().read_lights) frame_sources().read_lights(lights);
  // The table never holds more than 512; the shaders' record takes the nearest 128.
  const size_t count = std::min<size_t>(lights.size(), shader_light_limit);
  std::vector<shader_light>& records = frame_shader_lights();
  // Resizing drops last frame's surplus records, and without a light source the count is 0, so the
  // upload still replaces the old lights. Of 200 lights the first 128 are taken, which relies on
  // the source putting the nearest first.
  records.resize(count);
  for (size_t i = 0; i < count; ++i) records[i] = to_shader_light(lights[i]);
  upload_all_lights();
}

void reset_light_table() {
  if (!frame_sources().reset_lights) return;
  const frame_inputs in = read_frame_inputs();
  frame_sources().reset_lights(in.camera_area, in.camera_level);
}

void reset_translucent_list() {
  const frame_inputs in = read_frame_inputs();
  translucent_list_state& translucent = translucent_list();
  // Only the count is cleared; entries beyond it are stale. The yaw matrix uses the negated camera
  // yaw alone, so pitch does not enter it.
  translucent.count = 0;
  quat q;
  quat_from_angles(-double(in.camera_yaw), 0.0, 0.0, q);
  quat_to_mat3(q, translucent.yaw);
}

}  // namespace tavrin
