// The teleport built-ins: a script moves an avatar within this world, or
// sends it to another world by a tavrin:// URL or by the server id of a
// known server (and a domain there). The server only tells the avatar's
// client where to go.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "foundation/url.h"
#include "script/machine/avatar_access.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/server_builtins.h"
#include "script/machine/speaker_places.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/login_arrival.h"
#include "server/services/member_roles.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/world/area_quotas.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

// The size in bytes of the URL field in the teleport event. It is also the longest text a script
// may pass, as each character is narrowed to one byte.
constexpr uint32_t url_units = 256;
// Four bytes of event type, then the whole URL field: 260 bytes whatever the URL's length.
constexpr uint32_t teleport_event_size = 4 + url_units;
constexpr uint16_t default_port = 13000;
constexpr uint32_t best_url_ipv4 = 1;
constexpr uint32_t best_url_ipv6 = 2;
// Four bytes of event type, three u32 coordinates and a 16-bit heading: 4 + 12 + 2.
constexpr uint32_t world_teleport_event_size = 18;
// A session's place is this far (1/256 mm) above its avatar's feet.
constexpr uint32_t feet_below_place = 230400;
// In a domain's arrival point the heading follows the three u32 coordinates.
constexpr uint32_t arrival_heading_offset = 12;

// Ten zero bytes, then 0xFF 0xFF, then the IPv4 address.
bool is_ipv4_mapped_address(const uint8_t address[16]) {
  for (int i = 0; i < 10; i++)
    if (address[i] != 0) return false;
  return address[10] == 0xFF && address[11] == 0xFF;
}

// The whole field is copied, so `url` must point to 256 readable bytes. A URL that fills the field
// has no terminating zero.
void send_teleport(uint32_t session, const uint8_t url[url_units]) {
  uint8_t event[teleport_event_size];
  put_u32le(event, EVENT_TYPE_TELEPORT_TO_TAVRIN);
  std::memcpy(event + 4, url, url_units);
  server_io().put_job(channel_number{4}, connection_number{session}, event, sizeof event);
}

// The session of an avatar the script may move, or -1.
int32_t movable_avatar(builtin_call& call) {
  // A missing key, an avatar the script may not act on and an avatar without a session all give
  // -1. The callers then return 0 without a report, so the script cannot tell these cases apart.
  const uint8_t* avatar = call.bytes_at(0, 16);
  if (!avatar || !may_act_on_avatar(call.event(), avatar)) return -1;
  return find_session_of_avatar(avatar);
}

// The URL is judged before the avatar: a bad one is reported even when there is nobody to move.
int32_t teleport_to_tavrin(builtin_call& call) {
  const string_in_place text = call.string_at(1);
  // This check must come before the narrowing, which writes into a buffer of 256 bytes.
  if (text.length > url_units) return report_failure(call, "bad url");
  std::u16string units(text.length, u'\0');
  for (uint32_t i = 0; i < text.length; i++) units[i] = static_cast<char16_t>(get_u16le(text.units + 2 * i));
  uint8_t url[url_units];
  narrow_text(url, units.data(), text.length);
  // The length is bounded because a URL of exactly 256 characters leaves no room for a zero.
  const std::string narrowed(reinterpret_cast<const char*>(url), strnlen(reinterpret_cast<const char*>(url), url_units));
  url_record parsed;
  // The parsed record serves only to check the form and the scheme; the client is sent the
  // narrowed text itself.
  if (make_absolute_url(str_desc(narrowed), parsed) != 0 || std::strcmp(parsed.scheme, "tavrin") != 0)
    return report_failure(call, "bad url");
  const int32_t session = movable_avatar(call);
  if (session >= 0) send_teleport(static_cast<uint32_t>(session), url);
  return 0;
}

int32_t teleport_to_tavrin2(builtin_call& call) {
  const int32_t session = movable_avatar(call);
  const uint8_t* server = call.bytes_at(1, 8);
  if (session < 0 || !server) return 0;
  // The URL is chosen by the address family of the avatar's own client, since that client makes
  // the new connection. An IPv4 client shows up here as an IPv4-mapped address.
  const bool ipv4 = is_ipv4_mapped_address(session_of(static_cast<uint32_t>(session)).at(session_client_address));
  uint8_t row[server_url_row_size];
  if (!find_best_server_url(server, ipv4 ? best_url_ipv4 : best_url_ipv6, row)) return 0;
  std::string text = "tavrin://";
  text += std::string(reinterpret_cast<const char*>(row + server_url_host),
                      strnlen(reinterpret_cast<const char*>(row + server_url_host), url_units));
  const uint16_t port = get_u16le(row + server_url_port);
  if (port != default_port) text += ":" + std::to_string(port);
  const int32_t domain = call.int_at(0);
  if (domain != 0) text += "/domain" + std::to_string(domain);
  // The zeroed field pads a short URL, and the capped copy keeps a long one inside the 256 bytes.
  uint8_t url[url_units] = {};
  std::memcpy(url, text.data(), text.size() < url_units ? text.size() : url_units);
  send_teleport(static_cast<uint32_t>(session), url);
  return 0;
}

