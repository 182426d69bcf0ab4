/*
 * Reads, walks and rewrites the per-area rows that hold domain, kind and weight. read_area_row
 * clears the buffer before its search, so an absent row reads as kind 0, domain 0 and weight 0,
 * and the weight rule needs no separate case for it. allocate_quota_in_area applies a change to
 * the row and lets write_back choose between insert, update and delete.
 */
#include "server/world/area_quotas.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_quotas.h"

namespace tavrin {

namespace {

table_handle quotas() { return server_tables[table_area_quotas]; }

[[noreturn]] void write_failed(int32_t rc) {
  write_trace("error: allocate_quota_in_area() : db_update/db_insert/db_delete() returned %d\n", rc);
  program_error("allocate_quota_in_area: the area row could not be written");
}

void write_back(const uint8_t* row, bool is_new) {
  table_handle table = quotas();
  int32_t rc;
  if (is_new) {
    rc = db_insert(table, row, area_quota_size);
    if (rc != 0) write_failed(rc);
    return;
  }
  // An existing row left without domain, weight and kind is deleted, since an absent row reads as
  // the same three zeros.
  bool unused = get_u32le(row + area_quota_domain_id) == 0 &&
                get_u32le(row + area_quota_weight_used) == 0 && row[area_quota_kind] == 0;
  if (unused) {
    rc = db_delete(table, row, area_quota_size, "area");
    if (rc != 0) write_failed(rc);
  } else {
    rc = db_update(table, row, area_quota_size, "area");
    if (rc != 0) write_failed(rc);
  }
}

}  // namespace

bool read_area_row(uint16_t area, uint8_t* row) {
  std::memset(row, 0, area_quota_size);
  row[area_quota_x] = area_x(area);
  row[area_quota_y] = area_y(area);
  return find_row(quotas(), row, area_quota_size, search_equal, "area");
}

void for_each_area_row(const std::function<void(const uint8_t* row)>& visit) {
  uint8_t row[area_quota_size] = {};
  uint16_t mode = search_first;
  while (find_row(quotas(), row, sizeof row, mode, "area")) {
    visit(row);
    // The buffer doubles as the cursor: the next search goes on from the x and y of the row last
    // found.
    mode = search_greater;
  }
}

bool check_area_weight_room(uint32_t weight, uint16_t area) {
  uint8_t row[area_quota_size];
  read_area_row(area, row);
  // In kind 0 with 8500 used, a weight of 500 just fits (9000 against 8000 + 1000) and 501 does
  // not. The 64-bit sums below cannot overflow.
  const uint32_t limit =
      row[area_quota_kind] == 0 ? sea_weight_limit : get_u32le(row + area_quota_weight_limit);
  return uint64_t(get_u32le(row + area_quota_weight_used)) + weight <=
         uint64_t(limit) + weight_tolerance;
}

int32_t allocate_quota_in_area(uint16_t area, int32_t change) {
  uint8_t row[area_quota_size];
  bool is_new = !read_area_row(area, row);
  if (row[area_quota_kind] == 0) put_u32le(row + area_quota_weight_limit, sea_weight_limit);
  uint32_t used = get_u32le(row + area_quota_weight_used);
  if (change >= 0) {
    used += uint32_t(change) & 0xFFFF;
    if (get_u32le(row + area_quota_weight_limit) + weight_tolerance < used) return -1;
  } else if (int64_t(used) + change >= 0) {
    used = uint32_t(int64_t(used) + change) & 0xFFFF;
  } else {
    write_trace("warning: area %u,%u has negative quota\n", uint32_t(area_x(area)),
                uint32_t(area_y(area)));
    used = 0;
  }
  put_u32le(row + area_quota_weight_used, used);
  write_back(row, is_new);
  return 0;
}

uint32_t find_area_quota(uint16_t area) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area, row)) return 0;
  return get_u32le(row + area_quota_domain_id);
}

area_record get_area_record(uint16_t area) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area, row)) return {};
  return {get_u32le(row + area_quota_domain_id), row[area_quota_kind]};
}

int32_t area_local_time(uint8_t x) {
  // A column is 86400 / 256 = 337.5 seconds wide. Column 0 gives 3375, column 118 reaches 43200
  // and becomes -43200, and column 255 gives 89437, then 3037.
  int32_t t = ((int32_t(x) + 10) * 86400) >> 8;
  while (t >= 43200) t -= 86400;
  return t;
}

}  // namespace tavrin
