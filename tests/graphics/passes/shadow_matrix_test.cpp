// The shadow matrix: anchor steps across the light's image plane, area
// moves, re-anchoring on jumps, and where points land in light space.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/passes/shadow_matrix.h"

namespace tavrin {
namespace {

const quat straight_down = {0, 0, 0, 1};  // identity: light space equals world space

// Multiplies the point as a row vector with w = 1, so the matrix's translation takes part.
vec4 map(const mat4& m, const vec3& p) {
  vec4 out;
  vec4_mul_mat4({p.x, p.y, p.z, 1}, m, out);
  return out;
}

// The first call on a fresh state places the anchor; later calls move it from there, which is what
// the cases measure.
shadow_state settled_at(const vec3& target) {
  shadow_state state;
  compute_shadow_matrix({straight_down, {0, 0, 0}, target}, state);
  return state;
}

TEST(ShadowMatrix, AnchorMovesInTexelStepsAlongTheImagePlane) {
  struct row {
    float offset_x;
    float anchor_moves_by;
  };
  // The anchor moves by the nearest multiple of 2000: 999 is under half a step and stays, 1100
  // rounds to 2000 and 3100 to 4000.
  const row rows[] = {{900, 0}, {999, 0}, {1100, 2000}, {-1100, -2000}, {3100, 4000}};
  for (const row& r : rows) {
    // A fresh state per row, since the anchor remembers earlier moves and would shift the next
    // result.
    shadow_state state = settled_at({0, 0, 0});
    vec3 before = state.shadow_anchor;
    compute_shadow_matrix({straight_down, {0, 0, 0}, {r.offset_x, 0, 0}}, state);
    EXPECT_FLOAT_EQ(state.shadow_anchor.x - before.x, r.anchor_moves_by) << r.offset_x;
  }
}

TEST(ShadowMatrix, AnAreaJumpMovesTheAnchorByOneAreaAndKeepsTheMatrix) {
  shadow_state state = settled_at({4000, 0, 6000});
  // Repeats the same target so that matrix and anchor are at rest before the jump is measured.
  compute_shadow_matrix({straight_down, {0, 0, 0}, {4000, 0, 6000}}, state);
  mat4 before = state.shadow_matrix;
  vec3 anchor = state.shadow_anchor;
  compute_shadow_matrix({straight_down, {0, 0, 0}, {4000 + 65536, 0, 6000}}, state);
  EXPECT_FLOAT_EQ(state.shadow_anchor.x, anchor.x + 65536);
  EXPECT_FLOAT_EQ(state.shadow_anchor.z, anchor.z);
  // The frame moved by one area: a point one area further maps where the old one did.
  vec4 old_point = map(before, {100, 50, 100});
  // Points are mapped relative to minus the anchor. The anchor grew by 65536, so x has to shrink
  // by as much to land in the same spot: 100 - 65536 now maps where 100 did.
  vec4 new_point = map(state.shadow_matrix, {100 - 65536, 50, 100});
  EXPECT_NEAR(old_point.x, new_point.x, 1e-6);
  EXPECT_NEAR(old_point.z, new_point.z, 1e-6);
}

TEST(ShadowMatrix, AJumpBeyondOneAndAHalfAreasReanchorsThatAxis) {
  shadow_state state = settled_at({0, 0, 0});
  // One and a half areas are 98304, so 200000 is beyond the limit and x goes straight to the
  // target, while z, which did not jump, keeps its anchor.
  compute_shadow_matrix({straight_down, {0, 0, 0}, {200000, 0, 0}}, state);
  EXPECT_FLOAT_EQ(state.shadow_anchor.x, 200000);
  EXPECT_FLOAT_EQ(state.shadow_anchor.z, 0);
}

TEST(ShadowMatrix, MinusTheAnchorMapsToTheCentreAtHalfDepthAndTheReachToZeroAndOne) {
  quat tilted;
  // A tilted light mixes the axes, so a swapped row or a wrong sign would show, which the identity
  // rotation could hide.
  quat_from_angles(0.7, -0.4, 0.0, tilted);
  shadow_state state;
  compute_shadow_matrix({tilted, {1000, 0, 0}, {6000, 200, 9000}}, state);
  vec3 a = state.shadow_anchor;
  vec4 centre = map(state.shadow_matrix, {-a.x, -a.y, -a.z});
  EXPECT_NEAR(centre.x, 0, 1e-6);
  EXPECT_NEAR(centre.y, 0, 1e-6);
  EXPECT_NEAR(centre.z, 0.5, 1e-6);
  mat3 m3;
  quat_to_mat3(tilted, m3);
  // The light's axis in world space is the third row of its rotation.
  vec3 axis = {m3.m[6], m3.m[7], m3.m[8]};
  for (float sign : {-1.0f, 1.0f}) {
    // Walks 1024000 each way along the light from the centre. The full depth is 2048000, so the
    // ends land on 0 and 1, and x stays at 0 because the walk is parallel to the light.
    vec3 p = {-a.x + sign * 1024000 * axis.x, -a.y + sign * 1024000 * axis.y, -a.z + sign * 1024000 * axis.z};
    vec4 q = map(state.shadow_matrix, p);
    EXPECT_NEAR(q.z, sign > 0 ? 1.0 : 0.0, 1e-4);
    EXPECT_NEAR(q.x, 0, 1e-4);
  }
}

TEST(ShadowMatrix, SweepPointsSpanTheLightsReach) {
  shadow_state state;
  compute_shadow_matrix({straight_down, {0, 0, 0}, {0, 0, 0}}, state);
  // With the identity rotation the points lie on the world axes: 0 and 2 are opposite ends along
  // y, and 1 lies at the negative end of z.
  EXPECT_FLOAT_EQ(state.shadow_caster_sweep[0].y, -1024000);
  EXPECT_FLOAT_EQ(state.shadow_caster_sweep[2].y, 1024000);
  EXPECT_FLOAT_EQ(state.shadow_caster_sweep[1].z, -1024000);
  EXPECT_FLOAT_EQ(state.shadow_caster_sweep[3].x, 0);
}

}  // namespace
}  // namespace tavrin
