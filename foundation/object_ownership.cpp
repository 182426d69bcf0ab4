/*
 * Rewrites the ownership fields of an object header in place. Each current value is copied to its
 * previous-owner field before being overwritten, so the order of the writes matters.
 */
#include "foundation/object_ownership.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"

namespace tavrin {

namespace {

// The permissions of a new owner, from those the object had.
uint16_t handed_over_permissions(uint16_t old) {
  uint16_t bits = 0;
  // The result starts from zero, so bits not named here are lost: 0x03F0 becomes 0x00F0, without
  // the two senior builder bits.
  if (old & object_next_owner_sell) bits |= object_owner_sell | object_next_owner_sell;
  if (old & object_next_owner_modify) bits |= object_owner_modify | object_next_owner_modify;
  if (old & object_scripts_protected) bits |= object_scripts_protected;
  return bits;
}

}  // namespace

void take_object_ownership(uint8_t* header, const uint8_t own[16], uint16_t today) {
  uint8_t* owner = header + object_header_owner;
  // Returning early keeps the recorded previous owner, the dates and the price when the owner
  // receives the object again.
  if (std::memcmp(owner, own, 16) == 0) return;
  std::memcpy(header + object_header_previous_owner, owner, 16);
  std::memcpy(owner, own, 16);
  put_u16le(header + object_header_previous_owner_day,
            get_u16le(header + object_header_owner_day));
  put_u16le(header + object_header_owner_day, today);
  put_u16le(header + object_header_permissions,
            handed_over_permissions(get_u16le(header + object_header_permissions)));
  put_u32le(header + object_header_price, 0);
}

}  // namespace tavrin
