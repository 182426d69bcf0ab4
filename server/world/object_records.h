// server/world/object_records.h: the small lookups that the object
// handlers share: the area of an object record, the user's rank in the
// domain of an area, the administrator block of that domain, the
// move/delete/modify rights of a session on an object, and the object's
// weight in its area's quota.
//
// Every call runs inside the caller's transaction on the world thread; a
// database failure other than "no record" ends the process.
#pragma once
#include <cstdint>
#include <functional>

#include "server/core/tables/layout_object4.h"

namespace tavrin {

// The area (x in the low byte) of an OBJECT4 row.
uint16_t object_area(const uint8_t record[object_row_size]);

// The rank of `signature` in the domain that rents the area; 0 when the
// area is free or the user no member.
int8_t rank_in_area_domain(uint16_t area, const uint8_t signature[16]);
// The same for the user of the session slot.
int8_t session_rank_in_area(uint16_t area, uint32_t session);

// Whether the domain that rents the area is blocked by an administrator.
bool is_area_domain_blocked(uint16_t area);

// The object rights of the session's user on an object record.
bool may_move_object(const uint8_t record[object_row_size], uint32_t session);
bool may_delete_object(const uint8_t record[object_row_size], uint32_t session);
bool may_modify_object(const uint8_t record[object_row_size], uint32_t session);

// Adds (add) or takes (not add) the record's weight to or from its area's
// quota: 0, or -1 when adding would pass the area's ceiling (nothing written).
int32_t adjust_area_quota(bool add, const uint8_t record[object_row_size]);

// Hands each OBJECT_ITEM2 row of the object to `visit`, in the order of
// `index` ("key1": by number, "key2": by name), until `visit` gives false.
void for_each_object_item(uint32_t object_id, const char* index,
                          const std::function<bool(const uint8_t* row)>& visit);

}  // namespace tavrin
