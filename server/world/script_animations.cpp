#include "server/world/script_animations.h"

#include <cstring>

#include "platform/sync.h"
#include "server/core/sessions.h"
#include "server/world/animation_slots.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

bool append_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now) {
  const animation_info info = read_animation_info(signature);
  section_guard guard(session_lock());
  avatar_appearance_record& r = appearance_of(slot);
  update_animation_slots(r, now);
  if (r.animation_count >= max_played_animations) return false;
  played_animation& entry = r.animations[r.animation_count++];
  std::memcpy(entry.signature, signature, 16);
  entry.loop = info.loop;
  entry.end_tick = now + info.duration;
  entry.source = source;
  return true;
}

}  // namespace tavrin
