// server/core/attachment_ids.h: the ids of objects worn by avatars.
//
// A worn object has no OBJECT4 row; scripts, item rows and particle rows
// name it by its attachment id: bit 31 set, the wearer's 16-bit session id
// (generation + slot) in bits 8..23, the attachment slot (0..31) in the low
// bits. World objects use ids 1..999,999,999, so bit 31 tells the two
// apart.
#pragma once
#include <cstdint>

namespace tavrin {

// Ids with this bit set name an object worn by an avatar; it is also the
// smallest attachment id.
constexpr uint32_t attachment_id_bit = 0x80000000u;

// The id of the object in attachment slot `slot` (0..31) of the session.
inline uint32_t attachment_id(uint16_t session_id, uint32_t slot) {
  return attachment_id_bit | uint32_t(session_id) << 8 | slot;
}
// The wearer's connection slot (0..1023).
inline uint32_t attachment_session_of_id(uint32_t id) {
  return ((id - attachment_id_bit) >> 8) & 1023u;
}
// The attachment slot (0..31).
inline uint32_t attachment_slot_of_id(uint32_t id) { return id & 31u; }

}  // namespace tavrin
