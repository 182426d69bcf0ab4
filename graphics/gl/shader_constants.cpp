/*
 * Fills the CPU records that hold the shaders' frame and object constants. The fog and light
 * setters write the frame record and raise frame_changed, which nothing here lowers again; the
 * ambient, sun and light list setters first compare and return early on equal values. The world
 * matrix, material, texture and id setters write the object record without a mark, and their
 * values last until overwritten or until the record is reset to its template.
 */
#include "graphics/gl/shader_constants.h"

#include <cmath>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

bool same3(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

object_constants object_constants_template() {
  object_constants o;
  std::memset(&o, 0, sizeof o);
  // Steps of 5 hit the diagonal of a 4 x 4 matrix: elements 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) o.worldMatrix[i * 5] = 1.0f;
  for (float& channel : o.MaterialColor) channel = 1.0f;
  o.perlin_amplitude = 1.0f;
  return o;
}

void reset_object_constants(shader_constants& c) { c.object = object_constants_template(); }

void store_transposed(const float matrix[16], float out[16]) {
  // The temporary lets matrix and out be the same array.
  float t[16];
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) t[column * 4 + row] = matrix[row * 4 + column];
  std::memcpy(out, t, sizeof t);
}

void set_world_matrix(shader_constants& c, const float matrix[16]) { store_transposed(matrix, c.object.worldMatrix); }

void set_material(shader_constants& c, const material_record& m) {
  object_constants& o = c.object;
  std::memcpy(o.MaterialColor, m.colour, sizeof o.MaterialColor);
  std::memcpy(o.EmissiveLightColor, m.emissive, sizeof o.EmissiveLightColor);
  o.in_metallic = m.metallic;
  o.in_smooth = m.smoothness;
  o.translucid = m.translucency;
  o.parallax_factor = m.parallax_factor;
  o.is_ambiantlight_on = m.ambient_on ? 1 : 0;
  o.is_sunlight_on = m.sun_on ? 1 : 0;
  o.is_ambiant_downwards = m.ambient_downwards ? 1 : 0;
  o.disable_ambiant_sun_underground = m.no_ambient_sun_underground ? 1 : 0;
}

void set_uv_transform(shader_constants& c, const float v[6]) {
  object_constants& o = c.object;
  o.fact_u_min_1 = v[0];
  o.fact_v_min_1 = v[1];
  o.fact_u = v[2];
  o.fact_v = v[3];
  o.ofs_u = v[4];
  o.ofs_v = v[5];
}

void set_texture_animation(shader_constants& c, bool enabled, float amplitude, float speed, uint32_t frame_clock) {
  if (!enabled) {
    // Only the clock is cleared; perlin_amplitude keeps its earlier value.
    c.object.tclock = 0;
    return;
  }
  constexpr uint32_t half_period = 1u << 25;
  uint32_t t = frame_clock % half_period;
  // Bit 25 marks the falling half of the wave: a clock of 2^25 + 10 leaves t = 10, which becomes
  // 2^25 - 10. The peak is at 2^25, and at 2^26 the wave is back at 0.
  if (frame_clock & half_period) t = half_period - t;
  c.object.tclock = speed * 0.000997009f * float(t + 1);
  c.object.perlin_amplitude = amplitude;
}

void set_fog(shader_constants& c, float start, float end, const float colour[3], float inverse_exponent) {
  frame_constants& f = c.frame;
  std::memcpy(f.fogColor, colour, sizeof f.fogColor);
  if (end <= start) {
    // A zero inverse range avoids dividing by zero or a negative range, and the old start and
    // exponent stay. Otherwise start 10 and end 60 give 1 / 50 = 0.02.
    f.fogInvRange = 0;
  } else {
    f.fogStart = start;
    f.fogInvRange = 1.0f / (end - start);
    f.FogInvExponent = inverse_exponent;
  }
  c.frame_changed = true;
}

void set_ambient_light(shader_constants& c, const float colour[3]) {
  if (same3(colour, c.frame.AmbiantLightColor)) return;
  std::memcpy(c.frame.AmbiantLightColor, colour, sizeof c.frame.AmbiantLightColor);
  c.frame_changed = true;
}

void set_sun_light(shader_constants& c, const float colour[3], const float direction[3]) {
  float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  float to_sun[3] = {0, 0, 0};
  // A zero direction leaves toSun at zero instead of dividing by zero; (0, -2, 0) gives (0, 1, 0).
  if (length > 0)
    for (int i = 0; i < 3; ++i) to_sun[i] = -direction[i] / length;
  if (same3(colour, c.frame.SunLightColor) && same3(to_sun, c.frame.toSun)) return;
  std::memcpy(c.frame.SunLightColor, colour, sizeof c.frame.SunLightColor);
  std::memcpy(c.frame.toSun, to_sun, sizeof c.frame.toSun);
  c.frame_changed = true;
}

void set_lights(shader_constants& c, int32_t count, const shader_light* lights) {
  if (count < 0 || count > max_lights) program_error("set_lights: more than 128 lights");
  size_t bytes = sizeof(shader_light) * size_t(count);
  // With a count of 0 the lights pointer is not read, so it may be null. Entries past the count
  // keep old data, which frame_constants_used_bytes leaves out: 2 lights make 304 + 96 = 400
  // bytes.
  if (count == c.frame.NbLights && (bytes == 0 || std::memcmp(lights, c.frame.Light, bytes) == 0)) return;
  c.frame.NbLights = count;
  if (bytes) std::memcpy(c.frame.Light, lights, bytes);
  c.frame_changed = true;
}

void set_object_id(shader_constants& c, uint32_t id) {
  float* out = c.object.object_id;
  if (id >= 0xFFFFFFu) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // The lowest byte goes into the first channel: id 0x012345 gives 69 / 255, 35 / 255 and 1 / 255.
  // Dividing by 255 lets an 8-bit channel store each byte exactly.
  out[0] = float(id & 0xFF) / 255.0f;
  out[1] = float((id >> 8) & 0xFF) / 255.0f;
  out[2] = float((id >> 16) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

}  // namespace tavrin
