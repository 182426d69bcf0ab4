/*
 * Decides one action from three facts: whether the user is the owner, whether the rank reaches
 * senior builder, and the attribute bits. A locked object refuses move, delete and modify even to
 * its owner, while take, buy and lock ignore that bit.
 */
#include "foundation/object_rights.h"

#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

bool check_object_right(uint32_t action, const uint8_t owner[16], uint16_t attributes, int8_t rank,
                        const uint8_t user[16]) {
  const bool is_owner = std::memcmp(owner, user, 16) == 0;
  const bool senior = rank >= senior_builder_rank;
  const bool locked = (attributes & object_locked) != 0;
  auto has = [attributes](uint16_t bit) { return (attributes & bit) != 0; };
  switch (action) {
    case 0:  // move
      return !locked && (has(object_anyone_move) || is_owner || senior);
    case 1:  // delete
      return !locked && (is_owner || senior);
    case 2:  // modify: the owner too needs owner_modify
      return !locked && has(object_owner_modify) &&
             (is_owner || (senior && has(object_senior_builder_modify)));
    case 3:  // take
      // Attributes 0x03F0 let a senior builder take the object; clearing object_owner_sell leaves
      // that to the owner.
      return is_owner || (senior && has(object_owner_sell) && has(object_senior_builder_take));
    case 4:  // buy
      return is_owner || (has(object_anyone_buy) && has(object_owner_sell));
    case 5:  // lock
      return is_owner || senior;
    default:
      program_error("check_object_right: unknown action");
  }
}

}  // namespace tavrin
