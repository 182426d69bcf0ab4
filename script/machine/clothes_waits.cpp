#include "script/machine/clothes_waits.h"

#include "platform/sync.h"
#include "server/core/sessions.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

void release_clothes_waits(uint32_t session) {
  section_guard guard(session_lock());
  avatar_appearance_record& record = appearance_of(session);
  record.clothes_ready = 1;
  record.clothes_waiters = 0;
}

}  // namespace tavrin
