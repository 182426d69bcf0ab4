// server/world/attachments.h: the objects an avatar wears, 32 slots per
// avatar, each named by an attachment id (bit 31, the wearer's session id,
// the slot: server/core/attachment_ids.h). A worn object's items run as
// object items of its attachment id; what scripts change on its mesh parts
// is kept in the slot and relayed to the avatars nearby
// (server/world/attachment_changes.h).
//
// A slot is zero at login, in use from the first ATTACH_OBJECT for it
// (also one that puts nothing on), holds one object until the next
// ATTACH_OBJECT for it takes that object off first, and is zeroed again
// when the session leaves.
//
// Threads: the channel-6 thread; the calls take the session lock around
// the records themselves and open their own transactions, so the caller
// holds neither.
#pragma once
#include <cstdint>

namespace tavrin {

// REQUEST_TYPE_ATTACH_OBJECT (60 bytes): {u32 attachment slot, object
// signature (null: take off), u32 notify id, 32-byte name}. -1 when the
// slot is 32 or more; else wear_object and 0.
int32_t treat_request_attach_object(uint8_t channel, uint32_t session, const uint8_t* job);

// Puts `object` (an object container; null: nothing) on in slot k (0..31)
// of the session in `slot`. An object that cannot be read (not stored,
// shorter than its header, more than 32 mesh parts) is refused with a trace
// line, and the slot keeps what it wore. Otherwise what was worn there is
// taken off (its animations and script overrides undone, its items stopped,
// its particle rows deleted, DETACHED queued for its notify object), the
// new object's items start, and, unless the wearer's attachments are
// withheld (ban flag 16) or the wearer is hidden, the nearby sessions get
// NEW_ATTACHMENT.
void wear_object(uint32_t slot, uint32_t k, const uint8_t object[16], uint32_t notify_id,
                 const uint8_t name[32]);

// The script event DETACHED (15) for the scripts of notify_id (none when
// 0): the wearer's account signature and the object's name, widened.
void queue_detached_event(const uint8_t name[32], const uint8_t wearer_signature[16],
                          uint32_t notify_id);

// The session leaves: the personal animation stops quietly, every worn
// object's items stop and its particle rows go, the slots are zeroed and
// the clothes waits are released. Nobody else is told.
void take_off_attachments(uint32_t slot);

// The attachments of subject as a new viewer receives them (part of the
// whole appearance, for a subject that is not hidden), slot by slot:
// NEW_ATTACHMENT (unless withheld by ban flag 16), ATTACHMENT_CHANGE for
// each part that scripts changed, and the attachment animations when on.
// Defined with the part changes (attachment_changes.cpp).
void send_attachment_appearance(uint32_t subject, uint32_t receiver);

}  // namespace tavrin
