/*
 * Keeps one appearance record per slot in a static array. The reset and webcam calls lock around a
 * single access, while appearance_of hands out a bare reference that is good only while its caller
 * keeps the lock.
 */
#include "server/world/avatar_appearance.h"

#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"

namespace tavrin {

static avatar_appearance_record records[session_count];  // guarded by session_lock()

avatar_appearance_record& appearance_of(uint32_t slot) { return records[slot]; }

void reset_avatar_appearance_record(uint32_t slot, uint8_t) {
  section_guard guard(session_lock());
  // Assigning a whole fresh record also empties the changes vector of each attachment.
  records[slot] = avatar_appearance_record{};
}

void set_webcam_appearance(uint32_t slot, bool on) {
  section_guard guard(session_lock());
  records[slot].webcam_on = on ? 1 : 0;
  records[slot].webcam_announced = 1;
}

bool is_webcam_on(uint32_t slot) {
  section_guard guard(session_lock());
  return records[slot].webcam_on != 0;
}

}  // namespace tavrin
