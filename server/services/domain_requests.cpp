/*
 * Carries out the channel-2 requests on land: renting areas, reading and editing domains, changing
 * members and paying rent. A handler typically opens a transaction in an inner block, reads the
 * rows concerned, checks the requester's rank and writes the changes. Notices to listeners go out
 * inside that block after the row is written, while replies to the requester wait until it has
 * closed. Several handlers drop a refused request without reply or activity mark, whereas renting
 * answers with a result code. Expired bans are removed by a separate routine that opens no
 * transaction of its own.
 */
#include "server/services/domain_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/format.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "protocol/jobs_domain_owners.h"
#include "protocol/jobs_land.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/services/channel4_operations.h"
#include "server/services/domain_directory.h"
#include "server/services/domain_lookup.h"
#include "server/services/domain_notices.h"
#include "server/services/login_arrival.h"
#include "server/services/member_roles.h"
#include "server/services/rank_rules.h"
#include "server/services/traffic_decay.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_nlq.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr int8_t owner_rank = 6;
constexpr uint32_t one_day = 288;  // five-minute units
// Half a day in five-minute units, the time a new ban lasts before expire_member_bans removes the
// row.
constexpr uint32_t ban_expiry_delay = 144;
constexpr uint32_t ban_flag_no_rent = 0x20;
constexpr uint8_t picture_container_kind = 11;
constexpr uint8_t chat_edition = 2;
constexpr uint32_t owner_byte_count = domain_owner_bytes::size;

// Activity bits of the handlers.
constexpr uint32_t activity_area_info = 0x4;
constexpr uint32_t activity_domain_read = 0x8;
constexpr uint32_t activity_membership = 0x10000;
constexpr uint32_t activity_rank = 0x20000;
constexpr uint32_t activity_domain_write = 0x40000;

// Bits are only added here, so marks from earlier requests of the session are kept.
void mark_activity(uint32_t session, uint32_t bit) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | bit);
}

const uint8_t* signature_of(uint32_t session) { return session_of(session).at(session_signature); }

// x is the low byte and y the high byte, the same packing the quota rows and notices are filled
// from.
uint16_t area_at(const uint8_t* bytes) { return uint16_t(bytes[0] | (uint16_t(bytes[1]) << 8)); }

void send(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job, size);
}

// Result in five-minute units; a date already passed gives 0 instead of wrapping around below
// zero.
uint32_t rent_left(const uint8_t domain[domain_row_size], uint32_t now) {
  uint32_t rent = get_u32le(domain + domain_rent);
  return rent > now ? rent - now : 0;
}

bool read_account(const uint8_t signature[16], account_record& account) {
  account.fill(0);
  std::memcpy(account.data() + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                  "signature");
}

