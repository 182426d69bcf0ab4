/*
 * Builds the description of a domain that a client asks for, and finds an address through which a
 * client can reach another server. A domain request is split by server id: this server's own
 * domains are put together from the domain row and the asker's member row, others from the copy
 * kept in the EXT2_DOM table. Both ways fill the same fixed layout, where fields a source does not
 * have stay zero. The handlers do their lookups inside a transaction and queue the answer after
 * it; when nothing is found they send no answer.
 */
#include "server/world/domain_information.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "platform/net_address.h"
#include "protocol/jobs_domains.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/login_arrival.h"
#include "server/services/member_roles.h"
#include "server/services/traffic_decay.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/world/container_references.h"
#include "transport/address.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Offsets of the domain information.
enum : uint32_t {
  // The fields follow each other with fixed sizes: a name of 64 bytes at 12, a description of 256
  // at 76, a position of 14 at 334, and two signatures of 16 at 356 and 372. The copies below use
  // these sizes as literals, so an offset and its copy must change together.
  info_server_id = 0,
  info_domain_id = 8,
  info_name = 12,
  info_description = 76,
  info_rank = 332,
  info_allowed = 333,
  info_position = 334,
  info_traffic = 348,
  info_option = 352,
  info_picture = 356,
  info_wallpaper = 372,
};

// The option byte sent with a domain (DOMAIN5 offset 398).
constexpr uint32_t domain_sent_option = 398;
constexpr uint32_t address_record_size =
    event_extern_action::size - event_extern_action::address;  // host text and port

// The member row of the holder, or a row of rank 0 without its own point.
void membership_of(uint32_t domain_id, const uint8_t signature[16],
                   uint8_t member[member_row_size]) {
  if (read_member_row(domain_id, signature, member)) return;
  // The row is cleared after the failed lookup so that nothing from the search remains in it. Rank
  // 0 lets a non-member pass the rank test for teleporting, which refuses only negative ranks.
  std::memset(member, 0, member_row_size);
  put_u32le(member + member_domain_id, domain_id);
  std::memcpy(member + member_signature, signature, 16);
}

bool other_domain_information(uint32_t kind, const uint8_t* server, uint32_t domain_id,
                              uint8_t out[domain_information_size]) {
  uint8_t row[ext2_dom_row_size] = {};
  std::memcpy(row + ext2_dom_server_id, server, 8);
  put_u32le(row + ext2_dom_domain_id, domain_id);
  if (!find_row(server_tables[table_ext2_dom], row, sizeof row, search_equal, "PRIMARY"))
    return false;
  // Rank, position and wallpaper are not filled for a domain of another server, so they are sent
  // as zeros.
  std::memset(out, 0, domain_information_size);
  std::memcpy(out + info_server_id, server, 8);
  put_u32le(out + info_domain_id, domain_id);
  std::memcpy(out + info_name, row + ext2_dom_name, 64);
  std::memcpy(out + info_description, row + ext2_dom_description, 256);
  // Only a teleport request looks at the stored flag; for other kinds the domain counts as
  // allowed.
  out[info_allowed] = kind == information_for_teleport ? row[ext2_dom_flag_a] : 1;
  // Copied as stored bytes, whereas a domain of this server has its traffic computed at the moment
  // of asking.
  std::memcpy(out + info_traffic, row + ext2_dom_traffic, 4);
  out[info_option] = row[ext2_dom_flag_b];
  std::memcpy(out + info_picture, row + ext2_dom_photo, 16);
  return true;
}

}  // namespace

