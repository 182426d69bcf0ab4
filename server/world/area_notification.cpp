/*
 * Builds the short information of an area for one session and answers a session's request for it.
 * The handler copies the two coordinate bytes into the event, lets get_area_notification_info
 * write the rest in place, and puts the event on the channel passed in. It opens the transaction
 * before the lookup, which reads the database and opens none itself.
 */
#include "server/world/area_notification.h"

#include "foundation/bytes.h"
#include "protocol/jobs_areas.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/world/area_quotas.h"
#include "server/world/territory_map.h"
#include "transport/job_types.h"

namespace tavrin {

void get_area_notification_info(uint32_t session, uint16_t area,
                                uint8_t out[area_short_info_size]) {
  uint8_t row[area_quota_size];
  bool found = read_area_row(area, row);
  uint32_t domain_id = found ? get_u32le(row + area_quota_domain_id) : 0;
  // The two values differ only when no domain rents the area: domain 7 gives 7 and 7, domain 0
  // gives 0 and the territory resolved for this session.
  uint32_t territory = domain_id != 0 ? domain_id : territory_domain_for_session(session, area);
  put_u32le(out + area_short_info::domain_id, domain_id);
  put_u32le(out + area_short_info::territory, territory);
  out[area_short_info::kind] = found ? row[area_quota_kind] : 0;
}

int32_t treat_request_area_short_info_changed(uint8_t channel, uint32_t session,
                                              const uint8_t* job) {
  using event_layout = event_area_short_info_changed;
  const uint32_t area = request_area_short_info_changed::area;
  uint8_t event[event_layout::size];
  put_u32le(event, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  event[event_layout::area] = job[area];
  event[event_layout::area + 1] = job[area + 1];
  server_transaction transaction;
  get_area_notification_info(session, make_area(job[area], job[area + 1]),
                             event + event_layout::short_info);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
  return 0;
}

}  // namespace tavrin
