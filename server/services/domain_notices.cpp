/*
 * Builds and sends what sessions are told about areas and domains, and works out how long a
 * domain's owners have been away. Area information is read in a transaction of its own and sent to
 * one session. Change notices instead walk a listener table in key order and queue one job per
 * listening session on channel 6. A change of area owner goes through the world's grid first,
 * since the grid decides which further areas need a notice. Session numbers double as connection
 * numbers throughout.
 */
#include "server/services/domain_notices.h"

#include <algorithm>
#include <cstring>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_areas.h"
#include "protocol/jobs_domain_owners.h"
#include "protocol/jobs_land.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_domain_notif.h"
#include "server/core/tables/layout_members2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr int8_t owner_rank = 6;

// Expects a zeroed job: an area without a quota row returns early with only type and area set, and
// a free area keeps zeros for domain id, name and rent.
void fill_area_info(uint16_t area, uint8_t job[area_info_size]) {
  using info = event_get_area_info;
  put_u32le(job, EVENT_TYPE_GET_AREA_INFO);
  put_u16le(job + info::area, area);
  uint8_t quota[area_quota_size] = {};
  quota[area_quota_x] = uint8_t(area & 0xFF);
  quota[area_quota_y] = uint8_t(area >> 8);
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"))
    return;
  uint32_t now = get_server_time(288);
  uint32_t domain_id = get_u32le(quota + area_quota_domain_id);
  if (domain_id != 0) {
    uint8_t domain[domain_row_size] = {};
    put_u32le(domain, domain_id);
    if (!find_row(server_tables[table_domain5], domain, sizeof domain, search_equal, "primary"))
      program_error("send_area_info: the domain of an owned area is missing");
    put_u32le(job + info::domain_id, domain_id);
    std::memcpy(job + info::domain_name, domain + domain_name, 64);
    uint32_t paid_until = get_u32le(domain + domain_rent);
    // Both values are unsigned, so a lapsed date must be caught before subtracting: paid until
    // 1000 at time 1300 gives 0, not a huge remainder.
    put_u32le(job + info::rent_left, paid_until > now ? paid_until - now : 0);
  }
  put_u32le(job + info::weight_used, get_u32le(quota + area_quota_weight_used));
  put_u32le(job + info::weight_ceiling, get_u32le(quota + area_quota_weight_limit) + 1000);
  job[info::kind] = quota[area_quota_kind];
  job[info::rentable] = quota[area_quota_rentable];
  job[info::level] = quota[area_quota_level];
  // The stored traffic is only valid at its stamp, so it is decayed to the present for the reply;
  // the row itself is not rewritten.
  put_f32le(job + info::traffic, decay_traffic(get_f32le(quota + area_quota_traffic),
                                    get_u32le(quota + area_quota_traffic_stamp), now));
}

// The listeners of an index whose first key column is the area or domain.
template <class Visit>
void for_each_listener(table_handle table, uint8_t* row, size_t size, size_t key_size,
                       size_t session_offset, Visit visit) {
  // find_row overwrites row with each hit, so the wanted area or domain is kept apart to notice
  // when the walk leaves it. key_size must not exceed 8.
  uint8_t key[8];
  std::memcpy(key, row, key_size);
  // The lowest possible session number, searched with greater-or-equal, starts the walk at the
  // first listener of the key.
  put_i32le(row + session_offset, INT32_MIN);
  uint16_t mode = search_greater_or_equal;
  // The record size tells the two listener tables apart, so their sizes must stay different.
  str_desc index = size == area_notif_record_size ? "area" : "domain";
  while (find_row(table, row, size, mode, index)) {
    if (std::memcmp(row, key, key_size) != 0) return;
    // row is also the cursor of the next search, so visit may read it but must not change it.
    visit(uint32_t(get_i32le(row + session_offset)));
    // From the second search on the match must be strictly greater, or the same row would be found
    // forever.
    mode = search_greater;
  }
}

void send_enter_info(uint32_t domain_id, uint32_t session) {
  uint8_t job[event_domain_enter_info_changed::size];
  put_u32le(job, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  core_hooks().domain_enter_info(job + event_domain_enter_info_changed::enter_info, domain_id, session);
  server_io().put_job(channel_number{6}, connection_number{session}, job, sizeof job);
}

}  // namespace

int32_t send_area_info(uint8_t channel, uint32_t session, uint16_t area) {
  uint8_t job[area_info_size] = {};
  {
    // The inner block ends the transaction before the job is queued, so nothing is sent while it
    // is open.
    server_transaction transaction;
    fill_area_info(area, job);
  }
  server_io().put_job(channel_number{channel}, connection_number{session}, job, sizeof job);
  return 0;
}

