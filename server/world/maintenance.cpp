#include "server/world/maintenance.h"

#include <cstring>
#include <limits>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/area_quotas.h"
#include "server/world/area_release.h"
#include "server/world/container_references.h"
#include "server/world/domain_records.h"
#include "server/world/maintenance_accounts.h"

namespace tavrin {

namespace {

constexpr uint32_t five_minute_units_per_day = 288;

// Runs `unit` (true when it did a unit of work) until it finds nothing to
// do: true; false when the slice is over after a unit.
template <class Unit>
bool run_pass(const maintenance_slice& slice, Unit unit) {
  while (unit())
    if (slice.is_over()) return false;
  return true;
}

// The first area of the domain by index "list" (domain, x, y).
bool first_area_of(uint32_t domain_id, uint16_t& area) {
  uint8_t row[area_quota_size] = {};
  put_u32le(row + area_quota_domain_id, domain_id);
  if (!find_row(server_tables[table_area_quotas], row, sizeof row, search_greater_or_equal,
                "list") ||
      get_u32le(row + area_quota_domain_id) != domain_id)
    return false;
  area = make_area(row[area_quota_x], row[area_quota_y]);
  return true;
}

void delete_domain_cheatouts(uint32_t domain_id) {
  const table_handle table = server_tables[table_cheatout];
  for (;;) {
    uint8_t row[cheatout_row_size] = {};
    put_u32le(row + cheatout_domain_id, domain_id);
    put_i64le(row + cheatout_stamp, std::numeric_limits<int64_t>::min());
    if (!find_row(table, row, sizeof row, search_greater_or_equal, "domain") ||
        get_u32le(row + cheatout_domain_id) != domain_id)
      return;
    delete_row(table, row, sizeof row, "domain");
  }
}

// Pass 1: the domain whose rent ended first, when it has ended.
bool expire_next_domain(uint32_t now) {
  uint8_t row[domain_row_size] = {};
  if (!find_row(server_tables[table_domain5], row, sizeof row, search_first, "rent") ||
      get_u32le(row + domain_rent) >= now)
    return false;
  expire_domain(get_u32le(row + domain_row_id));
  return true;
}

// Pass 4: cheat-out records stamped 30 days ago or earlier.
void drop_old_cheatouts() {
  const int64_t limit = int64_t(current_utc_filetime()) - cheatout_lifetime;
  const table_handle table = server_tables[table_cheatout];
  uint8_t row[cheatout_row_size];
  while (find_row(table, row, sizeof row, search_first, "dtf") &&
         get_i64le(row + cheatout_stamp) <= limit)
    delete_row(table, row, sizeof row, "dtf");
}

}  // namespace

maintenance_slice::maintenance_slice()
    : end_(server_io().tick_count() + maintenance_slice_ms) {}

bool maintenance_slice::is_over() const {
  return int32_t(server_io().tick_count() - end_) > 0;
}

void expire_domain(uint32_t domain_id) {
  uint16_t area = 0;
  if (!first_area_of(domain_id, area)) {
    write_trace("warning: periodic_cleanup_server() : domain %u has no land\n", domain_id);
    domain_lost_area(0, domain_id);
  }
  while (first_area_of(domain_id, area)) free_area(area);
  delete_domain_cheatouts(domain_id);
}

bool periodic_cleanup_server() {
  const maintenance_slice slice;
  const uint32_t now = get_server_time(five_minute_units_per_day);
  if (!run_pass(slice, [&] { return expire_next_domain(now); })) return false;
  const uint32_t today = get_server_time(1);
  if (!run_pass(slice, [&] { return delete_next_unused_account(today); })) return false;
  // The deletion step says itself whether the next container is due.
  while (delete_next_unreferenced_container())
    if (slice.is_over()) return false;
  drop_old_cheatouts();
  return true;
}

}  // namespace tavrin
