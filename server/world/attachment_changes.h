// server/world/attachment_changes.h: what scripts change on the mesh parts
// of a worn object, and the channel-2 events that show worn objects to the
// others: NEW_ATTACHMENT (the object in a slot), ATTACHMENT_CHANGE (one
// changed mesh part), START_STOP_ATTACHMENT_ANIMATION (the four animation
// entries of a slot).
//
// A worn object with a script item has one change entry per mesh part.
// Marking an entry sets its changed and unsent bytes; the script machine
// then writes the new values into it and calls send_attachment_changes,
// which sends every unsent entry to the wearer and its nearby sessions. A
// new viewer gets every entry changed since the object was put on (the
// appearance part, send_attachment_appearance in attachments.h).
//
// Threads: the channel-6 thread. Calls marked "lock held" need the session
// lock held; the others take it themselves and send with it released.
#pragma once
#include <cstdint>

#include "server/world/avatar_appearance.h"

namespace tavrin {

constexpr uint32_t new_attachment_size = 26;

// EVENT_TYPE_NEW_ATTACHMENT {wearer's session id, slot k, object}.
void build_new_attachment(uint8_t event[new_attachment_size], uint16_t wearer, uint32_t k,
                          const uint8_t object[16]);

// Lock held: marks part `part` of the worn object changed and unsent and
// gives its entry, for the caller to write the new values into while it
// holds the lock; nullptr when the slot has no change entries (no script)
// or part is not one of its mesh parts.
attachment_part_change* mark_attachment_part_changed(uint32_t id, int32_t part);

// Sends each unsent entry of the attachment's slot, in part order, to the
// wearer and then its nearby sessions, and clears its unsent byte. Nothing
// when the slot is not in use, has no change entries, or the wearer is
// hidden. The ban flags are not looked at.
void send_attachment_changes(uint32_t id);

// EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION {wearer's session id, slot,
// the slot's four animation entries} to the wearer and then its nearby
// sessions, whether or not an entry changed.
void send_attachment_animations(uint32_t id);

// The 32-byte name in the attachment's slot; zeros when the wearer's
// session is not valid (the hook find_attachment_record of the lag report).
void attachment_name_of_id(uint32_t id, uint8_t out[32]);

}  // namespace tavrin
