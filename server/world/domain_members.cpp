/*
 * Answers requests about a domain's members, its areas, the members standing nearby and the
 * requester's own roles, and stores a member's personal arrival point. The list handlers share one
 * path: start a reply with an empty count, open a transaction, append fixed-size entries up to a
 * page limit, then fill in the count and send once the transaction has closed. Table walks use one
 * row buffer as both search key and result, so a found row leads to the next. Handlers that need a
 * place fetch it before their transaction, since that takes the session lock.
 */
#include "server/world/domain_members.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "geometry/world_position.h"
#include "platform/sync.h"
#include "protocol/jobs_domains.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/domain_lookup.h"
#include "server/services/login_arrival.h"
#include "server/services/member_roles.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/account_rows.h"
#include "server/world/relay_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t activity_teleport_point_set = 0x80;
constexpr uint32_t weight_tolerance = 1000;

// A reply of a list: type, domain id, tag (copied from the request) and
// the count, then the entries.
// The three list events share one head.
using list_head = event_get_members;
// send_list writes the count at list_head::count whatever the event type, so the three layouts
// must agree on that offset; moving it in one of them stops the build here.
static_assert(event_get_areas::count == list_head::count &&
              event_get_nearby_members::count == list_head::count);

// The count stays zero here because the number of entries is not known until the walk ends.
std::vector<uint8_t> list_reply(uint32_t type, uint32_t domain_id, const uint8_t* tag) {
  std::vector<uint8_t> reply(list_head::head_size, 0);
  put_u32le(reply.data(), type);
  put_u32le(reply.data() + list_head::domain_id, domain_id);
  std::memcpy(reply.data() + list_head::tag, tag, 4);
  return reply;
}

// Runs after the last append, since an append may move the vector's storage and leave an earlier
// pointer dangling. With no entries the head goes out alone with count 0.
void send_list(uint32_t session, std::vector<uint8_t>& reply, uint32_t count) {
  put_u32le(reply.data() + list_head::count, count);
  server_io().put_job(channel_number{4}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
}

// A member whose account cannot be read still gets an entry: the names come from
// unknown_account_names and the last login day stays at the zero set by the memset.
void write_member_entry(const uint8_t* member, uint8_t entry[member_entry_size]) {
  std::memset(entry, 0, member_entry_size);
  std::memcpy(entry + member_entry::signature, member + member_signature, 16);
  account_record account;
  if (read_account(member + member_signature, account)) {
    copy_account_names(account, entry + member_entry::names);
    std::memcpy(entry + member_entry::last_login_day, account.data() + account_last_login_day, 4);
  } else {
    unknown_account_names(entry + member_entry::names);
  }
  entry[member_entry::rank] = member[member_rank];
  std::memcpy(entry + member_entry::order, member + member_order, 4);
}

void write_area_entry(const uint8_t* quota, uint32_t now, uint8_t entry[domain_area_entry_size]) {
  using layout = domain_area_entry;
  entry[layout::area] = quota[area_quota_x];
  entry[layout::area + 1] = quota[area_quota_y];
  std::memcpy(entry + layout::weight_used, quota + area_quota_weight_used, 4);
  // The ceiling sent lies 1000 above the stored limit, so a limit of 5000 goes out as 6000.
  put_u32le(entry + layout::weight_ceiling,
            get_u32le(quota + area_quota_weight_limit) + weight_tolerance);
  entry[layout::level] = quota[area_quota_level];
  // Stored traffic holds for the moment of its stamp, so it is decayed from there to now. The row
  // keeps its old value and stamp.
  put_f32le(entry + layout::traffic, decay_traffic(get_f32le(quota + area_quota_traffic),
                                      get_u32le(quota + area_quota_traffic_stamp), now));
}

// Centimetres between two places (x, y, z in 24.8).
int32_t place_distance_cm(const uint8_t a[16], const uint8_t b[16]) {
  uint32_t pa[3] = {get_u32le(a), get_u32le(a + 4), get_u32le(a + 8)};
  uint32_t pb[3] = {get_u32le(b), get_u32le(b + 4), get_u32le(b + 8)};
  return world_position_distance(pa, pb);
}

// A member row of any rank counts here, unlike in the arrival point handler, which also tests the
// rank.
bool is_member(uint32_t domain_id, const uint8_t signature[16]) {
  uint8_t row[member_row_size];
  return read_member_row(domain_id, signature, row);
}

struct nearby_session {
  uint32_t slot;
  int32_t distance;  // cm
};

// The logged-in sessions that others may see standing within range of the
// session, in slot order.
std::vector<nearby_session> sessions_in_range(uint32_t session) {
  uint8_t here[16];
  current_session_place(session, here);
  std::vector<nearby_session> out;
  // Slots past the used connections are not visited, and the minimum keeps the index inside the
  // session table if the connection count is larger.
  uint32_t bound = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t s = 0; s < bound; ++s) {
    // The requester's own slot is not skipped, so a requester who is not hidden can find itself in
    // its own list.
    if (!is_session_valid(int32_t(s)) || session_of(s).admin_flag(admin_flag_hidden)) continue;
    uint8_t there[16];
    current_session_place(s, there);
    int32_t distance = place_distance_cm(here, there);
    // The limit is exclusive: 12799 cm is in range, 12800 cm is not.
    if (distance < nearby_range_cm) out.push_back({s, distance});
  }
  return out;
}

}  // namespace

