// server/services/teleport_invites.h: the codes with which a script invites a
// user to arrive beside an avatar.
//
// A script creates a code with the inviter's place; it lives for an hour
// (3,600,000 ms of the tick count). A login whose arrival path is
// "/invite<code>" takes the first live entry of that code and arrives beside
// the inviter; each taking raises the entry's use count. Entries are kept in
// creation order, and both the adding and the taking drop the expired
// entries at the head of the list (stopping at the first live one).
//
// Threads: any; the list has its own lock.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t teleport_invite_lifetime_ms = 3600000;

struct invitation_place {
  uint32_t x = 0, y = 0, z = 0;  // 24.8 place format
  uint16_t heading = 0;
};

// A new code, expiring an hour after now (server_io().tick_count()).
void add_teleport_invite(uint32_t code, const invitation_place& place);

// The first live entry of that code: its place and its use count before
// this taking (true); false when there is none.
bool take_teleport_invite(uint32_t code, invitation_place& place, uint32_t& uses);

// The number of entries kept, expired ones not yet dropped included.
uint32_t count_teleport_invites();

void clear_teleport_invites();

}  // namespace tavrin