// Stops at the first zero unit or at max_units, so a name that fills its whole field needs no
// terminator.
std::u16string units_of(const uint8_t* bytes, size_t max_units) {
  std::u16string out;
  for (size_t i = 0; i < max_units; ++i) {
    char16_t unit = char16_t(get_u16le(bytes + 2 * i));
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

std::u16string full_name_of(const account_record& account) {
  avatar_full_name pair{avatar_name_record::read(account.data() + account_current_name),
                        avatar_name_record::read(account.data() + account_previous_name)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  return std::u16string(text_of(text));
}

// ---- RENT_AREA ----

void put_member(uint32_t domain_id, const uint8_t signature[16], int8_t rank, uint32_t order) {
  uint8_t row[member_row_size] = {};
  put_u32le(row + member_domain_id, domain_id);
  std::memcpy(row + member_signature, signature, 16);
  row[member_rank] = uint8_t(rank);
  put_u32le(row + member_order, order);
  insert_row(server_tables[table_members2], row, sizeof row);
}

// Must run inside the caller's transaction: the new id is the highest stored id plus one (41 gives
// 42, an empty table 1), and the domain and its owner's member row have to appear together.
uint32_t found_domain(uint32_t session, uint32_t now) {
  uint8_t domain[domain_row_size] = {};
  uint32_t domain_id = 1;
  if (find_row(server_tables[table_domain5], domain, sizeof domain, search_last, "primary"))
    domain_id = get_u32le(domain + domain_row_id) + 1;
  // The search above loaded the last domain into this buffer; without clearing, the new domain
  // would inherit its description, pictures and settings.
  std::memset(domain, 0, sizeof domain);
  put_u32le(domain + domain_row_id, domain_id);
  put_u32le(domain + domain_rent, now + one_day);
  // 24 units of the name plus the 7 of the suffix make at most 31, so the 32-unit field keeps a
  // closing zero.
  std::u16string text(session_of(session).full_name().current.text().substr(0, 24));
  text += u"'s land";
  for (size_t i = 0; i < text.size() && i < 32; ++i)
    put_u16le(domain + domain_name + 2 * i, text[i]);
  insert_row(server_tables[table_domain5], domain, sizeof domain);
  put_member(domain_id, signature_of(session), owner_rank, now);
  return domain_id;
}

// Domain id 0 asks for a new domain, which is founded before the other checks. That is why every
// refusal below cancels the transaction: a domain founded for a failed rental must not remain.
int32_t rent_in_transaction(uint32_t session, uint16_t area, uint32_t domain_id) {
  server_transaction transaction;
  uint32_t now = get_server_time(one_day);
  if (domain_id == 0) domain_id = found_domain(session, now);
  uint8_t domain[domain_row_size];
  uint8_t member[member_row_size];
  // A domain just founded passes this check too, as found_domain inserted both the domain and the
  // owner's member row.
  if (!read_domain_row(domain_id, domain) ||
      !read_member_row(domain_id, signature_of(session), member) ||
      int8_t(member[member_rank]) != owner_rank) {
    transaction.cancel_at_exit();
    return rent_area_not_owner;
  }
  uint8_t quota[area_quota_size] = {};
  quota[area_quota_x] = uint8_t(area & 0xFF);
  quota[area_quota_y] = uint8_t(area >> 8);
  table_handle quotas = server_tables[table_area_quotas];
  // An area can be rented only if it has a quota row, belongs to no domain and is marked rentable.
  if (!find_row(quotas, quota, sizeof quota, search_equal, "area") ||
      get_u32le(quota + area_quota_domain_id) != 0 || quota[area_quota_rentable] == 0) {
    transaction.cancel_at_exit();
    return rent_area_not_free;
  }
  if (read_ban_flags(session) & ban_flag_no_rent) {
    transaction.cancel_at_exit();
    return rent_area_no_more_allowed;
  }
  uint8_t nlq[nlq_row_size] = {};
  std::memcpy(nlq + nlq_serial, session_of(session).at(session_serial), 16);
  // The allowance belongs to the session's serial, not to the avatar or the domain. Its row must
  // already exist; a missing one is treated as a broken database, not as a refusal.
  if (!find_row(server_tables[table_nlq], nlq, sizeof nlq, search_equal, "PRIMARY"))
    program_error("rent area: the installation's quota row is missing");
  int32_t allowed = get_i32le(nlq + nlq_areas_allowed);
  if (allowed <= 0) {
    transaction.cancel_at_exit();
    return rent_area_no_more_allowed;
  }
  // Each rental uses up one unit: with 1 left this rental succeeds and stores 0, and the next is
  // refused.
  put_i32le(nlq + nlq_areas_allowed, allowed - 1);
  update_row(server_tables[table_nlq], nlq, sizeof nlq, "PRIMARY");
  put_u32le(quota + area_quota_domain_id, domain_id);
  update_row(quotas, quota, sizeof quota, "area");
  // Comes after the quota row has its new owner, as the notices must describe the stored state.
  change_area_owner_and_notify(area, domain_id);
  send_my_role_entry(session, domain_id);
  return rent_area_done;
}

// ---- GET_DOMAIN_INFO ----

void fill_blocker_name(const uint8_t domain[domain_row_size], uint8_t out[32]) {
  // Leaving early keeps the caller's zeroed name, so a domain that is not blocked, or whose
  // blocker has no account, shows an empty one.
  if (domain[domain_blocked] == 0) return;
  account_record admin;
  if (!read_account(domain + domain_blocker, admin)) return;
  std::u16string name = full_name_of(admin);
  std::string text = format_string("%.32S", std::u16string_view(name));
  // At most 32 bytes are copied and none is added, so a name of full length ends without a
  // terminator.
  std::memcpy(out, text.data(), std::min<size_t>(text.size(), 32));
}

// Walks index "list" from the first row at or after the domain id and stops at the first row of
// another domain. The same buffer is both result and cursor, so the domain id must be compared
// after each hit.
void count_domain_areas(uint32_t domain_id, uint32_t& count, uint32_t& limit_sum) {
  uint8_t quota[area_quota_size] = {};
  put_u32le(quota + area_quota_domain_id, domain_id);
  uint16_t mode = search_greater_or_equal;
  count = limit_sum = 0;
  while (find_row(server_tables[table_area_quotas], quota, sizeof quota, mode, "list") &&
         get_u32le(quota + area_quota_domain_id) == domain_id) {
    ++count;
    limit_sum += limit_from_level(quota[area_quota_level]);
    mode = search_greater;
  }
}

// Fills a reply the caller has zeroed, within the caller's transaction. False means the domain
// does not exist; the job is then untouched and must not be sent.
bool fill_domain_info(uint32_t session, const uint8_t* request, uint8_t job[domain_info_reply_size]) {
  using info = event_get_domain_info;
  uint32_t domain_id = get_u32le(request + request_get_domain_info::domain_id);
  uint8_t domain[domain_row_size];
  if (!read_domain_row(domain_id, domain)) return false;
  put_u32le(job, EVENT_TYPE_GET_DOMAIN_INFO);
  put_u32le(job + info::domain_id, domain_id);
  std::memcpy(job + info::name, domain + domain_name, 64);
  std::memcpy(job + info::description, domain + domain_description, 256);
  std::memcpy(job + info::picture, domain + domain_picture, 16);
  static const uint8_t zero[16] = {};
  const uint8_t* wallpaper = domain + domain_wallpaper;
  // An all-zero wallpaper means none was chosen, and the domain's picture is sent in its place.
  std::memcpy(job + info::wallpaper,
              std::memcmp(wallpaper, zero, 16) == 0 ? domain + domain_picture : wallpaper, 16);
  job[info::listed] = domain[domain_listed];
  job[info::has_arrival_point] = domain[domain_arrival_flag];
  // The reply carries only the first 10 of the 14 bytes that are stored for an arrival point.
  std::memcpy(job + info::arrival_point, domain + domain_arrival_point, 10);
  put_u32le(job + info::rent_left, rent_left(domain, get_server_time(one_day)));
  uint32_t areas = 0, limit_sum = 0;
  count_domain_areas(domain_id, areas, limit_sum);
  put_u32le(job + info::area_count, areas);
  put_f32le(job + info::traffic, domain_traffic_now(domain));
  put_u32le(job + info::area_limit_sum, limit_sum);
  uint8_t member[member_row_size];
  // For a non-member, rank, member flag and order stay 0; the member flag is what tells that case
  // from a member of rank 0.
  if (read_member_row(domain_id, signature_of(session), member)) {
    job[info::rank] = member[member_rank];
    job[info::member] = 1;
    put_u32le(job + info::order, get_u32le(member + member_order));
  }
  std::memcpy(job + info::owner_bytes, domain + domain_owner_settings, owner_byte_count);
  put_u32le(job + info::presence_days, owner_presence_days(domain_id, session));
  fill_blocker_name(domain, job + info::blocker_name);
  // Echoed unchanged from the request, so the requester can tell which of its requests this
  // answers.
  put_u32le(job + info::generation, get_u32le(request + request_get_domain_info::generation));
  return true;
}

// ---- PUT_DOMAIN_INFO ----

enum : uint32_t {
  // Bits of the request's mask, each selecting one group of fields to change. All but mask_blocked
  // are handled in apply_owner_changes; that one counts only for administrators.
  mask_name = 0x1,
  mask_description = 0x2,
  mask_pictures = 0x4,
  mask_listed = 0x8,
  mask_arrival = 0x10,
  mask_owner_bytes = 0x20,
  mask_blocked = 0x40,
};

// A picture signature the domain may name: none (zeros), or a stored
// picture container (references are counted only on stored containers).
bool picture_usable(const uint8_t signature[16]) {
  static const uint8_t none[16] = {};
  if (std::memcmp(signature, none, 16) == 0 || container_exists(picture_container_kind, signature))
    return true;
  write_trace("warning: treat_request_put_domain_info() : picture %02x%02x%02x is not stored\n",
              uint32_t(signature[0]), uint32_t(signature[1]), uint32_t(signature[2]));
  return false;
}

// Applies the owner's changes; true when the wallpaper changed.
bool apply_owner_changes(uint32_t session, uint32_t mask, const uint8_t* request,
                         uint8_t domain[domain_row_size]) {
  // Only the caller's copy of the row is edited here. The caller has already checked the rank and
  // writes the row afterwards.
  bool wallpaper_changed = false;
  using put = request_put_domain_info;
  const uint8_t* picture = request + put::picture;
  const uint8_t* wallpaper = request + put::wallpaper;
  if (mask & mask_name) std::memcpy(domain + domain_name, request + put::name, 64);
  if (mask & mask_description) std::memcpy(domain + domain_description, request + put::description, 256);
  // Picture and wallpaper change together or not at all: if either is not stored, both old ones
  // stay, while the other groups of the mask still apply.
  if ((mask & mask_pictures) && picture_usable(picture) && picture_usable(wallpaper)) {
    // The reference updates and the comparison need the old signatures, so they must come before
    // the copies below overwrite them.
    core_hooks().update_server_container_references(picture_container_kind,
                                                    domain + domain_picture, picture);
    core_hooks().update_server_container_references(picture_container_kind,
                                                    domain + domain_wallpaper, wallpaper);
    wallpaper_changed = std::memcmp(domain + domain_wallpaper, wallpaper, 16) != 0;
    std::memcpy(domain + domain_picture, picture, 16);
    std::memcpy(domain + domain_wallpaper, wallpaper, 16);
  }
  if (mask & mask_listed) domain[domain_listed] = request[put::listed];
  if (mask & mask_arrival) {
    uint8_t place[place_size];
    get_session_position(session, place);
    // The arrival point is taken from where the session stands, not from the request, and only
    // inside an area of this domain. Elsewhere the bit has no effect and the old point stays.
    if (is_area_of_domain(place, get_u32le(domain + domain_row_id))) {
      domain[domain_arrival_flag] = 1;
      std::memcpy(domain + domain_arrival_point, place, 14);
    }
  }
  if (mask & mask_owner_bytes) {
    // The blocked flag is skipped when it falls within the copied owner bytes, so an owner cannot
    // lift a block; apply_administrator_block is the place that sets it.
    for (uint32_t i = 0; i < owner_byte_count; ++i)
      if (domain_owner_settings + i != domain_blocked)
        domain[domain_owner_settings + i] = request[put::owner_bytes + i];
  }
  return wallpaper_changed;
}

void journal_blocking(uint32_t session, const uint8_t domain[domain_row_size], bool blocks) {
  avatar_full_name_text admin;
  format_avatar_full_name(session_of(session).full_name(), admin);
  std::u16string line = u"SERVER_ADMIN ";
  line += text_of(admin);
  line += blocks ? u" blocks domain '" : u" unblocks domain '";
  // The name comes from the edited row, so a rename in the same request is journaled under the new
  // name.
  line += units_of(domain + domain_name, 32);
  line += u"' (domain_id=";
  // The number's digits are plain ASCII, so each can be widened to one UTF-16 unit.
  for (char c : std::to_string(get_u32le(domain + domain_row_id))) line += char16_t(c);
  line += u")";
  core_hooks().append_journal_and_flush(line);
}

void apply_administrator_block(uint32_t session, uint32_t mask, const uint8_t* request,
                               uint8_t domain[domain_row_size]) {
  const session_state& s = session_of(session);
  if (s.u8(session_admin_byte) == 0 || !(mask & mask_blocked)) return;
  uint8_t blocked = request[request_put_domain_info::owner_bytes + domain_owner_bytes::blocked];
  // An unchanged flag ends here, which keeps the recorded blocker and avoids a second journal line
  // for the same state.
  if (blocked == domain[domain_blocked]) return;
  domain[domain_blocked] = blocked;
  // Also overwritten when a block is lifted; fill_blocker_name reads it only while the flag is
  // set.
  std::memcpy(domain + domain_blocker, s.at(session_signature), 16);
  journal_blocking(session, domain, blocked != 0);
}

void send_wallpaper_changed(const uint8_t domain[domain_row_size]) {
  uint8_t job[event_wallpaper_changed::size];
  put_u32le(job, EVENT_TYPE_WALLPAPER_CHANGED);
  std::memcpy(job + event_wallpaper_changed::domain_id, domain + domain_row_id, 4);
  std::memcpy(job + event_wallpaper_changed::wallpaper, domain + domain_wallpaper, 16);
  // The connection count is capped so that the loop never indexes past the session table.
  uint32_t used = std::min<uint32_t>(server_io().used_connection_count(), session_count);
  for (uint32_t s = 0; s < used; ++s)
    if (is_session_valid(int32_t(s)) && session_of(s).u8(session_application_kind) == chat_edition)
      send(4, s, job, sizeof job);
}

// ---- membership ----

bool read_both_members(uint32_t domain_id, uint32_t session, const uint8_t* target,
                       uint8_t user[member_row_size], uint8_t member[member_row_size]) {
  // Fails if either avatar has no member row, so a requester from outside the domain is turned
  // away here, before any rank is compared.
  return read_member_row(domain_id, signature_of(session), user) &&
         read_member_row(domain_id, target, member);
}

// Clears the whole record first, so the text is zero-terminated and no old bytes follow it.
void write_unknown_name(uint8_t* record) {
  std::memset(record, 0, avatar_name_record_size);
  const char16_t* text = u"(unknown)";
  for (size_t i = 0; text[i]; ++i) put_u16le(record + 2 * i, text[i]);
}

}  // namespace

int32_t treat_request_get_area_info(uint8_t channel, uint32_t session, const uint8_t* job) {
  // No transaction may be open around this call, since send_area_info opens its own.
  send_area_info(channel, session, area_at(job + request_get_area_info::area));
  mark_activity(session, activity_area_info);
  return 0;
}

int32_t treat_request_get_my_domains(uint8_t channel, uint32_t session, const uint8_t* job) {
  // Kept between calls instead of on the stack, so it must be cleared each time or entries of an
  // earlier reply would be sent again.
  static thread_local uint8_t reply[my_domains_reply_size];
  std::memset(reply, 0, sizeof reply);
  put_u32le(reply, EVENT_TYPE_GET_MY_DOMAINS);
  std::memcpy(reply + event_get_my_domains::tag, job + request_get_my_domains::tag, 8);
  uint32_t count = 0;
  {
    server_transaction transaction;
    uint32_t now = get_server_time(one_day);
    uint8_t member[member_row_size] = {};
    std::memcpy(member + member_signature, signature_of(session), 16);
    // The search row starts with the requester's signature and rank 6, the other columns zero.
    // Each hit replaces it and becomes the start of the next strictly greater search, so the loop
    // ends when signature or rank changes.
    member[member_rank] = uint8_t(owner_rank);
    // Testing the count first keeps the entries inside the reply; domains beyond my_domains_max
    // are left out.
    while (count < my_domains_max &&
           find_row(server_tables[table_members2], member, sizeof member, search_greater,
                    "groups") &&
           std::memcmp(member + member_signature, signature_of(session), 16) == 0 &&
           int8_t(member[member_rank]) == owner_rank) {
      uint8_t domain[domain_row_size];
      uint32_t domain_id = get_u32le(member + member_domain_id);
      if (!read_domain_row(domain_id, domain))
        program_error("my domains: the domain of an owner is missing");
      uint8_t* entry = reply + event_get_my_domains::entries + my_domain_entry::size * count;
      put_u32le(entry + my_domain_entry::domain_id, domain_id);
      std::memcpy(entry + my_domain_entry::name, domain + domain_name, 64);
      put_u32le(entry + my_domain_entry::rent_left, rent_left(domain, now));
      ++count;
    }
  }
  put_u32le(reply + event_get_my_domains::count, count);
  send(channel, session, reply, sizeof reply);
  mark_activity(session, activity_domain_read);
  return 0;
}

int32_t treat_request_rent_area(uint8_t channel, uint32_t session, const uint8_t* job) {
  uint16_t area = area_at(job + request_rent_area::area);
  int32_t result = rent_in_transaction(session, area, get_u32le(job + request_rent_area::domain_id));
  uint8_t reply[event_rent_area::size];
  put_u32le(reply, EVENT_TYPE_RENT_AREA);
  put_i32le(reply + event_rent_area::result, result);
  send(channel, session, reply, sizeof reply);
  // A successful rental is followed by fresh area information. This is possible only here, after
  // rent_in_transaction has closed its transaction.
  if (result == rent_area_done) send_area_info(channel, session, area);
  mark_activity(session, activity_membership);
  return 0;
}

int32_t treat_request_get_domain_info(uint8_t channel, uint32_t session, const uint8_t* job) {
  uint8_t reply[domain_info_reply_size] = {};
  // Declared outside the block so the reply can be sent after the transaction ends; an unknown
  // domain gets no reply at all.
  bool found;
  {
    server_transaction transaction;
    found = fill_domain_info(session, job, reply);
  }
  if (found) send(channel, session, reply, sizeof reply);
  mark_activity(session, activity_domain_read);
  return 0;
}

int32_t treat_request_put_domain_info(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_put_domain_info::domain_id);
  uint32_t mask = get_u32le(job + request_put_domain_info::mask);
  // The row outlives the transaction because send_wallpaper_changed still reads it after the
  // block.
  uint8_t domain[domain_row_size];
  bool wallpaper_changed = false;
  {
    server_transaction transaction;
    if (!read_domain_row(domain_id, domain)) return 0;
    // Ranks 5 and 6 may edit the domain. The administrator's block below is checked separately and
    // does not require membership.
    int8_t rank = is_domain_member(signature_of(session), domain_id);
    if (rank == 5 || rank == owner_rank)
      wallpaper_changed = apply_owner_changes(session, mask, job, domain);
    apply_administrator_block(session, mask, job, domain);
    put_i64le(domain + domain_change_time, int64_t(current_utc_filetime()));
    update_row(server_tables[table_domain5], domain, sizeof domain, "primary");
    // The directory entry is refreshed from the edited row once that row is written, so both
    // agree.
    refresh_listed_domain(domain);
    // Only the name, the owner bytes and the block flag lead to these notices; a new description
    // or picture alone does not.
    if (mask & (mask_name | mask_owner_bytes | mask_blocked)) {
      send_domain_enter_info_changed(domain_id);
      send_my_role_entry(session, domain_id);
    }
  }
  mark_activity(session, activity_domain_write);
  if (wallpaper_changed) send_wallpaper_changed(domain);
  return 0;
}

int32_t treat_request_change_member_rank(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_change_member_rank::domain_id);
  const uint8_t* target = job + request_change_member_rank::signature;
  int8_t new_rank = int8_t(job[request_change_member_rank::rank]);
  {
    server_transaction transaction;
    uint8_t user[member_row_size], member[member_row_size];
    if (!read_both_members(domain_id, session, target, user, member)) return 0;
    int8_t user_rank = int8_t(user[member_rank]);
    // A server administrator skips both tests. Others need rank_allows_change to agree and may
    // give ranks from -1 (banned) up to their own: a member of rank 4 cannot make anyone rank 5.
    if (!session_of(session).admin_flag(admin_flag_server_admin) &&
        (!rank_allows_change(user_rank, get_u32le(user + member_order),
                             int8_t(member[member_rank]), get_u32le(member + member_order)) ||
         new_rank < -1 || new_rank > user_rank))
      return 0;
    member[member_rank] = uint8_t(new_rank);
    uint32_t now = get_server_time(one_day);
    // A ban set at time 1000 runs to 1144. An expiry that has not passed yet is kept, so banning
    // again does not move it.
    if (new_rank == -1 && get_u32le(member + member_expire) < now)
      put_u32le(member + member_expire, now + ban_expiry_delay);
    update_row(server_tables[table_members2], member, sizeof member, "primary");
    send_domain_enter_info_to_avatar(target, domain_id);
  }
  mark_activity(session, activity_rank);
  return 0;
}

