#include "server/world/personal_animation.h"

#include "platform/sync.h"
#include "server/core/sessions.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

// Stand-in until personal animations are played: the record is cleared.
void stop_personal_animation(uint32_t slot, bool) {
  section_guard guard(session_lock());
  appearance_of(slot).personal = personal_animation{};
}

void expire_personal_timers(uint32_t) {}

}  // namespace tavrin
