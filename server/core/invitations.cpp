/*
 * Keeps numbered invitations in a locked queue with deadlines, handing out a copy of the place and
 * counting each successful take. A taken invitation stays in the list for further use.
 */
#include "server/core/invitations.h"

#include <deque>

#include "platform/clock.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"

namespace tavrin {

namespace {

struct invitation {
  uint32_t number;
  invitation_place place;
  uint32_t uses;
  uint32_t deadline;
};

critical_section invitation_lock;
std::deque<invitation> invitation_list;  // guarded by invitation_lock

bool expired(const invitation& entry, uint32_t now) { return !tick_before(now, entry.deadline); }

}  // namespace

void add_invitation(uint32_t number, const invitation_place& place, uint32_t deadline) {
  section_guard guard(invitation_lock);
  invitation_list.push_back({number, place, 0, deadline});
}

bool take_invitation(uint32_t number, invitation_place& place, uint32_t& uses) {
  section_guard guard(invitation_lock);
  uint32_t now = server_io().tick_count();
  bool found = false;
  for (invitation& entry : invitation_list) {
    if (entry.number != number || expired(entry, now)) continue;
    place = entry.place;
    // The caller gets the count before this take: 0 the first time, 1 the second.
    uses = entry.uses++;
    found = true;
    break;
  }
  // Only expired entries at the front are removed; one behind a live entry stays, but the search
  // above skips it.
  while (!invitation_list.empty() && expired(invitation_list.front(), now))
    invitation_list.pop_front();
  return found;
}

void clear_invitations() {
  section_guard guard(invitation_lock);
  invitation_list.clear();
}

}  // namespace tavrin
