// server/world/script_positions.h: what scripts ask of avatars and chat:
// an avatar's place (its seat resolved when it sits on an object), places
// in 24.8 fixed point, and the LISTEN events of chat lines.
//
// Places in 24.8 fixed point are three u32: the area byte (the signed level
// byte for z) << 24, then millimetres << 8 and 1/256 mm.
//
// The avatar's move record and the cached carrier fields of the relay
// record (relay_records.h) are guarded by the session lock; the carrier's
// object is read inside it. Called on the channel-6 thread inside its
// transaction, whose database lock comes before the session lock (the order
// every thread keeps).
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

// x, y, z in 24.8 fixed point.
using place_24_8 = std::array<uint32_t, 3>;

// The session's avatar place as scripts read it: the first 14 bytes of its
// move record (x, y, z, heading) after refresh_seated_position. Takes the
// session lock.
void get_avatar_position_for_scripts(uint8_t position[14], uint32_t session);

// An avatar seated on an object: its place becomes the seat offsets carried
// by the carrier's mesh part and the cached carrier rotation, added to the
// cached carrier place. Nothing changes when the avatar sits on nothing, the
// carrier is not the cached one, or the carrier or its part is gone (the
// avatar keeps its last place). The caller holds the session lock.
void refresh_seated_position(uint32_t session);

// From an object's millimetres in the stored order (x, z, y), its level and
// its area (x in the low byte).
place_24_8 position_24_8(const uint16_t millimetres[3], int8_t z_level, uint16_t area);

// The script item an event is for.
struct script_key {
  uint32_t object_id = 0;
  uint32_t item = 0;
};

// LISTEN event of the chat relay (event 7, 2066 bytes of data).
constexpr uint32_t script_event_listen = 7;

// Queues an event at the back of one script item's queue when the item is a
// running script whose code handles the event; the item's row is counted
// and written back. Inside the caller's transaction.
void queue_listen_event(const script_key& key, uint32_t event, uint32_t length,
                        const uint8_t* data);

}  // namespace tavrin
