// The ray-traced variants of the state operations: they change the current
// material, environment, lights and camera that the next draws record.
#include <cmath>
#include <cstring>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/renderer.h"

namespace tavrin {

namespace {

void copy3(float* out, const vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

void rt_set_shadow_map_count(int32_t count) { renderer_state().shadows_on = count > 0; }

void rt_set_depth_state(bool test, bool write) {
  gfx_renderer& r = renderer();
  r.pipeline_key = uint16_t((r.pipeline_key & 0xFCFF) + 0x100 * int(test) + 0x200 * int(write));
}

void rt_set_depth_range(float near_distance, float far_distance) {
  render_camera& camera = renderer_state().camera;
  camera.near_distance = near_distance;
  camera.far_distance = far_distance;
  renderer_request_resize();
}

void rt_set_camera(const vec3& position, const quat& rotation, const vec3& offset) {
  set_camera_view(renderer_state().camera, position, rotation, offset);
}

void rt_set_renderer_block(const uint8_t* block) { std::memcpy(renderer().sky_block, block, 48); }

void rt_set_render_flags(uint32_t flags) {
  uint32_t& current = renderer_state().render_flags;
  current |= flags;
  if (flags & 8) current &= ~4u;
}

void rt_set_world_matrix(const float matrix[16]) {
  mat4 m;
  std::memcpy(m.m, matrix, sizeof m.m);
  mat4_transpose(m, renderer_state().world_matrix);
}

void rt_set_material(const material_record& material) {
  static_assert(sizeof(material_record) == 48);
  std::memcpy(&renderer().current_material, &material, sizeof material);
}

void rt_set_uv_transform(const float values[6]) {
  table_material& m = renderer().current_material;
  m.fact_u_min_1 = values[0];
  m.fact_v_min_1 = values[1];
  m.fact_u = values[2];
  m.fact_v = values[3];
  m.ofs_u = values[4];
  m.ofs_v = values[5];
}

uint32_t texture_animation_time(uint32_t frame_clock) {
  constexpr uint32_t period = 1u << 25;
  uint32_t t = frame_clock & (period - 1);
  return frame_clock & period ? period - t : t;
}

void rt_set_texture_animation(bool enabled, float perlin_amplitude, float speed) {
  table_material& m = renderer().current_material;
  if (!enabled) {
    m.tclock = m.perlin_amplitude = 0;
    return;
  }
  m.tclock = speed * 0.000997009f * float(texture_animation_time(rt_frame_clock()) + 1);
  m.perlin_amplitude = perlin_amplitude;
}

// Start equal to end (or after it) turns fog off and keeps start and exponent.
void rt_set_fog(float start, float end, const vec3& colour, float inverse_exponent) {
  table_environment& e = renderer().current_environment;
  copy3(e.fogColor, colour);
  if (start < end) {
    e.fogStart = start;
    e.fogInvRange = 1.0f / (end - start);
    e.FogInvExponent = inverse_exponent;
  } else {
    e.fogInvRange = 0;
  }
}

void rt_set_ambient_light(const vec3& colour) { copy3(renderer().current_environment.AmbiantLightColor, colour); }

// The direction is stored towards the sun, or zero.
void rt_set_sun_light(const vec3& colour, const vec3& direction) {
  table_environment& e = renderer().current_environment;
  copy3(e.SunLightColor, colour);
  float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (length > 0) {
    float scale = -1.0f / length;
    e.SunLightDirection[0] = direction.x * scale;
    e.SunLightDirection[1] = direction.y * scale;
    e.SunLightDirection[2] = direction.z * scale;
  } else {
    e.SunLightDirection[0] = e.SunLightDirection[1] = e.SunLightDirection[2] = 0;
  }
}

// An unchanged set costs nothing and does not mark the lights changed.
void rt_set_lights(int32_t count, const shader_light* lights) {
  gfx_renderer& r = renderer();
  if (count < 0 || count > max_current_lights) program_error("a light count outside 0..128");
  size_t bytes = sizeof(shader_light) * size_t(count);
  if (uint32_t(count) == r.current_light_count && (count == 0 || std::memcmp(lights, r.current_lights, bytes) == 0))
    return;
  if (count > 0) std::memcpy(r.current_lights, lights, bytes);
  r.current_light_count = uint32_t(count);
  renderer_state().lights_changed = 1;
}

void rt_set_clear_colour(const float colour[3]) { std::memcpy(renderer().background_color, colour, 12); }

void rt_pass_hdr_settings(bool hdr_monitor, float brightness) {
  static bool said = false;
  gfx_renderer& r = renderer();
  r.hdr_wanted = hdr_monitor;
  r.user_hdr_contrast = brightness;
  r.hdr_active = 0;
  if (hdr_monitor && !said) {
    said = true;
    write_trace("info: HDR output is not available; the picture stays SDR\n");
  }
}

void rt_pass_renderer_option(uint8_t option) { renderer().pbr_reflexions = option; }

void rt_set_vsync(bool on) { rt_set_present_interval(on ? 1 : 0); }

void rt_get_msaa_modes(int32_t counts[5], int32_t& count) {
  const int32_t modes[5] = {1, 0, 0, 0, 0};
  std::memcpy(counts, modes, sizeof modes);
  count = 1;
}

int32_t rt_get_sample_count() { return 1; }

}  // namespace tavrin
