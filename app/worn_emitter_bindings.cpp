/*
 * Tells the drawing what the listed avatars wear, so that it can place the particle emitters of
 * worn objects. read_avatar translates one avatar record per call: its world matrix moved by its
 * cell offset, its joints, and its worn slots built by worn_emitter_slot_of. The slots live in
 * slots_by_avatar, and the caller gets a pointer to them, as it does for the joints.
 */
#include "app/worn_emitter_bindings.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/view_steps_bindings.h"
#include "client/core/client_login.h"
#include "scene/movement/movement_hooks.h"
#include "server/core/attachment_ids.h"

namespace tavrin {

namespace {

constexpr float cell_size = 65536.0f;

using emitter_slots = std::array<worn_emitter_slot, avatar_worn_slots>;
std::vector<emitter_slots> slots_by_avatar;  // one per listed avatar, remade on each read
std::array<mat4, avatar_posed_joints> rest_pose;

const avatar_frame* listed_avatars() {
  const avatar_source& source = current_avatar_source();
  return source.frame ? &source.frame() : nullptr;
}

int32_t avatar_count() {
  const avatar_frame* frame = listed_avatars();
  // An unset source counts as no avatars, and a longer list is cut at avatar_list_limit;
  // read_avatar refuses indices beyond the same count.
  return frame ? int32_t(std::min(frame->list.size(), size_t(avatar_list_limit))) : 0;
}

mat4 moved_into_camera_cell(const avatar_record& avatar) {
  mat4 m = avatar.world;
  // A cell is 65536 units wide, so a cell_dx of -2 moves the matrix's x by -131072.
  m.m[12] += float(avatar.cell_dx) * cell_size;
  m.m[13] += float(avatar.cell_dy) * cell_size;
  m.m[14] += float(avatar.cell_dz) * cell_size;
  return m;
}

bool read_avatar(int32_t index, worn_emitter_avatar& out) {
  const avatar_frame* frame = listed_avatars();
  if (!frame || index < 0 || index >= avatar_count()) return false;
  const avatar_record* avatar = frame->list[size_t(index)];
  if (!avatar) return false;
  if (slots_by_avatar.size() < size_t(index) + 1) slots_by_avatar.resize(size_t(index) + 1);
  emitter_slots& slots = slots_by_avatar[size_t(index)];
  for (size_t k = 0; k < slots.size(); ++k) worn_emitter_slot_of(avatar->worn[k], slots[k]);
  out.session = avatar->session;
  out.world = moved_into_camera_cell(*avatar);
  // An avatar without joint matrices gets the identity joints set in bind_worn_emitters.
  out.joints = avatar->joint_matrices ? avatar->joint_matrices : rest_pose.data();
  out.slots = slots.data();
  return true;
}

uint16_t own_session() { return own_session_number(); }

int32_t worn_object_id(uint16_t session, int32_t slot) { return int32_t(attachment_id(session, uint32_t(slot))); }

}  // namespace

void worn_emitter_slot_of(const worn_object_record& worn, worn_emitter_slot& out) {
  // Cleared before the test, so a slot whose object is gone ends up empty instead of keeping the
  // parts of the last read.
  out.parts.clear();
  if (!worn.present) return;
  for (const worn_part_record& record : worn.parts) {
    worn_emitter_part part;
    part.enabled = record.enabled ? 1 : 0;
    part.joint = record.joint;
    part.placement = record.placement;
    // The record says only whether the part carries a particle system; the
    // drawing registers its emitter in the first main pass.
    part.particle_signature[0] = record.has_particles ? 1 : 0;
    part.emitter_registered = record.has_particles ? 1 : 0;
    out.parts.push_back(part);
  }
}

void bind_worn_emitters() {
  // read_avatar hands out this pose, so it is filled before the source is set.
  for (mat4& m : rest_pose) mat4_identity(m);
  slots_by_avatar.clear();
  worn_emitter_source source;
  source.avatar_count = avatar_count;
  source.avatar = read_avatar;
  source.own_session = own_session;
  source.session_passive = session_is_passive;
  source.worn_object_id = worn_object_id;
  source.camera_cell = camera_cell;
  set_worn_emitter_source(source);
}

}  // namespace tavrin
