// server/world/attachments.h: the objects an avatar wears, 32 slots per
// avatar, each named by an attachment id (bit 31, the wearer's session id,
// the slot). A worn object's items run as object items of its attachment
// id; what scripts change on its mesh parts is kept in the slot and
// relayed to the avatars nearby.
//
// Threads: the channel-6 thread; the calls take the session lock around
// the records themselves and open their own transactions, so the caller
// holds neither.
#pragma once
#include <cstdint>

namespace tavrin {

// The session leaves: the personal animation stops quietly, every worn
// object's items stop and its particle rows go, the slots are zeroed and
// the clothes waits are released. Nobody else is told.
void take_off_attachments(uint32_t slot);

// The attachments of subject as a new viewer receives them (part of the
// whole appearance): NEW_ATTACHMENT (unless hidden by the ban flags), the
// parts that scripts changed, and the attachment animations.
void send_attachment_appearance(uint32_t subject, uint32_t receiver);

}  // namespace tavrin