// --- within this world -------------------------------------------------------

uint16_t area_of_place(const uint32_t place[3]) {
  // The top byte of each horizontal coordinate names the area: 0x05000000 and 0x0A123456 give area
  // (5, 10). At 1/256 mm a unit, an area is 65.536 m wide.
  return make_area(static_cast<uint8_t>(place[0] >> 24), static_cast<uint8_t>(place[1] >> 24));
}

// The row is both search key and result, so the flag may be read only after the search succeeded.
// An account without a row counts as not adult.
bool account_is_adult(const uint8_t key[16]) {
  uint8_t row[account_record_size] = {};
  std::memcpy(row + account_signature, key, 16);
  return find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature") &&
         row[account_profile_login_flag] != 0;
}

// Where an avatar coming from another domain may stand in `domain`: the
// target itself when the script's owner has a rank there, else the
// domain's arrival point; false when it may not enter.
bool entry_into_domain(builtin_call& call, const uint8_t* avatar, uint32_t domain_id,
                       const uint8_t domain[domain_row_size], uint32_t target[3], int16_t& heading) {
  // This comes before the rank check, so the script owner's rank does not let a non-adult avatar
  // in.
  if (domain[domain_card_byte] != 0 && !account_is_adult(avatar)) return false;
  owner_rank owner;
  // `target` and `heading` stay as the script asked.
  if (script_owner_rank_here(call.event(), owner) && is_domain_member(owner.owner, domain_id) >= 1) return true;
  if (!domain_has_arrival(domain)) return false;
  const uint8_t* point = domain + domain_arrival_point;
  // From here the script's own position and angle are replaced by those of the arrival point.
  for (int i = 0; i < 3; i++) target[i] = get_u32le(point + 4 * i);
  heading = static_cast<int16_t>(get_u16le(point + arrival_heading_offset));
  return true;
}

void send_world_teleport(uint32_t session, const uint32_t target[3], int16_t heading) {
  uint8_t event[world_teleport_event_size];
  put_u32le(event, EVENT_TYPE_TELEPORT);
  for (int i = 0; i < 3; i++) put_u32le(event + 4 + 4 * i, target[i]);
  put_u16le(event + 16, static_cast<uint16_t>(heading));
  server_io().put_job(channel_number{4}, connection_number{session}, event, sizeof event);
}

// The avatar must be online, the script must be allowed to act on it, and the target area must
// belong to a domain. Only a move into another domain also needs entry_into_domain, which may
// change the target.
int32_t set_avatar_world_position_and_angle(builtin_call& call) {
  const uint8_t* avatar = call.bytes_at(0, 16);
  const uint8_t* position = call.bytes_at(1, 12);
  const int32_t session = avatar ? find_session_of_avatar(avatar) : -1;
  if (session < 0 || !position) {
    write_trace("info: cmd_set_avatar_world_position() : not online\n");
    return 0;
  }
  uint32_t present[3];
  avatar_place(static_cast<uint32_t>(session), present);
  // The script gives the position of the feet; the event carries the session's place, 230400 / 256
  // = 900 mm higher.
  uint32_t target[3] = {get_u32le(position), get_u32le(position + 4), get_u32le(position + 8) + feet_below_place};
  // Degrees become 1/65536 turns: 90 gives 16384, 180 wraps to -32768 and 360 to 0. The product is
  // taken in 64 bits because it would overflow 32 bits from 32768 degrees on.
  int16_t heading = static_cast<int16_t>(int64_t{call.int_at(0)} * 65536 / 360);
  if (!may_act_on_avatar(call.event(), avatar)) return 0;
  const uint32_t domain_id = find_area_quota(area_of_place(target));
  uint8_t domain[domain_row_size];
  if (domain_id == 0 || !read_domain_row(domain_id, domain)) return 0;
  // An avatar standing in an area of no domain has quota 0 here, which differs from the target's
  // domain, so it passes the entry check too.
  if (find_area_quota(area_of_place(present)) != domain_id &&
      !entry_into_domain(call, avatar, domain_id, domain, target, heading))
    return 0;
  send_world_teleport(static_cast<uint32_t>(session), target, heading);
  return 0;
}

}  // namespace

void add_teleport_builtins(builtin_table& table) {
  // The two URL built-ins have extended numbers and the move within the world a plain opcode; each
  // kind has its own mapping to a table slot.
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_extended(P_TELEPORT_TO_TAVRIN), status_builtin<teleport_to_tavrin>);
  set(slot_of_extended(P_TELEPORT_TO_TAVRIN2), status_builtin<teleport_to_tavrin2>);
  set(slot_of_opcode(P_SET_AVATAR_WORLD_POSITION), status_builtin<set_avatar_world_position_and_angle>);
}

}  // namespace tavrin::script
