// server/world/object_rezzing.h: a new object built from the content of an
// object container (its attribute block, compact mesh parts and items), as
// a user rezzes an object kept in the inventory or a script rezzes one.
//
// REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER (channel 6):
//   0 u32 type, 4 area x, 5 area y, 6 u16 x mm, 8 u16 height mm, 10 u16 y mm,
//   12 rotation (8), 20 i8 level, 21 the 2640-byte object header:
//   37 move settings (6), 43 attribute block (94), 164 u8 mesh part count,
//   165 32 compact mesh parts of 78 bytes, 2661 u32 item count, 2665 the
//   80-byte item entries. Its size is exactly 2665 + 80 x item count.
//
// Compact mesh part: 0 position and rotation (14), 14 15 bytes kept, 29 not
// read, 30 options (32), 62 mesh signature (16).
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"
#include "server/world/seat_positions.h"

namespace tavrin {

constexpr uint32_t rezz_request_fixed_size = 2665;
constexpr uint32_t rezz_item_entry_size = 80;
constexpr uint32_t rezz_item_limit = 9000;

// Activity bit of a rezzed object.
constexpr uint32_t activity_object_rezzed = 1u << 19;

// Results of rezz_object.
constexpr int32_t rezz_no_rank = -1;          // the user has no rank in the area's domain
constexpr int32_t rezz_quota_full = -2;       // the area's quota (or its numbers) is full
constexpr int32_t rezz_content_missing = -3;  // a mesh or item content is not stored
constexpr int32_t rezz_duplicate_item = -4;   // two items share a number or a name

// Validates the request (size, part and item counts, unique items): -1
// disconnects a bad one before any of its bytes is used. Otherwise builds
// the object in one transaction, the requester owning it, and announces
// it to the area's listeners; refusals answer EVENT_TYPE_OBJECT_ERROR
// naming REQUEST_TYPE_CREATE_OBJECT: 3 the area is not listened to or its
// domain blocked, 2 no rank in the domain, 1 the quota is full, 6 a mesh or
// item content is not stored. Observers and builders banned from objects
// are ignored.
int32_t treat_request_rezz_object_from_container(uint8_t channel, uint32_t session,
                                                 uint32_t size, const uint8_t* job);

// Builds the object at `position` from `attributes` (94-byte attribute
// block), `move_settings` (6), `rotation` (8), `part_count` compact mesh
// parts and `item_count` item entries, in the caller's transaction and job
// batch (channel 6); the weight is that of the stored meshes and items.
// 0 and `id` set, or one of the results above: the caller then cancels
// its transaction. Scripts pass the rezzing object as `parent_id`.
int32_t rezz_object(uint32_t& id, uint32_t parent_id, const uint8_t* items, uint32_t item_count,
                    const uint8_t* mesh_parts, uint32_t part_count, const uint8_t attributes[94],
                    const uint8_t move_settings[6], const uint8_t rotation[8],
                    const absolute_object_position& position, const uint8_t user[16]);

// Whether item entries repeat a number or a name.
bool items_repeat(const uint8_t* items, uint32_t item_count);

// A 160-byte mesh part from a compact one, its changed fields stamped
// `stamp`.
void expand_compact_mesh_part(uint8_t part[object_part_size], const uint8_t* compact,
                              int64_t stamp);

}  // namespace tavrin
