/*
 * Recomputes where the particle emitters of worn parts sit and hands each placement to
 * `prepare_object_batch`. `update_worn_emitters` walks the avatars and their 32 slots, and the
 * slot function composes the matrices. Everything outside comes through the callbacks in `source`,
 * so without `avatar_count` and `avatar` a round does nothing.
 */
#include "graphics/passes/worn_emitters.h"

#include "graphics/passes/particle_pass.h"

namespace tavrin {

namespace {

worn_emitter_source source;

constexpr uint32_t first_screen_joint = 159;
constexpr int32_t worn_slots = 32;

bool has_emitter(const worn_emitter_part& part) {
  if (!part.emitter_registered) return false;
  for (uint8_t b : part.particle_signature)
    if (b != 0) return true;
  return false;
}

// With no `own_session` bound no avatar counts as own, so neither mesh edits nor the passive skip
// apply.
bool own_session(uint16_t session) { return source.own_session && source.own_session() == session; }

particle_placement placement_of(const mat4& w) {
  particle_placement p;
  mat3 rotation;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.m[r * 3 + c] = w.m[r * 4 + c];
  p.rotation = rotation;
  mat3_to_quat(rotation, p.orientation);
  p.translation = vec3{w.m[12], w.m[13], w.m[14]};
  // The avatar matrix is already relative to the camera's cell, so the placement carries that
  // cell.
  if (source.camera_cell) source.camera_cell(p.area, p.level);
  return p;
}

}  // namespace

void set_worn_emitter_source(const worn_emitter_source& s) { source = s; }

void update_worn_slot_emitters(uint16_t session, int32_t k, const mat4& avatar, const mat4* joints,
                               const worn_emitter_slot& slot) {
  const bool own = own_session(session);
  for (size_t i = 0; i < slot.parts.size(); ++i) {
    const worn_emitter_part& part = slot.parts[i];
    if (!part.enabled) continue;
    uint32_t joint = part.joint;
    mat4 p = part.placement;
    // The callback may write its outputs and still return false, so both are reset from the part.
    if (!(own && source.edited_part && source.edited_part(k, int32_t(i), joint, p))) {
      joint = part.joint;
      p = part.placement;
    }
    // Tested after the edit, which may change the joint; this also keeps the index within the 159
    // matrices.
    if (joint >= first_screen_joint || !joints || !has_emitter(part)) continue;
    mat4 pj, w;
    mat4_mul(p, joints[joint], pj);
    mat4_mul(pj, avatar, w);
    const int32_t id = source.worn_object_id ? source.worn_object_id(session, k) : 0;
    // `i` counts skipped parts too, so disabling one part does not renumber the others.
    prepare_object_batch(id, int32_t(i), placement_of(w));
  }
}

void update_worn_emitters() {
  if (!source.avatar_count || !source.avatar) return;
  const int32_t count = source.avatar_count();
  const bool passive = source.session_passive && source.session_passive();
  for (int32_t a = 0; a < count; ++a) {
    worn_emitter_avatar avatar;
    if (!source.avatar(a, avatar) || !avatar.slots) continue;
    if (passive && own_session(avatar.session)) continue;
    for (int32_t k = 0; k < worn_slots; ++k)
      update_worn_slot_emitters(avatar.session, k, avatar.world, avatar.joints, avatar.slots[k]);
  }
}

}  // namespace tavrin