void current_session_place(uint32_t session, uint8_t out[16]) {
  {
    // State and move are read under one lock, so the copied move belongs to the state just tested.
    // The guard ends with this block, and get_session_position below runs after its release.
    section_guard guard(session_lock());
    const session_relay_record& record = relay_record(session);
    if (record.state == relay_in) {
      // Three 4-byte axes and a 2-byte heading make 14 bytes; the last two are cleared so that the
      // caller gets 16 defined bytes.
      std::memcpy(out, record.move, 14);
      put_u16le(out + 14, 0);
      return;
    }
  }
  get_session_position(session, out);
}

int32_t treat_request_get_members(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_get_members;
  uint32_t domain_id = get_u32le(job + request::domain_id);
  std::vector<uint8_t> reply = list_reply(EVENT_TYPE_GET_MEMBERS, domain_id, job + request::tag);
  uint32_t n = 0;
  {
    server_transaction transaction;
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain_id);
    std::memcpy(row + member_signature, job + request::after_signature, 16);
    // The search is strictly greater than the key, so a client gets the following page by sending
    // the last signature it received. The domain id is tested after find_row has filled the row,
    // which ends the walk at the next domain's first member.
    while (n < members_page_max &&
           find_row(server_tables[table_members2], row, sizeof row, search_greater, "primary") &&
           get_u32le(row + member_domain_id) == domain_id) {
      uint8_t entry[member_entry_size];
      write_member_entry(row, entry);
      reply.insert(reply.end(), entry, entry + sizeof entry);
      ++n;
    }
  }
  send_list(session, reply, n);
  return 0;
}

int32_t treat_request_get_areas(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_get_areas;
  uint32_t domain_id = get_u32le(job + request::domain_id);
  std::vector<uint8_t> reply = list_reply(EVENT_TYPE_GET_AREAS, domain_id, job + request::tag);
  uint32_t n = 0;
  {
    server_transaction transaction;
    // One time serves the whole page, so its traffic values are all decayed to the same moment.
    uint32_t now = get_server_time(288);
    uint8_t row[area_quota_size] = {};
    put_u32le(row + area_quota_domain_id, domain_id);
    row[area_quota_x] = job[request::start_area];
    row[area_quota_y] = job[request::start_area + 1];
    // The first search includes the start area: from (3, 7), a quota row for (3, 7) is the first
    // entry. Later searches must be strictly greater, or the same row would be found again until
    // the page was full.
    uint16_t mode = search_greater_or_equal;
    while (n < domain_areas_page_max &&
           find_row(server_tables[table_area_quotas], row, sizeof row, mode, "list") &&
           get_u32le(row + area_quota_domain_id) == domain_id) {
      mode = search_greater;
      uint8_t entry[domain_area_entry_size];
      write_area_entry(row, now, entry);
      reply.insert(reply.end(), entry, entry + sizeof entry);
      ++n;
    }
  }
  send_list(session, reply, n);
  return 0;
}

