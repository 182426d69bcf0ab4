// graphics/passes/shadow_matrix.h: the sun's shadow matrix of each frame:
// an orthographic light-space projection of a 2,048,000-unit cube centred
// on an anchor that follows the camera's target in whole steps (one area
// when the camera-relative frame moves by an area, 2000-unit texel steps
// across the light's image plane), so the cascades do not shimmer while the
// user walks. Also the four sweep points with which the shadow pass decides
// whether an object can cast a shadow into the view.
//
// A point p maps to ((p + anchor) x R) scaled so that light-space x and y
// in -1,024,000..1,024,000 become -1..1 and z becomes 0..1 (R the inverse
// of the light's rotation).
//
// Threads: the render thread only.
#pragma once
#include "geometry/math3d.h"

namespace tavrin {

struct shadow_frame_input {
  quat light;            // the sun's orientation, or the moon's at night
  vec3 camera_position;  // the camera record's position
  vec3 camera_offset;    // the camera's offset from the point it follows
};

struct shadow_state {
  vec3 shadow_anchor;            // kept across frames; the origin at start
  vec3 shadow_caster_sweep[4];   // rewritten every frame
  mat4 shadow_matrix;            // row-vector form
};

shadow_state& frame_shadow_state();

// Updates the anchor, the sweep points and the matrix of `state`.
void compute_shadow_matrix(const shadow_frame_input& input, shadow_state& state);

}  // namespace tavrin
