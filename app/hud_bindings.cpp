/*
 * Finds the own avatar in the current drawing list and turns its worn objects into the slots,
 * parts and groups the HUD draws. bind_hud_attachments hands over a set of callbacks, which read
 * the avatar source, the camera record and the render target at the moment they are called. The
 * converted slots live in one shared record, rebuilt when the frame or the found avatar changes.
 * Nothing locks that record, so the callbacks rely on running on one thread.
 */
#include "app/hud_bindings.h"

#include <algorithm>
#include <array>

#include "client/core/frame_driver.h"
#include "graphics/passes/avatar_pass.h"
#include "graphics/gl/raster_engine.h"
#include "scene/movement/movement_hooks.h"
#include "scene/view/camera.h"
#include "server/core/attachment_ids.h"

namespace tavrin {

namespace {

// The own avatar's slots as the HUD reads them, made once per frame.
struct own_hud {
  // Compared by address only, as part of the cache key; the slots are filled through the record
  // that find_own has just returned.
  const avatar_record* record = nullptr;
  uint16_t list_index = 0;
  uint32_t tick = 0;
  bool made = false;
  std::array<hud_worn_slot, worn_slot_count> slots;
};
own_hud own;

hud_part hud_part_of(const worn_part_record& record) {
  hud_part part;
  part.enabled = record.enabled ? 1 : 0;
  part.joint = record.joint;
  part.placement = record.placement;
  part.colour = record.colour;
  part.part_flags = record.flags;
  part.vertices = record.vertices;
  // A part without vertices keeps its joint, placement and flags but has an empty group list, and
  // its textures are not updated.
  if (record.vertices == 0) return part;
  hud_group group;
  group.vertex_count = record.vertex_count;
  // The group's tint is plain white and carries only the alpha; the part's own colour travels in
  // part.colour.
  group.colour[0] = group.colour[1] = group.colour[2] = 1.0f;
  group.colour[3] = record.group_alpha;
  group.alpha = record.group_alpha;
  group.textures = update_part_textures(record);
  part.groups.push_back(group);
  return part;
}

// The own avatar's index in the drawing list, -1 when it is not listed.
int32_t own_list_index(const avatar_frame& frame) {
  const uint16_t session = own_session_number();
  // Entries beyond avatar_list_limit are not searched, so an own avatar listed there counts as not
  // listed.
  const size_t count = std::min(frame.list.size(), size_t(avatar_list_limit));
  for (size_t i = 0; i < count; ++i)
    if (frame.list[i] && frame.list[i]->session == session) return int32_t(i);
  return -1;
}

// Writes list_index only on success; without a frame source or a listed own avatar it returns null
// and leaves the index alone.
const avatar_record* find_own(uint16_t& list_index) {
  const avatar_source& source = current_avatar_source();
  if (!source.frame) return nullptr;
  const avatar_frame& frame = source.frame();
  const int32_t i = own_list_index(frame);
  if (i < 0) return nullptr;
  list_index = uint16_t(i);
  return frame.list[size_t(i)];
}

bool own_avatar(hud_avatar& out) {
  uint16_t list_index = 0;
  const avatar_record* record = find_own(list_index);
  if (!record) return false;
  const uint32_t tick = frame_tick();
  // Any change of record, frame tick or list index forces a rebuild. Example: a second call at
  // tick 500 with the same record at index 3 reuses the slots, and the first call at tick 501
  // converts them again.
  if (!own.made || own.record != record || own.tick != tick || own.list_index != list_index) {
    for (int32_t k = 0; k < worn_slot_count; ++k) hud_slot_of(record->worn[size_t(k)], own.slots[size_t(k)]);
    own.record = record;
    own.list_index = list_index;
    own.tick = tick;
    own.made = true;
  }
  out.list_index = list_index;
  out.session = record->session;
  // Points into the shared record, so the contents change under the caller at the next rebuild.
  out.slots = own.slots.data();
  return true;
}

bool own_wears_screen_parts() {
  uint16_t list_index = 0;
  const avatar_record* record = find_own(list_index);
  return record && wears_screen_parts(*record);
}

uint32_t worn_object_id(uint16_t session, int32_t slot) { return attachment_id(session, uint32_t(slot)); }

// The camera record's rotation rows (right, up, forward) and its position.
void camera_rows(vec3 rows[3], vec3& position) {
  position_record record;
  copy_camera_record(record);
  // Each row is three consecutive matrix elements: row 1 takes m[3], m[4] and m[5].
  for (int r = 0; r < 3; ++r)
    rows[r] = {record.matrix.m[r * 3], record.matrix.m[r * 3 + 1], record.matrix.m[r * 3 + 2]};
  position = record.position;
}

float target_aspect() {
  int32_t width = 1, height = 1;
  raster_target_size(width, height);
  // A 1920 by 1080 target gives about 1.78; a height of zero gives 1 instead of a division by
  // zero.
  return height > 0 ? float(width) / float(height) : 1.0f;
}

}  // namespace

void hud_slot_of(const worn_object_record& worn, hud_worn_slot& out) {
  // Cleared before the presence test, so a slot whose object was taken off ends up empty. Disabled
  // parts are still copied, with enabled set to 0.
  out.parts.clear();
  if (!worn.present) return;
  for (const worn_part_record& part : worn.parts) out.parts.push_back(hud_part_of(part));
}

bool wears_screen_parts(const avatar_record& avatar) {
  for (const worn_object_record& worn : avatar.worn) {
    if (!worn.present) continue;
    for (const worn_part_record& part : worn.parts)
      if (part.enabled && part.joint >= avatar_screen_joint) return true;
  }
  return false;
}

void bind_hud_attachments() {
  // Dropping the cached slots clears the made flag, so the next own_avatar call converts afresh.
  own = {};
  hud_source source;
  source.own_avatar = own_avatar;
  source.attachment_id = worn_object_id;
  source.camera = camera_rows;
  source.window_aspect = target_aspect;
  source.own_wears_screen_parts = own_wears_screen_parts;
  set_hud_source(source);
}

}  // namespace tavrin
