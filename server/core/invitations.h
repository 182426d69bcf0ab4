// server/core/invitations.h: invitations to arrive beside an avatar.
//
// A script creates an invitation (a number, the inviter's place and a
// deadline); a login whose arrival path is "/invite<number>" takes it and
// arrives beside the inviter. Entries are kept in creation order; each
// taking raises the entry's use count, and expired entries at the head of
// the list are dropped after each taking.
//
// Threads: any; the list has its own lock.
#pragma once
#include <cstdint>

namespace tavrin {

struct invitation_place {
  uint32_t x = 0, y = 0, z = 0;  // 24.8 place format
  uint16_t heading = 0;
};

// deadline: a millisecond tick count (server_io().tick_count()).
void add_invitation(uint32_t number, const invitation_place& place, uint32_t deadline);

// The first live entry of that number: its place and its use count before
// this taking (true); false when there is none.
bool take_invitation(uint32_t number, invitation_place& place, uint32_t& uses);

void clear_invitations();

}  // namespace tavrin
