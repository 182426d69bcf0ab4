// foundation/object_ownership.h: handing an object over to a new owner, as
// its 2640-byte object header (the head of an object container) records it.
// The inventory applies it to every object it receives and the server to an
// object rezzed from an inventory, so both see the same owner, dates and
// permissions.
#pragma once
#include <cstdint>

namespace tavrin {

// Fields of the object header that change hands. They lie inside the
// header's 94-byte attribute block, which starts at object_header_attributes.
constexpr uint32_t object_header_size = 2640;
constexpr uint32_t object_header_attributes = 22;
constexpr uint32_t object_header_previous_owner = 72;  // 16 bytes
constexpr uint32_t object_header_owner = 88;           // 16 bytes
constexpr uint32_t object_header_previous_owner_day = 106;  // u16
constexpr uint32_t object_header_owner_day = 108;           // u16
constexpr uint32_t object_header_permissions = 110;         // u16, object_attribute_bit
constexpr uint32_t object_header_price = 112;               // u32

// Makes `own` the owner of the object whose header is given, on `today`
// (days since 1 January 2014, UTC). Nothing changes when `own` owns it
// already. Otherwise the old owner and its day become the previous ones,
// the price becomes 0, and of the permissions only the next owner's are
// kept, becoming the new owner's: next_owner_sell gives owner_sell and
// next_owner_sell, next_owner_modify gives owner_modify and
// next_owner_modify, and scripts_protected stays.
void take_object_ownership(uint8_t* header, const uint8_t own[16], uint16_t today);

}  // namespace tavrin
