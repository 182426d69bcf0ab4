/*
 * Reads and replaces the particle signature in a worn object's part entry. The setter marks the
 * entry and fills it under one hold of the session lock, then lets send_attachment_changes pass it
 * on.
 */
#include "server/world/attachment_particles.h"

#include <cstring>

#include "platform/sync.h"
#include "server/core/attachment_ids.h"
#include "server/core/sessions.h"
#include "server/world/attachment_changes.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

void get_attachment_part_particle(uint32_t id, int32_t mesh_nr, uint8_t signature[16]) {
  // Cleared first, so a part without an entry gives zeros.
  std::memset(signature, 0, 16);
  section_guard guard(session_lock());
  const attachment_slot& a =
      appearance_of(attachment_session_of_id(id)).attachments[attachment_slot_of_id(id)];
  if (mesh_nr < 0 || uint32_t(mesh_nr) >= a.changes.size()) return;
  std::memcpy(signature, a.changes[uint32_t(mesh_nr)].particle, 16);
}

int32_t set_attachment_part_particle(uint32_t id, int32_t mesh_nr, const uint8_t signature[16]) {
  {
    section_guard guard(session_lock());
    attachment_part_change* c = mark_attachment_part_changed(id, mesh_nr);
    if (!c) return -1;
    std::memcpy(c->particle, signature, 16);
  }
  // Outside the block above because this call takes the session lock itself.
  send_attachment_changes(id);
  return 0;
}

}  // namespace tavrin
