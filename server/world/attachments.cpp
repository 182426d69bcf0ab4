#include "server/world/attachments.h"

#include "platform/sync.h"
#include "server/core/sessions.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

// Stand-ins until objects can be worn.
void take_off_attachments(uint32_t slot) {
  section_guard guard(session_lock());
  for (attachment_slot& a : appearance_of(slot).attachments) a = attachment_slot{};
}

void send_attachment_appearance(uint32_t, uint32_t) {}

}  // namespace tavrin