int32_t treat_request_add_member(uint8_t channel, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_add_member::domain_id);
  const uint8_t* target = job + request_add_member::signature;
  uint8_t reply[member_added_reply_size] = {};
  bool added;
  {
    server_transaction transaction;
    uint8_t domain[domain_row_size];
    if (!read_domain_row(domain_id, domain)) return 0;
    uint8_t user[member_row_size];
    // Rank 2 or higher may add anyone; any other requester may add only its own avatar.
    bool strong = read_member_row(domain_id, signature_of(session), user) &&
                  int8_t(user[member_rank]) >= 2;
    if (!strong && std::memcmp(target, signature_of(session), 16) != 0) return 0;
    uint32_t now = get_server_time(one_day);
    uint8_t member[member_row_size] = {};
    put_u32le(member + member_domain_id, domain_id);
    std::memcpy(member + member_signature, target, 16);
    put_u32le(member + member_order, now);
    // The new member starts with the domain's arrival point as its own. The rank stays 0 from the
    // zeroed row.
    member[member_has_arrival] = domain[domain_arrival_flag];
    std::memcpy(member + member_own_arrival_point, domain + domain_arrival_point, 14);
    // An existing row is left as it is, so a banned avatar cannot clear its rank of -1 by joining
    // again. The reply is still built, but sent only if a row was added.
    added = insert_row_unless_present(server_tables[table_members2], member, sizeof member);
    put_u32le(reply, EVENT_TYPE_MEMBER_ADDED);
    using added_event = event_member_added;
    put_u32le(reply + added_event::domain_id, domain_id);
    std::memcpy(reply + added_event::tag, job + request_add_member::tag, 4);
    std::memcpy(reply + added_event::signature, target, 16);
    account_record account;
    // An avatar without an account row can still be a member; its names are then sent as a
    // placeholder and its last login day stays 0.
    if (read_account(target, account)) {
      copy_avatar_name_record(reply + added_event::current_name, account.data() + account_current_name);
      copy_avatar_name_record(reply + added_event::previous_name, account.data() + account_previous_name);
      put_u32le(reply + added_event::last_login_day, get_u32le(account.data() + account_last_login_day));
    } else {
      write_unknown_name(reply + added_event::current_name);
      write_unknown_name(reply + added_event::previous_name);
    }
    put_u32le(reply + added_event::order, now);
  }
  if (added) send(channel, session, reply, sizeof reply);
  mark_activity(session, activity_membership);
  return 0;
}

