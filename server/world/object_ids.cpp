/*
 * Hands out object numbers, which are unique within an area, and object ids, which are unique in
 * the whole table. Freed ids are kept as intervals in one pool per day and are reused oldest
 * first, after a rest; until then new ids come from a counter stored in the same table. A deleted
 * object's id is freed only when allocate_object_number takes over its tombstone, so number and id
 * are recycled together. Each operation reads and rewrites several rows and relies on nobody else
 * changing them meanwhile.
 */
#include "server/world/object_ids.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_id_interval2.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

table_handle intervals() { return server_tables[table_id_interval2]; }
table_handle objects() { return server_tables[table_object4]; }

// Holds the ids a to b, both included, freed on day `pool`. The row with pool 0 and b 0 is the
// counter instead, and its a is the last new id given out. The key is (pool, b), so a can be
// updated in place, but a new b needs a delete and an insert.
struct interval {
  uint32_t pool = 0, a = 0, b = 0;
};

void store(const interval& v, uint8_t row[id_interval_row_size]) {
  put_u32le(row + id_interval_pool, v.pool);
  put_u32le(row + id_interval_a, v.a);
  put_u32le(row + id_interval_b, v.b);
}

interval load(const uint8_t row[id_interval_row_size]) {
  return {get_u32le(row + id_interval_pool), get_u32le(row + id_interval_a),
          get_u32le(row + id_interval_b)};
}

// The interval found from the key (pool, b) with `mode`, if any.
bool find_interval(uint32_t pool, uint32_t b, uint16_t mode, interval& out) {
  uint8_t row[id_interval_row_size];
  store({pool, 0, b}, row);
  if (!find_row(intervals(), row, sizeof row, mode, "PRIMARY")) return false;
  out = load(row);
  return true;
}

void insert_interval(const interval& v) {
  uint8_t row[id_interval_row_size];
  store(v, row);
  insert_row(intervals(), row, sizeof row);
}

void update_interval(const interval& v) {
  uint8_t row[id_interval_row_size];
  store(v, row);
  update_row(intervals(), row, sizeof row, "PRIMARY");
}

void delete_interval(const interval& v) {
  uint8_t row[id_interval_row_size];
  store(v, row);
  delete_row(intervals(), row, sizeof row, "PRIMARY");
}

// The oldest pool's interval with the lowest b (the counter row sorts first).
bool first_freed_interval(interval& out) { return find_interval(0, 0, search_greater, out); }

// Takes the lowest id, which changes only a and leaves the key alone: 5 to 8 gives 5 and becomes 6
// to 8, while 8 to 8 gives 8 and is deleted.
uint32_t take_from(interval v) {
  uint32_t id = v.a;
  if (v.a == v.b) {
    delete_interval(v);
  } else {
    v.a += 1;
    update_interval(v);
  }
  return id;
}

// The signed 64-bit subtraction cannot wrap for a small `today`. A pool dated after today, as when
// the clock was set back, counts as rested.
bool rested_enough(uint32_t pool, uint32_t today) {
  return int64_t(pool) <= int64_t(today) - object_id_rest_days || pool > today;
}


}  // namespace

void object_nr_key(uint8_t row[object_row_size], uint16_t area, uint8_t exists, uint16_t nr,
                   uint8_t page) {
  std::memset(row, 0, object_row_size);
  row[object_x] = area_x(area);
  row[object_y] = area_y(area);
  row[object_exists] = exists;
  put_u16le(row + object_nr, nr);
  row[object_page_number] = page;
}

// Needed after each range search, which runs on into a neighbouring area when this one has no
// matching row.
bool row_in_area(const uint8_t row[object_row_size], uint16_t area) {
  return row[object_x] == area_x(area) && row[object_y] == area_y(area);
}

uint32_t day_number() {
  calendar_time now = filetime_to_calendar(current_utc_filetime());
  return calendar_day_number(uint32_t(now.year), uint32_t(now.month), uint32_t(now.day));
}

