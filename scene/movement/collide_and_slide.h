// scene/movement/collide_and_slide.h: one frame's move of the own avatar
// through the objects and avatars it overlaps, sliding along what it meets
// in up to five steps, with the materials' friction.
//
// The avatar is an ellipsoid of radii 300, 900, 300 mm around its place.
// Each step sweeps it along the rest of the frame against the triangles of
// the objects and the spheres of the avatars named with it in the overlap
// pairs, advances to the first contact, applies friction, and turns the rest
// of the motion along the contact plane. Contacts with material 1 are
// reported but passed through; a falling contact on an upward face anchors
// the avatar on that object part; an avatar met is pushed
// (REQUEST_TYPE_PUSH_AVATAR) unless the own avatar is carried or the
// session is passive.
//
// Render thread only.
#pragma once
#include "scene/movement/own_movement_state.h"

namespace tavrin {

constexpr int slide_step_limit = 5;
constexpr float upward_normal = 0.05f;  // unit-space y of a face one stands on

struct slide_contact {
  bool found = false;
  uint16_t index = 0, area = 0;
  int32_t mesh_part = 0;
  vec3 normal;  // unit space
};

// Moves the state's place by its velocity over dt seconds; `contact` is the
// first object contact of the first pass.
void collide_and_slide(own_movement_state& state, float dt, slide_contact& contact);

// The REQUEST_TYPE_PUSH_AVATAR job (18 bytes).
void send_push_avatar(uint16_t session, const vec3& push);

}  // namespace tavrin