int32_t treat_request_delete_member(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_delete_member::domain_id);
  const uint8_t* target = job + request_delete_member::signature;
  {
    server_transaction transaction;
    uint8_t user[member_row_size], member[member_row_size];
    if (!read_both_members(domain_id, session, target, user, member)) return 0;
    // The rule receives both signatures besides ranks and orders, so it can tell members who
    // remove themselves from those who remove others.
    if (!rank_allows_removal(int8_t(user[member_rank]), get_u32le(user + member_order),
                             signature_of(session), int8_t(member[member_rank]),
                             get_u32le(member + member_order), target))
      return 0;
    int32_t rc = db_delete(server_tables[table_members2], member, sizeof member, "primary");
    // A row that is already gone is no error, but then no notice is sent; other database failures
    // end the process.
    if (rc != 0 && rc != db_error_not_found) program_error("delete member: delete failed");
    if (rc == 0) send_domain_enter_info_to_avatar(target, domain_id);
  }
  mark_activity(session, activity_membership);
  return 0;
}

int32_t treat_request_pay_rent(uint8_t, uint32_t session, const uint8_t* job) {
  uint32_t domain_id = get_u32le(job + request_pay_rent::domain_id);
  uint32_t days = get_u32le(job + request_pay_rent::days);
  {
    server_transaction transaction;
    uint8_t domain[domain_row_size];
    if (!read_domain_row(domain_id, domain)) return 0;
    uint32_t now = get_server_time(one_day);
    uint32_t left = rent_left(domain, now);
    account_record account;
    if (!read_account(signature_of(session), account)) return 0;
    // Rent can be prepaid up to the smaller of two limits: the horizon for the account's activity
    // passes, and a day's units times owner_presence_days. For the owner the second is 288 * 732 =
    // 210816 units.
    uint64_t limit = std::min<uint64_t>(
        rent_horizon(get_u32le(account.data() + account_activity_passes)),
        uint64_t(one_day) * owner_presence_days(domain_id, session));
    // Computed in 64 bits because days comes straight from the request; a large count would wrap
    // in 32 bits and slip under the limit.
    uint64_t added = uint64_t(days) * one_day;
    // Paying 10 days with one day left needs a limit above 2880 + 288 = 3168. At or over the limit
    // nothing is paid, not even in part.
    if (added + left < limit) {
      put_u32le(domain + domain_rent, get_u32le(domain + domain_rent) + uint32_t(added));
      update_row(server_tables[table_domain5], domain, sizeof domain, "primary");
    }
  }
  mark_activity(session, activity_domain_read);
  return 0;
}

// Deletes the member rows of bans that have run out, so those avatars stop being members and may
// join again. Call it inside a transaction.
void expire_member_bans() {
  uint32_t now = get_server_time(one_day);
  table_handle members = server_tables[table_members2];
  for (;;) {
    uint8_t row[member_row_size] = {};
    // Searching for the first row again works because the previous one was deleted; the loop ends
    // when the table is empty or the first row must stay.
    if (!find_row(members, row, sizeof row, search_first, "expire")) return;
    // Stopping at the first row that is no ban, or a ban still running, relies on index "expire"
    // listing bans first, the earliest expiry in front. A ban whose expiry equals now is removed.
    if (int8_t(row[member_rank]) != -1 || get_u32le(row + member_expire) > now) return;
    delete_row(members, row, sizeof row, "expire");
    // The buffer still holds the deleted row, which supplies the avatar and the domain for the
    // notice.
    send_domain_enter_info_to_avatar(row + member_signature, get_u32le(row + member_domain_id));
  }
}

}  // namespace tavrin