uint16_t object_day() { return uint16_t(day_number() - calendar_day_number(2014, 1, 1)); }

bool allocate_object_number(uint16_t area, uint16_t& nr) {
  uint8_t row[object_row_size];
  // Tombstones sort before live objects, so the lowest key of the area finds the one with the
  // lowest number.
  object_nr_key(row, area, 0, 0);
  if (find_row(objects(), row, sizeof row, search_greater_or_equal, "nr") && row_in_area(row, area) &&
      row[object_exists] == 0) {
    free_object_id(get_u32le(row + object_row_id));
    delete_row(objects(), row, sizeof row, "nr");
    nr = get_u16le(row + object_nr);
    return true;
  }
  // Without a tombstone the number after the highest live one is used: 41 gives 42. At 0xFFFF the
  // area is full, and an area without objects starts at 0.
  object_nr_key(row, area, 1, 0xFFFF);
  if (find_row(objects(), row, sizeof row, search_less_or_equal, "nr") && row_in_area(row, area) &&
      row[object_exists] == 1) {
    uint16_t highest = get_u16le(row + object_nr);
    if (highest == 0xFFFF) return false;
    nr = uint16_t(highest + 1);
    return true;
  }
  nr = 0;
  return true;
}

uint32_t allocate_object_id() {
  uint32_t today = day_number();
  interval freed;
  bool have_freed = first_freed_interval(freed);
  if (have_freed && rested_enough(freed.pool, today)) return take_from(freed);
  interval counter;
  if (!find_interval(0, 0, search_equal, counter)) {
    // The counter starts with 1 already given out, so 0 is never an id.
    insert_interval({0, 1, 0});
    return 1;
  }
  // Fresh ids come before freed ones that have not rested; those are taken only when the counter
  // has reached its end.
  if (counter.a < last_object_id) {
    counter.a += 1;
    update_interval(counter);
    return counter.a;
  }
  if (!have_freed) program_error("allocate_object_id: every object id is in use");
  return take_from(freed);
}

// Adds the id to today's pool and joins it to its neighbours. The search starts at b = id - 1 to
// catch an interval ending just below. Freeing 7 turns 8 to 9 into 7 to 9, and 3 to 6 into 3 to 7.
// With 12 to 14 as the next interval it becomes an interval of its own, and with 5 to 8 it was
// already free.
void free_object_id(uint32_t id) {
  if (id == 0 || id > last_object_id) program_error("free_object_id: id out of range");
  uint32_t today = day_number();
  interval found;
  if (!find_interval(today, id - 1, search_greater_or_equal, found) || found.pool != today) {
    insert_interval({today, id, id});
    return;
  }
  if (id + 1 == found.a) {
    found.a -= 1;
    update_interval(found);
  } else if (id - 1 == found.b) {
    delete_interval(found);
    interval next;
    // The id may close the gap between two intervals: freeing 7 between 3 to 6 and 8 to 9 leaves
    // only 3 to 9, stored under the upper one's key.
    if (find_interval(today, found.b, search_greater, next) && next.pool == today &&
        next.a == id + 1) {
      next.a = found.a;
      update_interval(next);
    } else {
      insert_interval({today, found.a, id});
    }
  } else if (found.a - 1 > id) {
    insert_interval({today, id, id});
  } else {
    write_trace("error: free_object_id(%u) : was already freed\n", id);
  }
}

// Takes a new id on each call, so call it once for each object that is really created.
void start_object_record(uint8_t record[object_row_size], uint16_t area, uint16_t nr) {
  std::memset(record, 0, object_row_size);
  record[object_x] = area_x(area);
  record[object_y] = area_y(area);
  record[object_exists] = 1;
  put_u16le(record + object_nr, nr);
  put_u32le(record + object_row_id, allocate_object_id());
  put_i64le(record + object_fixed_stamp, new_time_stamp());
  put_i64le(record + object_position_stamp, new_time_stamp());
}

}  // namespace tavrin
