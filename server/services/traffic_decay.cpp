/*
 * Brings traffic values forward in time and writes the results back to rows. decay_traffic holds
 * the formula; count_visit adds one visit on top of it, and count_area_traffic applies that to an
 * area's quota row and then to the row of the domain that owns the area. A stored value means
 * something only together with its stamp, so code that writes one must write the other.
 */
#include "server/services/traffic_decay.h"

#include <cmath>
#include <cstring>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/domain_directory.h"

namespace tavrin {

float decay_traffic(float value, uint32_t stamp, uint32_t now) {
  // The signed difference lets a stamp later than now give a negative elapsed time, which raises
  // the value, instead of wrapping to a huge one.
  double elapsed = double(int64_t(now) - int64_t(stamp));
  return float(double(value) * std::pow(0.5, elapsed / 288.0));
}

static void count_visit(uint8_t* row, uint32_t traffic_offset, uint32_t stamp_offset,
                        uint32_t period) {
  // The old value is decayed first: 10 stamped 288 units ago becomes 5, and the visit makes it 6.
  float v = decay_traffic(get_f32le(row + traffic_offset), get_u32le(row + stamp_offset), period);
  put_f32le(row + traffic_offset, v + 1.0f);
  put_u32le(row + stamp_offset, period);
}

void count_area_traffic(uint32_t period, uint16_t area) {
  uint8_t quota[area_quota_size] = {};
  quota[area_quota_x] = uint8_t(area & 0xFF);
  quota[area_quota_y] = uint8_t(area >> 8);
  table_handle quotas = server_tables[table_area_quotas];
  if (!find_row(quotas, quota, sizeof quota, search_equal, "area")) return;
  count_visit(quota, area_quota_traffic, area_quota_traffic_stamp, period);
  update_row(quotas, quota, sizeof quota, "area");
  uint32_t domain_id = get_u32le(quota + area_quota_domain_id);
  if (domain_id == 0) return;
  uint8_t domain[domain_row_size] = {};
  put_u32le(domain, domain_id);
  table_handle domains = server_tables[table_domain5];
  if (!find_row(domains, domain, sizeof domain, search_equal, "primary"))
    program_error("count_area_traffic: the domain of an owned area is missing");
  count_visit(domain, domain_traffic, domain_traffic_stamp, period);
  update_row(domains, domain, sizeof domain, "primary");
  // Hands over the row with its new traffic, so it has to follow count_visit.
  reposition_own_domain(domain);
}

float domain_traffic_now(const uint8_t* domain_row) {
  return decay_traffic(get_f32le(domain_row + domain_traffic),
                       get_u32le(domain_row + domain_traffic_stamp), get_server_time(288));
}

void decay_daily_mean(uint8_t* row) {
  uint32_t now = five_minute_stamp(current_utc_filetime());
  // The mean must be decayed before the stamp is overwritten, as the old stamp gives the elapsed
  // time.
  put_f32le(row + server_url_daily_mean, decay_traffic(get_f32le(row + server_url_daily_mean),
                                                     get_u32le(row + server_url_info_time), now));
  put_u32le(row + server_url_info_time, now);
}

}  // namespace tavrin
