/*
 * Edits the list of animations an avatar plays, in its appearance record and under the session
 * lock. Each call first drops the entries that have ended, so the counts and matches that follow
 * see only what still plays. The entries stay packed at the front of the array in the order they
 * were added.
 */
#include "server/world/script_animations.h"

#include <cstring>

#include "platform/sync.h"
#include "server/core/sessions.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {

bool append_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now) {
  // The header is read before the lock is taken: the read runs its own transaction, and the
  // database lock comes before the session lock.
  return append_played_animation(slot, signature, read_animation_info(signature), source, now);
}

bool append_played_animation(uint32_t slot, const uint8_t signature[16],
                             const animation_info& info, uint32_t source, uint32_t now) {
  section_guard guard(session_lock());
  avatar_appearance_record& r = appearance_of(slot);
  update_animation_slots(r, now);
  // Tested after the ended entries are dropped, so one that just ended makes room; it also keeps
  // the write below inside the array.
  if (r.animation_count >= max_played_animations) return false;
  played_animation& entry = r.animations[r.animation_count++];
  std::memcpy(entry.signature, signature, 16);
  entry.loop = info.loop;
  entry.end_tick = now + info.duration;
  entry.source = source;
  return true;
}

bool remove_played_animation(uint32_t slot, const uint8_t signature[16], uint32_t source,
                             uint32_t now) {
  section_guard guard(session_lock());
  avatar_appearance_record& r = appearance_of(slot);
  update_animation_slots(r, now);
  for (uint32_t i = 0; i < r.animation_count; ++i) {
    const played_animation& a = r.animations[i];
    if (a.source != source || std::memcmp(a.signature, signature, 16) != 0) continue;
    // Closes the gap and keeps the order: with 4 entries and a match at 1, entries 2 and 3 move to
    // 1 and 2, then 3 is cleared.
    for (uint32_t j = i + 1; j < r.animation_count; ++j) r.animations[j - 1] = r.animations[j];
    r.animations[--r.animation_count] = played_animation{};
    return true;
  }
  return false;
}

bool plays_animation(uint32_t slot, const uint8_t signature[16], uint32_t now) {
  section_guard guard(session_lock());
  avatar_appearance_record& r = appearance_of(slot);
  update_animation_slots(r, now);
  for (uint32_t i = 0; i < r.animation_count; ++i)
    if (std::memcmp(r.animations[i].signature, signature, 16) == 0) return true;
  return false;
}

}  // namespace tavrin