void update_area_grid_owner(uint16_t area, uint32_t domain_id, uint8_t changed[2 * 545],
                            uint32_t& count) {
  // The cap keeps the caller's loop inside its buffer of 545 byte pairs, whatever number the hook
  // returns.
  count = std::min<uint32_t>(core_hooks().update_area_grid(area, domain_id, changed), max_changed_areas);
}

void send_area_short_info_changed(uint16_t area) {
  uint8_t row[area_notif_record_size] = {};
  row[area_notif_x] = uint8_t(area & 0xFF);
  row[area_notif_y] = uint8_t(area >> 8);
  // Keyed by the area (x, y), then the session.
  for_each_listener(server_tables[table_area_notif], row, sizeof row, area_notif_session,
                    area_notif_session, [&](uint32_t s) {
    // Negative session numbers became large unsigned ones in for_each_listener, so this one test
    // drops them too.
    if (s >= session_count) return;
    using changed = event_area_short_info_changed;
    uint8_t job[changed::size];
    put_u32le(job, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
    job[changed::area] = row[area_notif_x];
    job[changed::area + 1] = row[area_notif_y];
    core_hooks().get_area_notification_info(s, area, job + changed::short_info);
    server_io().put_job(channel_number{6}, connection_number{s}, job, sizeof job);
  });
}

void change_area_owner_and_notify(uint16_t area, uint32_t domain_id) {
  uint8_t changed[2 * max_changed_areas];
  uint32_t count = 0;
  // The grid is updated before any notice goes out, and it also fills the list of further areas
  // for the loop below. A pair 0x12, 0x34 in that list is area 0x3412.
  update_area_grid_owner(area, domain_id, changed, count);
  send_area_short_info_changed(area);
  for (uint32_t i = 0; i < count; ++i)
    send_area_short_info_changed(uint16_t(changed[2 * i] | changed[2 * i + 1] << 8));
}

void send_domain_enter_info_changed(uint32_t domain_id) {
  uint8_t row[domain_notif_record_size] = {};
  put_u32le(row + domain_notif_domain_id, domain_id);
  // Keyed by the domain id, then the session.
  for_each_listener(server_tables[table_domain_notif], row, sizeof row, domain_notif_session,
                    domain_notif_session, [&](uint32_t s) {
    if (s < session_count) send_enter_info(domain_id, s);
  });
}

void send_domain_enter_info_to_avatar(const uint8_t signature[16], uint32_t domain_id) {
  uint32_t used = server_io().used_connection_count();
  // The scan does not stop at a match, because one avatar may hold several sessions.
  for (uint32_t s = 0; s < used && s < session_count; ++s)
    if (is_session_valid(int32_t(s)) &&
        std::memcmp(session_of(s).at(session_signature), signature, 16) == 0)
      send_enter_info(domain_id, s);
}

// treat_request_pay_rent multiplies the result by a day's length to limit prepaid rent, so a
// longer absence of the owners lowers how far rent can be paid ahead.
uint32_t owner_presence_days(uint32_t domain_id, uint32_t session) {
  table_handle members = server_tables[table_members2];
  uint8_t row[member_row_size] = {};
  put_u32le(row + member_domain_id, domain_id);
  std::memcpy(row + member_signature, session_of(session).at(session_signature), 16);
  if (find_row(members, row, sizeof row, search_equal, "primary") &&
      int8_t(row[member_rank]) == owner_rank)
    return 732;
  // The owners in index "owners" (domain, rank, signature).
  std::memset(row, 0, sizeof row);
  put_u32le(row + member_domain_id, domain_id);
  row[member_rank] = uint8_t(owner_rank);
  // Stays -1 when no owner has an account row; the absence then counts as 366 days and the result
  // is 0.
  int64_t latest = -1;
  uint16_t mode = search_greater_or_equal;
  while (find_row(members, row, sizeof row, mode, "owners")) {
    if (get_u32le(row + member_domain_id) != domain_id || int8_t(row[member_rank]) != owner_rank)
      break;
    account_record account{};
    std::memcpy(account.data() + account_signature, row + member_signature, 16);
    if (find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                 "signature"))
      latest = std::max<int64_t>(latest, get_u32le(account.data() + account_server_day_last_login));
    mode = search_greater;
  }
  int64_t days = latest < 0 ? 366 : int64_t(get_server_time(1)) - latest;
  // With the latest login on day 990 and today 1000 the result is 356. Signed 64-bit arithmetic
  // lets a login day ahead of the clock give a negative absence, which is clamped to 366.
  return uint32_t(std::clamp<int64_t>(366 - days, 0, 366));
}

}  // namespace tavrin
