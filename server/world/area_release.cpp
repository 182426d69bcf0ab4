#include "server/world/area_release.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "protocol/jobs_areas.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/domain_notices.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_listeners.h"
#include "server/world/area_quotas.h"
#include "server/world/domain_records.h"
#include "server/world/object_destruction.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// The first live page 0 of the area by index "nr" (x, y, exists, nr, page):
// false when the area has no live object left.
bool first_live_object(uint16_t area, uint8_t row[object_row_size]) {
  std::memset(row, 0, object_row_size);
  row[object_x] = area_x(area);
  row[object_y] = area_y(area);
  row[object_exists] = 1;
  return find_row(server_tables[table_object4], row, object_row_size, search_greater_or_equal,
                  "nr") &&
         row[object_x] == area_x(area) && row[object_y] == area_y(area) &&
         row[object_exists] != 0;
}

// Each destroyed object leaves a tombstone (exists 0), so the next search
// from the start of the area's live rows finds the next object.
void destroy_area_objects(uint16_t area) {
  const time_stamp stamp = new_time_stamp();
  uint8_t row[object_row_size];
  while (first_live_object(area, row)) destroy_object_contents(stamp, row);
}

void send_all_objects_deleted(uint16_t area) {
  uint8_t event[delete_all_objects_event_size];
  put_u32le(event, EVENT_TYPE_DELETE_OBJECTS);
  uint8_t* run = event + event_delete_objects::head_size;
  event[event_delete_objects::area] = area_x(area);
  event[event_delete_objects::area + 1] = area_y(area);
  put_u16le(run + deleted_run::first, 0);
  put_u16le(run + deleted_run::count, 0xFFFF);
  send_to_area_listeners(6, area, sizeof event, event);
}

// Empties the area's row: the domain it had.
uint32_t empty_area_row(uint16_t area) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area, row)) program_error("free_area: the area has no row");
  const uint32_t domain_id = get_u32le(row + area_quota_domain_id);
  if (domain_id == 0) program_error("free_area: the area is not rented");
  put_u32le(row + area_quota_domain_id, 0);
  put_u32le(row + area_quota_weight_used, 0);
  put_u32le(row + area_quota_traffic, 0);
  put_u32le(row + area_quota_traffic_stamp, 0);
  put_u32le(row + area_quota_weight_limit, 0);
  update_row(server_tables[table_area_quotas], row, sizeof row, "area");
  return domain_id;
}

}  // namespace

void free_area(uint16_t area) {
  destroy_area_objects(area);
  send_all_objects_deleted(area);
  const uint32_t domain_id = empty_area_row(area);
  change_area_owner_and_notify(area, 0);
  domain_lost_area(area, domain_id);
}

}  // namespace tavrin