bool own_domain_information(uint32_t kind, uint32_t domain_id, const uint8_t signature[16],
                            uint8_t out[domain_information_size]) {
  uint8_t domain[domain_row_size];
  if (!read_domain_row(domain_id, domain)) return false;
  uint8_t member[member_row_size];
  membership_of(domain_id, signature, member);
  // The stored byte is read as signed so that the comparison below can see negative ranks: 0xFF
  // becomes -1 and bars teleporting. It is sent on as the same byte.
  int8_t rank = int8_t(member[member_rank]);
  std::memset(out, 0, domain_information_size);
  std::memcpy(out + info_server_id, server_id.data(), server_id_size);
  put_u32le(out + info_domain_id, domain_id);
  std::memcpy(out + info_name, domain + domain_name, 64);
  std::memcpy(out + info_description, domain + domain_description, 256);
  out[info_rank] = uint8_t(rank);
  // A teleport gets the domain's common arrival point, and the member's own is not consulted. The
  // point is sent even when teleporting is not allowed, so the receiver has to look at the allowed
  // byte.
  if (kind == information_for_teleport) {
    out[info_allowed] = domain[domain_listed] && domain[domain_arrival_flag] && rank >= 0;
    std::memcpy(out + info_position, domain + domain_arrival_point, 14);
  } else {
    out[info_allowed] = 1;
    // The member row is valid here even for a stranger, thanks to membership_of. Finding no
    // arrival point at all is treated as damaged data and ends the process.
    if (!member_arrival_point(domain, member, out + info_position))
      program_error("get_domain_information: a domain has no area");
  }
  put_f32le(out + info_traffic, domain_traffic_now(domain));
  out[info_option] = domain[domain_sent_option];
  // For a blocked domain both signatures keep the zeros from the memset, which name no container.
  // Otherwise a domain without a wallpaper sends its picture in both places.
  if (!domain[domain_blocked]) {
    const uint8_t* wallpaper = domain + domain_wallpaper;
    std::memcpy(out + info_picture, domain + domain_picture, 16);
    std::memcpy(out + info_wallpaper,
                is_null_signature(wallpaper) ? domain + domain_picture : wallpaper, 16);
  }
  return true;
}

int32_t treat_request_get_domain_information(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_get_domain_information;
  uint32_t kind = get_u32le(job + request::kind);
  const uint8_t* server = job + request::server_id;
  uint32_t domain_id = get_u32le(job + request::domain_id);
  uint8_t event[domain_information_event_size];
  bool found;
  {
    server_transaction transaction;
    // The information is written straight into its place in the event. The buffer starts
    // uninitialised, so the type and kind are added below, and only when the lookup has filled the
    // rest.
    uint8_t* info = event + event_get_domain_information::information;
    found = std::memcmp(server, server_id.data(), server_id_size) == 0
                ? own_domain_information(kind, domain_id, session_of(session).at(session_signature),
                                         info)
                : other_domain_information(kind, server, domain_id, info);
  }
  if (!found) return 0;
  put_u32le(event, EVENT_TYPE_GET_DOMAIN_INFORMATION);
  put_u32le(event + event_get_domain_information::kind, kind);
  server_io().put_job(channel_number{4}, connection_number{session}, event, sizeof event);
  return 0;
}

int32_t treat_request_extern_action(uint8_t, uint32_t session, const uint8_t* job) {
  net_address address{};
  uint16_t port = 0;
  server_io().get_connection_address(connection_number{session}, address, port);
  // A client connected over IPv4 shows up as an IPv4-mapped IPv6 address and searches with mode 1;
  // other addresses search with mode 2.
  uint32_t mode = is_ipv4_mapped_address(address) ? 1 : 2;
  uint8_t row[server_url_row_size];
  bool found;
  {
    server_transaction transaction;
    found = find_best_server_url(job + request_extern_action::server_id, mode, row);
  }
  if (!found) return 0;
  uint8_t event[extern_action_event_size];
  // The event begins with a copy of the request, which hands the client its own fields back. The
  // type must be written after the copy, or the request's type would remain.
  std::memcpy(event, job, request_extern_action::size);
  put_u32le(event, EVENT_TYPE_EXTERN_ACTION);
  // Host text and port are copied as one run, so they must lie next to each other in the database
  // row just as they do in the event.
  std::memcpy(event + event_extern_action::address, row + server_url_host, address_record_size);
  server_io().put_job(channel_number{4}, connection_number{session}, event, sizeof event);
  return 0;
}

}  // namespace tavrin
