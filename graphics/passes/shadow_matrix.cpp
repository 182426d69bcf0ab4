/*
 * Builds the light-space matrix around an anchor that persists between frames.
 * compute_shadow_matrix measures how far the target has drifted from the anchor, track_axis takes
 * out whole areas, and the rest is snapped in light space and turned back to world axes before it
 * joins the anchor. The anchor is both input and output, so the same state has to come back each
 * frame.
 */
#include "graphics/passes/shadow_matrix.h"

#include <cmath>

namespace tavrin {

namespace {

constexpr float reach = 1024000.0f;
constexpr float area_width = 65536.0f;
constexpr float step_threshold = 32768.0f;
constexpr float reset_threshold = 98304.0f;

// One axis of the anchor tracking: x is the offset from the anchor.
void track_axis(float target, float& anchor, float& x) {
  // Each path keeps x equal to target minus anchor. An x of 40000 moves the anchor by 65536 and
  // becomes -24536; past one and a half areas the anchor jumps to the target.
  float magnitude = std::fabs(x);
  if (magnitude <= step_threshold) return;
  if (magnitude <= reset_threshold) {
    float s = x < 0 ? -1.0f : 1.0f;
    x -= area_width * s;
    anchor += area_width * s;
    return;
  }
  x = 0;
  anchor = target;
}

float snap_to_grid(float v) { return 2000.0f * std::nearbyint(v * 0.0005f); }

void set_rotation_rows(const mat3& r, mat4& out) {
  mat4_identity(out);
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) out.m[row * 4 + column] = r.m[row * 3 + column];
}

}  // namespace

shadow_state& frame_shadow_state() {
  static shadow_state state;
  return state;
}

void compute_shadow_matrix(const shadow_frame_input& input, shadow_state& state) {
  mat3 m3, r3;
  quat_to_mat3(input.light, m3);
  mat3_invert(m3, r3);

  vec3 d;
  vec3_mul_mat3({0, 0, -reach}, m3, d);
  state.shadow_caster_sweep[0] = {0, -reach, 0};
  state.shadow_caster_sweep[1] = {d.x, -reach, d.z};
  state.shadow_caster_sweep[2] = {0, reach, 0};
  state.shadow_caster_sweep[3] = {d.x, reach, d.z};

  mat4 s;
  set_rotation_rows(r3, s);

  vec3 target, x;
  // Offset minus position is the followed point negated, so adding the anchor to a point centres
  // it there.
  vec3_sub(input.camera_offset, input.camera_position, target);
  vec3_sub(target, state.shadow_anchor, x);
  track_axis(target.x, state.shadow_anchor.x, x.x);
  track_axis(target.y, state.shadow_anchor.y, x.y);
  track_axis(target.z, state.shadow_anchor.z, x.z);

  vec3 l;
  vec3_mul_mat3(x, r3, l);
  // Only the image-plane axes are rounded, 2900 to 2000 for example; the remainder stays out of
  // the anchor and is measured again next frame.
  l.x = snap_to_grid(l.x);
  l.y = snap_to_grid(l.y);
  l.z = l.z * 0.0005f * 2000.0f;
  vec3 w;
  vec3_mul_mat3(l, m3, w);
  vec3_add(state.shadow_anchor, w, state.shadow_anchor);

  mat4 t, product;
  mat4_identity(t);
  t.m[12] = state.shadow_anchor.x;
  t.m[13] = state.shadow_anchor.y;
  t.m[14] = state.shadow_anchor.z;
  mat4_mul(t, s, product);

  mat4 scale;
  mat4_identity(scale);
  scale.m[0] = 9.765625e-07f;
  scale.m[5] = 9.765625e-07f;
  scale.m[10] = 4.8828125e-07f;
  mat4_mul(product, scale, s);

  // The scale leaves depth in -0.5..0.5, so this shift has to come after it to give 0..1.
  mat4 depth_offset;
  mat4_identity(depth_offset);
  depth_offset.m[14] = 0.5f;
  mat4_mul(s, depth_offset, state.shadow_matrix);
}

}  // namespace tavrin
