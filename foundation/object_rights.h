// foundation/object_rights.h: who may move, delete, modify, take, buy or
// lock an object, from the object's owner and attribute bits and the user's
// rank in the domain of the object's area. The server decides requests with
// it and the client shows or hides its editor's controls with the same rule.
#pragma once
#include <cstdint>

namespace tavrin {

// Bits of an object's attribute word.
enum object_attribute_bit : uint16_t {
  object_locked = 0x0001,
  object_anyone_move = 0x0002,
  object_anyone_buy = 0x0004,
  object_distribute_money = 0x0008,
  object_owner_sell = 0x0010,
  object_owner_modify = 0x0020,
  object_next_owner_sell = 0x0040,
  object_next_owner_modify = 0x0080,
  object_senior_builder_take = 0x0100,
  object_senior_builder_modify = 0x0200,
  object_scripts_protected = 0x0400,
};

// The attribute word of a newly created object.
constexpr uint16_t new_object_attributes = 0x03F0;

// The lowest domain rank of a senior builder.
constexpr int8_t senior_builder_rank = 4;

enum class object_action : uint8_t { move = 0, remove = 1, modify = 2, take = 3, buy = 4, lock = 5 };

// Whether `user` may do `action` (0..5; any other value is a program error)
// to an object of `owner` (both 16-byte signatures) with `attributes`, the
// user having `rank` in the domain of the object's area.
bool check_object_right(uint32_t action, const uint8_t owner[16], uint16_t attributes, int8_t rank,
                        const uint8_t user[16]);
inline bool check_object_right(object_action action, const uint8_t owner[16], uint16_t attributes,
                               int8_t rank, const uint8_t user[16]) {
  return check_object_right(uint32_t(action), owner, attributes, rank, user);
}

// target with the bits of `mask` taken from source.
inline uint16_t copy_attribute_bits(uint16_t target, uint16_t source, uint16_t mask) {
  return uint16_t((target & ~mask) | (source & mask));
}

}  // namespace tavrin
