/*
 * Keeps the teleport invites in one deque, shared by all threads under teleport_invite_lock.
 * add_teleport_invite appends an entry with its expiry tick, and take_teleport_invite looks a code
 * up and counts the use. The lifetime is the same for each entry and the tick is read under the
 * lock, so the order of creation is also the order of expiry, and dropping from the head is
 * enough.
 */
#include "server/services/teleport_invites.h"

#include <deque>

#include "platform/clock.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"

namespace tavrin {

namespace {

struct teleport_invite {
  uint32_t code;
  invitation_place place;
  uint32_t uses;
  uint32_t expires;  // tick count
};

critical_section teleport_invite_lock;
std::deque<teleport_invite> teleport_invites;  // guarded by teleport_invite_lock

bool has_expired(const teleport_invite& entry, uint32_t now) {
  return tick_before(entry.expires, now);
}

// Drops the expired entries at the head; the caller holds the lock.
void expire_teleport_invites(uint32_t now) {
  while (!teleport_invites.empty() && has_expired(teleport_invites.front(), now))
    teleport_invites.pop_front();
}

}  // namespace

void add_teleport_invite(uint32_t code, const invitation_place& place) {
  section_guard guard(teleport_invite_lock);
  uint32_t now = server_io().tick_count();
  // The sum may wrap: 4294000000 + 3600000 gives 2632704, so expiry is tested with tick_before and
  // not with a plain comparison.
  teleport_invites.push_back({code, place, 0, now + teleport_invite_lifetime_ms});
  expire_teleport_invites(now);
}

bool take_teleport_invite(uint32_t code, invitation_place& place, uint32_t& uses) {
  section_guard guard(teleport_invite_lock);
  uint32_t now = server_io().tick_count();
  bool found = false;
  for (teleport_invite& entry : teleport_invites) {
    if (entry.code != code || has_expired(entry, now)) continue;
    place = entry.place;
    uses = entry.uses++;
    found = true;
    break;
  }
  // Runs after the loop, because popping inside it would invalidate the iterators of the
  // range-for.
  expire_teleport_invites(now);
  return found;
}

uint32_t count_teleport_invites() {
  section_guard guard(teleport_invite_lock);
  return uint32_t(teleport_invites.size());
}

void clear_teleport_invites() {
  section_guard guard(teleport_invite_lock);
  teleport_invites.clear();
}

}  // namespace tavrin
