/*
 * Looks up a signature's membership row in a domain and turns it, with the domain row, into a role
 * entry that is sent to a session. Reads go through a caller-supplied row buffer that holds the
 * key on the way in and the record on the way out. The send path reads both rows, picks an arrival
 * point, fills the entry behind a job header and queues the job. Nothing is cached here, so stored
 * arrival points and the rent are judged afresh on each call.
 */
#include "server/services/member_roles.h"

#include <cstring>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/domain_lookup.h"
#include "server/services/login_arrival.h"
#include "server/core/tables/layout_area_quotas.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t default_arrival_z = 16614400;  // 64900 mm
constexpr uint64_t filetime_per_second = 10000000;
// 300 years of 365 days plus 72 leap days, as 1700, 1800 and 1900 had none.
constexpr uint64_t days_1601_to_1901 = 109572;

// A 14-byte point as a place (heading and the u16 after it zero-filled).
void place_of_point(const uint8_t point[14], uint8_t place[16]) {
  std::memcpy(place, point, 14);
  put_u16le(place + 14, 0);
}

bool point_in_domain(const uint8_t point[14], uint32_t domain_id) {
  uint8_t place[16];
  place_of_point(point, place);
  return is_area_of_domain(place, domain_id);
}

// The centre of the domain's first area in the "list" order.
bool first_area_centre(uint32_t domain_id, uint8_t out[14]) {
  uint8_t quota[area_quota_size] = {};
  put_u32le(quota + area_quota_domain_id, domain_id);
  // The key holds the domain id and zeros, so the search lands on the first row at or after it.
  // For a domain without areas that can be another domain's row, hence the second id check.
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_greater_or_equal,
                "list") ||
      get_u32le(quota + area_quota_domain_id) != domain_id)
    return false;
  // The area number fills the top byte and 8388608 is half of 2^24, the middle of the area. For x
  // = 3 this gives 50331648 + 8388608 = 58720256.
  put_u32le(out, (uint32_t(quota[area_quota_x]) << 24) + 8388608u);
  put_u32le(out + 4, (uint32_t(quota[area_quota_y]) << 24) + 8388608u);
  put_u32le(out + 8, default_arrival_z);
  put_u16le(out + 12, 0);
  return true;
}

// The rent expiry of the entry: UTC five-minute units plus the rent left,
// or minus one day when the rent has run out.
uint32_t rent_expiry(const uint8_t domain[domain_row_size]) {
  uint32_t utc_now = utc_five_minute_units(current_utc_filetime());
  uint32_t now = get_server_time(288);
  uint32_t rent = get_u32le(domain + domain_rent);
  // Rent is kept in server time, so only the difference is carried over to UTC. With rent 1000 and
  // now 900 the result is utc_now + 100; equal values count as run out. Comparing first keeps the
  // unsigned subtraction from wrapping.
  return rent > now ? utc_now + (rent - now) : utc_now - 288;
}

}  // namespace

int8_t is_domain_member(const uint8_t signature[16], uint32_t domain_id) {
  if (domain_id == 0) return 0;
  uint8_t row[member_row_size];
  // A stored rank of 0 gives the same answer as no membership, and a negative rank is passed
  // through.
  return read_member_row(domain_id, signature, row) ? int8_t(row[member_rank]) : 0;
}

bool read_member_row(uint32_t domain_id, const uint8_t signature[16],
                     uint8_t row[member_row_size]) {
  std::memset(row, 0, member_row_size);
  put_u32le(row + member_domain_id, domain_id);
  std::memcpy(row + member_signature, signature, 16);
  return find_row(server_tables[table_members2], row, member_row_size, search_equal, "primary");
}

bool member_arrival_point(const uint8_t domain[domain_row_size],
                          const uint8_t member[member_row_size], uint8_t out[14]) {
  // The id comes from the member row, so the caller must pass the domain row of that same domain.
  uint32_t domain_id = get_u32le(member + member_domain_id);
  if (member[member_has_arrival] && point_in_domain(member + member_own_arrival_point, domain_id)) {
    std::memcpy(out, member + member_own_arrival_point, 14);
    return true;
  }
  if (domain[domain_arrival_flag] && point_in_domain(domain + domain_arrival_point, domain_id)) {
    std::memcpy(out, domain + domain_arrival_point, 14);
    return true;
  }
  return first_area_centre(domain_id, out);
}

bool fill_role_entry(const uint8_t domain[domain_row_size], const uint8_t member[member_row_size],
                     uint8_t entry[my_roles_entry_size]) {
  std::memset(entry, 0, my_roles_entry_size);
  // The only step that can fail runs first; on false the other fields are still zero.
  if (!member_arrival_point(domain, member, entry + role_entry::arrival_point)) return false;
  std::memcpy(entry + role_entry::server_id, server_id.data(), server_id_size);
  put_u32le(entry + role_entry::domain_id, get_u32le(domain + domain_row_id));
  entry[role_entry::rank] = member[member_rank];
  entry[role_entry::flag] = domain[domain_owner_settings + 6];
  std::memcpy(entry + role_entry::name, domain + domain_name, 64);
  std::memcpy(entry + role_entry::description, domain + domain_description, 256);
  std::memcpy(entry + role_entry::picture, domain + domain_picture, 16);
  put_u32le(entry + role_entry::rent_expiry, rent_expiry(domain));
  return true;
}

int32_t send_my_role_entry(uint32_t session, uint32_t domain_id) {
  uint8_t domain[domain_row_size];
  uint8_t member[member_row_size];
  // The order matters: the rank may be read only once the member row has been found.
  if (!read_domain_row(domain_id, domain) ||
      !read_member_row(domain_id, session_of(session).at(session_signature), member) ||
      int8_t(member[member_rank]) < 0)
    return 1;
  uint8_t job[my_roles_header_size + my_roles_entry_size] = {};
  if (!fill_role_entry(domain, member, job + my_roles_header_size)) return 1;
  put_u32le(job, EVENT_TYPE_GET_MY_ROLES);
  // Tag 2: sent unasked, for one domain.
  put_u32le(job + event_get_my_roles::tag, 2);
  std::memcpy(job + event_get_my_roles::server_id, server_id.data(), server_id_size);
  put_u32le(job + event_get_my_roles::count, 1);
  server_io().put_job(channel_number{4}, connection_number{session}, job, sizeof job);
  return 0;
}

uint32_t utc_five_minute_units(uint64_t filetime) {
  uint64_t seconds = filetime / filetime_per_second;
  // Unsigned arithmetic, so the time must not lie before 1901. For 2 January 1901, 01:10, days is
  // 1 and the result is 288 + 12 + 2 = 302.
  uint64_t days = seconds / 86400 - days_1601_to_1901;
  uint32_t second_of_day = uint32_t(seconds % 86400);
  return uint32_t(days * 288 + (second_of_day / 3600) * 12 + (second_of_day % 3600) / 60 / 5);
}

}  // namespace tavrin
