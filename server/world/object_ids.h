// server/world/object_ids.h: the numbers of objects inside their area and
// the server-wide object ids, with the pools of freed ids (ID_INTERVAL2).
//
// A number goes to the lowest tombstone of the area (whose id is freed), or
// one past the highest live number, or 0 in an empty area. An id comes from
// the oldest pool of freed ids once it is 30 days old (or dated after
// today, when the clock went back), else from the counter 1, 2, 3 ... up to
// 999,999,999; a freed id joins today's pool, merged with its neighbours.
//
// Every call runs inside the caller's transaction on the world thread; a
// database failure other than "no record" ends the process.
#pragma once
#include <cstdint>

#include "server/core/attachment_ids.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

constexpr uint32_t last_object_id = 999999999;
// A freed id rests this many days in its pool before it is handed out again.
constexpr uint32_t object_id_rest_days = 30;

// Days since 1 January 1901 of the current UTC date of the server clock.
uint32_t day_number();
// Days since 1 January 2014 of the current UTC date.
uint16_t object_day();

// An OBJECT4 key of index "nr": {x, y, exists, nr, page}, the rest zero.
void object_nr_key(uint8_t row[object_row_size], uint16_t area, uint8_t exists, uint16_t nr,
                   uint8_t page = 0);
// Whether an OBJECT4 row stands in `area` (x in the low byte).
bool row_in_area(const uint8_t row[object_row_size], uint16_t area);

// The number of a new object in `area` (x in the low byte): true and `nr`
// set, or false when the highest live number is 65535 and no tombstone can
// be reused (the area counts as full; nothing was changed). Reusing a
// tombstone deletes it and frees its id.
bool allocate_object_number(uint16_t area, uint16_t& nr);

// A new object id.
uint32_t allocate_object_id();

// Gives `id` back (1..999,999,999, else a program error). An id that lies
// in one of today's intervals already is traced and left as it is.
void free_object_id(uint32_t id);

// Zeroes `record` and makes it page 0 of a new live object at number `nr`
// of the area (x in the low byte), with a new id and fresh fixed and
// position stamps, in that order.
void start_object_record(uint8_t record[object_row_size], uint16_t area, uint16_t nr);

}  // namespace tavrin
