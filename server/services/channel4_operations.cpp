/*
 * Answers small questions about areas, addresses and containers, and tells nearby sessions about a
 * webcam. The traffic and container functions build a row holding only its key fields, let
 * find_row overwrite that buffer with the stored row, and read the answer from it. The webcam
 * announcement passes the flag to the relay first and then sends one job to the neighbours whose
 * ban flags allow it. The address function works on its arguments alone.
 */
#include "server/services/channel4_operations.h"

#include <cstring>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "protocol/jobs_webcams.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/nearby_avatars.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/services/traffic_decay.h"
#include "server/services/webcam_relay.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_container2.h"
#include "transport/address.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Neither loopback nor local network, so it counts as reachable from outside.
bool is_public(const net_address& a) {
  return !is_loopback_address(a) && !is_local_network_address(a);
}

net_address loopback_of(const net_address& a) {
  net_address out{};
  if (is_ipv4_mapped_address(a)) return make_ipv4_mapped(127, 0, 0, 1);
  out.bytes[15] = 1;
  return out;
}

}  // namespace

float area_traffic_now(uint16_t area) {
  uint8_t quota[area_quota_size] = {};
  // The key is the area split into bytes: area 0x0302 gives x = 2 and y = 3.
  quota[area_quota_x] = uint8_t(area & 0xFF);
  quota[area_quota_y] = uint8_t(area >> 8);
  if (!find_row(server_tables[table_area_quotas], quota, sizeof quota, search_equal, "area"))
    return 0.0f;
  return decay_traffic(get_f32le(quota + area_quota_traffic),
                       get_u32le(quota + area_quota_traffic_stamp), get_server_time(288));
}

void announce_webcam(uint32_t session, uint8_t flag) {
  set_webcam_broadcasting(session, flag != 0);
  uint8_t job[event_webcam_available::size];
  put_u32le(job, EVENT_TYPE_WEBCAM_AVAILABLE);
  put_u16le(job + event_webcam_available::broadcaster, session_id(session));
  job[event_webcam_available::on] = flag;
  for_each_nearby_session(session, [&](uint32_t other) {
    // The bound is tested first, because `other` is then used as a slot for the ban flags.
    if (other < session_count && !(read_ban_flags(other) & ban_withholds_others))
      server_io().put_job(channel_number{2}, connection_number{other}, job, sizeof job);
  });
}

webcam_address classify_webcam_peer_address(const webcam_address& p, const webcam_address& r) {
  webcam_address out = p;
  bool p_local = is_local_network_address(p.address);
  bool r_local = is_local_network_address(r.address);
  bool p_loop = is_loopback_address(p.address);
  // Equal local addresses mean both peers share one host, so the receiver is sent to its own
  // loopback. Two different local addresses leave the announced one as it is.
  if (p_local && r_local && p.address == r.address) {
    out.address = loopback_of(p.address);
  } else if ((p_local && is_public(r.address)) || (p_loop && is_public(r.address)) ||
             (p_loop && r_local)) {
    // The receiver could not reach a local or loopback address from where it stands, so the
    // address becomes all zero. The port stays.
    out.address = net_address{};
  }
  return out;
}

std::vector<uint8_t> copy_free_area_list() {
  std::vector<uint8_t> out;
  core_hooks().copy_free_area_list(out);
  return out;
}

bool container_exists(uint8_t kind, const uint8_t signature[16]) {
  std::vector<uint8_t> row(container_row_size, 0);
  row[container_kind] = kind;
  std::memcpy(row.data() + container_signature, signature, 16);
  // 255 is the largest level a byte can hold, so a less-or-equal search starts at the top of this
  // container's levels.
  row[container_lod] = 255;
  put_u16le(row.data() + container_page, 0);
  return find_row(server_tables[table_container2], row.data(), row.size(), search_less_or_equal,
                  "PRIMARY") &&
         row[container_kind] == kind &&
         std::memcmp(row.data() + container_signature, signature, 16) == 0;
}

}  // namespace tavrin