int32_t treat_request_get_nearby_members(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_get_nearby_members;
  uint32_t domain_id = get_u32le(job + request::domain_id);
  std::vector<uint8_t> reply =
      list_reply(EVENT_TYPE_GET_NEARBY_MEMBERS, domain_id, job + request::tag);
  // The places first: the session lock is never taken inside a transaction.
  std::vector<nearby_session> near = sessions_in_range(session);
  uint32_t n = 0;
  {
    server_transaction transaction;
    // The list is in slot order, not sorted by distance. With more than 128 members in range,
    // those in the higher slots are left out even if they stand closer.
    for (size_t i = 0; i < near.size() && n < nearby_max; ++i) {
      const session_state& s = session_of(near[i].slot);
      if (!is_member(domain_id, s.at(session_signature))) continue;
      uint8_t entry[nearby_entry_size] = {};
      std::memcpy(entry + nearby_entry::signature, s.at(session_signature), 16);
      std::memcpy(entry + nearby_entry::current_name, s.at(session_current_name),
                  avatar_name_record_size);
      std::memcpy(entry + nearby_entry::previous_name, s.at(session_previous_name),
                  avatar_name_record_size);
      put_u32le(entry + nearby_entry::distance, uint32_t(near[i].distance));
      reply.insert(reply.end(), entry, entry + sizeof entry);
      ++n;
    }
  }
  send_list(session, reply, n);
  return 0;
}

int32_t treat_request_get_my_roles(uint8_t, uint32_t session, const uint8_t* job) {
  const uint8_t* signature = session_of(session).at(session_signature);
  std::vector<uint8_t> reply(my_roles_header_size, 0);
  put_u32le(reply.data(), EVENT_TYPE_GET_MY_ROLES);
  std::memcpy(reply.data() + event_get_my_roles::tag, job + request_get_my_roles::tag, 4);
  std::memcpy(reply.data() + event_get_my_roles::server_id, server_id.data(), server_id_size);
  uint32_t n = 0;
  {
    server_transaction transaction;
    uint8_t member[member_row_size] = {};
    std::memcpy(member + member_signature, signature, 16);
    // The walk goes down the index from the highest key for this signature, so higher ranks come
    // first. With ranks 5, 2 and -1 the reply holds 5 and 2, and the negative rank ends the loop.
    member[member_rank] = 127;
    put_u32le(member + member_domain_id, 0xFFFFFFFFu);
    while (n < my_roles_max &&
           find_row(server_tables[table_members2], member, sizeof member, search_less,
                    "groups") &&
           std::memcmp(member + member_signature, signature, 16) == 0 &&
           int8_t(member[member_rank]) >= 0) {
      uint8_t domain[domain_row_size];
      // remove_domain deletes a domain's row together with its members, so a member row without
      // its domain means inconsistent tables, and no reply is sent from them.
      if (!read_domain_row(get_u32le(member + member_domain_id), domain))
        program_error("get_my_roles: a membership names a missing domain");
      uint8_t entry[my_roles_entry_size];
      if (!fill_role_entry(domain, member, entry))
        program_error("get_my_roles: a domain has no area");
      reply.insert(reply.end(), entry, entry + sizeof entry);
      ++n;
    }
  }
  put_u32le(reply.data() + event_get_my_roles::count, n);
  server_io().put_job(channel_number{4}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  return 0;
}

int32_t treat_request_set_teleport_position(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_set_teleport_position::domain_id);
  uint8_t place[16];
  // Working on a copy means the area test and the stored point refer to the same spot, even if the
  // session moves meanwhile.
  current_session_place(session, place);
  {
    server_transaction transaction;
    uint8_t member[member_row_size];
    // The point is stored for a member of rank 0 or more standing on the domain's own land;
    // otherwise the row is left alone and the handler still returns 0. read_member_row must come
    // first, because the rank test reads the row it fills.
    if (read_member_row(domain_id, session_of(session).at(session_signature), member) &&
        int8_t(member[member_rank]) >= 0 && is_area_of_domain(place, domain_id)) {
      member[member_has_arrival] = 1;
      std::memcpy(member + member_own_arrival_point, place, 14);
      update_row(server_tables[table_members2], member, sizeof member, "primary");
    }
  }
  session_state& s = session_of(session);
  // The bit is ORed in to keep activities already recorded, and it is set whether or not a point
  // was stored.
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | activity_teleport_point_set);
  return 0;
}

}  // namespace tavrin
