// The RESPONSE step of the login: the account, the arrival, the replaced
// session, bans, the journal and PROCEED.
#include <cstring>
#include <string>

#include "database/key_encoding.h"
#include "foundation/assert.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/crypto/md5.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "server/core/activity_credit.h"
#include "server/core/ban_flags.h"
#include "server/core/login_settings.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/session_rows.h"
#include "server/core/sessions.h"
#include "server/services/account_links.h"
#include "server/services/account_names.h"
#include "server/services/domain_lookup.h"
#include "server/services/intertavrin_queue.h"
#include "server/services/login_arrival.h"
#include "server/services/login_handshake.h"
#include "server/services/traffic_decay.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_rhs.h"
#include "server/core/tables/layout_sn.h"
#include "foundation/utf16_field.h"
#include "transport/address.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// FILETIME counts 100 ns units, which makes 864000000000 a day.
constexpr uint64_t home_servers_refresh = 300ull * 864000000000ull;  // 300 days
// fill_arrival_card uses bytes 0 to 337 (1 + 64 + 256 + 16 + 1); the last three stay zero.
constexpr size_t card_size = 341;

bool is_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Everything the steps of one RESPONSE share.
struct login_context {
  uint8_t channel = 0;
  uint32_t session = 0;
  // Borrowed from the handler's caller; the context lives only for that one call.
  const uint8_t* job = nullptr;
  session_state* s = nullptr;
  account_record account{};
  bool is_new = false;
  uint32_t today = 0;
  uint64_t now = 0;
  net_address address{};
  uint16_t port = 0;
  // Settled in stages, each overriding the one before: the account's saved place, the position of
  // a replaced double session, then the arrival path.
  uint8_t place[16] = {};
  uint32_t area_domain = 0;
  // Stays zero for sea, unowned land and a blocked domain.
  uint8_t area_signature[16] = {};
  std::u16string area_text;
  uint8_t card[card_size] = {};
  uint8_t origin_domain_name[64] = {};

  bool hidden() const { return s->admin_flag(admin_flag_hidden); }
  // Rests on the flags set from the admin codes at the start of the RESPONSE, not on the
  // administrator names checked in fill_session.
  bool privileged() const { return hidden() || s->admin_flag(admin_flag_server_admin); }
  const uint8_t* signature() const { return s->at(session_signature); }
};

table_handle accounts() { return server_tables[table_signature2]; }

bool read_account(const uint8_t signature[16], account_record& account) {
  // Cleared first, so that no field of a previously read account survives in the key record.
  account = {};
  std::memcpy(account.data(), signature, 16);
  return find_row(accounts(), account.data(), account.size(), search_equal, "signature");
}

std::u16string full_name_of(const uint8_t* names) {
  // Two name records of 52 bytes lie side by side, which is why callers copy names as 104 bytes.
  avatar_full_name pair{avatar_name_record::read(names), avatar_name_record::read(names + 52)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  return std::u16string(text_of(text));
}

void journal_line(const std::u16string& line, bool flush) {
  if (flush)
    core_hooks().append_journal_and_flush(line);
  else
    core_hooks().append_journal(line);
}

// The arrival domain of a new account: the setting for its application,
// else the server's first listed domain.
void place_new_account(login_context& c) {
  uint8_t* a = c.account.data();
  // The fallback place. The top bytes are 0, so it lies in area (0, 0), at 0x8000 >> 8 = 128 mm on
  // x and y and 0x2000 >> 8 = 32 mm on z.
  put_u32le(a + account_saved_place, 0x8000);
  put_u32le(a + account_saved_place + 4, 0x8000);
  put_u32le(a + account_saved_place + 8, 0x2000);
  // A setting of 0 is still a setting: it skips the search for a listed domain and keeps the
  // fallback place.
  std::optional<uint32_t> setting = arrival_domain_setting(c.job[response_application]);
  uint32_t domain_id = 0;
  if (setting)
    domain_id = *setting;
  else
    find_own_listed_domain(c.job[response_login_flag] != 0, domain_id);
  if (domain_id == 0) return;
  uint8_t domain[domain_row_size];
  // A missing domain, or one without an arrival point, also keeps the fallback.
  if (read_domain_row(domain_id, domain) && domain_has_arrival(domain))
    domain_arrival_place(domain, a + account_saved_place);
}

void store_profile_fields(login_context& c) {
  // Shared by new and existing accounts, and called before the row is written. The serial goes to
  // the session as well, where apply_installation_ban later uses it as its key.
  uint8_t* a = c.account.data();
  put_u32le(a + account_activity_passes, get_u32le(c.job + response_activity_passes));
  a[account_profile_login_flag] = c.job[response_login_flag];
  a[account_time_zone] = c.job[response_time_zone];
  std::memcpy(c.s->at(session_serial), c.job + response_serial, 16);
}

void insert_installation_rows(login_context& c, uint32_t areas_allowed, bool only_when_absent) {
  uint8_t sn[sn_row_size];
  std::memcpy(sn + sn_serial, c.job + response_serial, 16);
  std::memcpy(sn + sn_signature, c.signature(), 16);
  // Ties the installation's serial to this account; the quota row below belongs to the serial
  // alone.
  insert_row_unless_present(server_tables[table_sn], sn, sizeof sn);
  uint8_t quota[nlq_row_size] = {};
  std::memcpy(quota + nlq_serial, c.job + response_serial, 16);
  if (only_when_absent) {
    // A separate buffer, because find_row writes the found row over its key and would spoil the
    // row about to be inserted.
    uint8_t probe[nlq_row_size] = {};
    std::memcpy(probe + nlq_serial, quota + nlq_serial, 16);
    if (find_row(server_tables[table_nlq], probe, sizeof probe, search_equal, "PRIMARY")) return;
  }
  // New accounts bring 4 here, existing ones the number from their own row.
  put_u32le(quota + nlq_areas_allowed, areas_allowed);
  insert_row_unless_present(server_tables[table_nlq], quota, sizeof quota);
}

void create_account(login_context& c) {
  // Fills the whole record in memory and inserts it last, so the row appears complete. The key,
  // gender and profile word come from the session, where the PUBLIC_KEY step left them.
  uint8_t* a = c.account.data();
  std::memcpy(a, c.signature(), 16);
  assign_avatar_name(c.job + response_name, c.account);
  put_u32le(a + account_server_day_last_login, get_server_time(1));
  put_u32le(a + account_creation_day, c.today);
  put_u32le(a + account_last_login_day, c.today);
  put_u32le(a + account_login_day_count, 1);
  std::memcpy(a + account_public_key, c.s->at(session_public_key), 260);
  // Only the first of the three token slots is filled; later logins fill the others through
  // rotate_tokens.
  std::memcpy(a + account_login_tokens, c.job + response_new_token, 16);
  place_new_account(c);
  store_profile_fields(c);
  a[account_gender] = c.s->u8(session_gender);
  put_u32le(a + account_profile_word, c.s->u32(session_profile_word));
  std::memcpy(a + account_last_serial, c.job + response_serial, 16);
  record_login_address(c.address, c.account);
  insert_installation_rows(c, 4, true);
  insert_row(accounts(), c.account.data(), c.account.size());
}

bool same_name_text(const uint8_t* requested, const uint8_t* current) {
  // Compares the 48 text bytes only. Both sides go through the same copy function, so differences
  // it evens out do not count as a new name, and the number behind the text is ignored.
  uint8_t a[avatar_name_record_size] = {}, b[avatar_name_record_size];
  std::memcpy(a, requested, 48);
  uint8_t clean[avatar_name_record_size];
  copy_avatar_name_record(clean, a);
  copy_avatar_name_record(b, current);
  return std::memcmp(clean, b, 48) == 0;
}

void refresh_name(login_context& c) {
  uint8_t* a = c.account.data();
  // The previous name is kept for three months after a change: with 100 stored it survives month
  // 103 and is wiped in month 104. The second comparison covers a stored month that lies ahead of
  // the clock.
  int64_t month_now = name_change_month(c.now);
  int64_t month_then = get_u16le(a + account_name_change_month);
  if (month_now - month_then > 3 || month_then - month_now > 3)
    std::memset(a + account_previous_name, 0, avatar_name_record_size);
  const uint8_t* requested = c.job + response_name;
  bool assign = !same_name_text(requested, a + account_current_name);
  if (!assign) {
    // The same name is assigned again when its form with number 0 is free, so an avatar that had
    // to take a numbered name can lose the number once nobody holds the plain one. An avatar that
    // already holds the plain form finds it taken and keeps it.
    uint8_t zero_numbered[avatar_name_record_size] = {};
    std::memcpy(zero_numbered, requested, 48);
    assign = !is_avatar_name_taken(zero_numbered);
  }
  if (assign) assign_avatar_name(requested, c.account);
}

// The tokens after this login, or false for a bad token number.
bool rotate_tokens(uint8_t* tokens, uint8_t number, const uint8_t* new_token) {
  // `number` is the slot to give up: the tokens before it move down one and the new one goes
  // first. From A, B, C with new token N, 0 gives N B C, 1 gives N A C, and 2 gives N A B. 255
  // names no slot and drops the last, as 2 does; 3 to 254 are refused. The ranges overlap, hence
  // memmove.
  if (number < 3)
    std::memmove(tokens + 16, tokens, 16u * number);
  else if (number == 255)
    std::memmove(tokens + 16, tokens, 32);
  else
    return false;
  std::memcpy(tokens, new_token, 16);
  return true;
}

// Steps for an existing account; false: the login is refused.
bool update_account(login_context& c) {
  uint8_t* a = c.account.data();
  // Changes below stay in the record until update_row at the end. On a refusal that write is
  // skipped, and the caller cancels the transaction for whatever the steps before it wrote.
  put_u32le(a + account_server_day_last_login, get_server_time(1));
  record_login_address(c.address, c.account);
  refresh_name(c);
  // Counts days, not logins: a second login on the same day adds nothing, and hidden
  // administrators leave no trace in either field.
  if (!c.hidden() && get_u32le(a + account_last_login_day) != c.today) {
    put_u32le(a + account_last_login_day, c.today);
    put_u32le(a + account_login_day_count, get_u32le(a + account_login_day_count) + 1);
  }
  const uint8_t* new_token = c.job + response_new_token;
  uint8_t* tokens = a + account_login_tokens;
  // Checked against the tokens as stored, before the rotation, so a token can never sit in two
  // slots.
  for (int i = 0; i < 3; ++i) {
    if (std::memcmp(tokens + 16 * i, new_token, 16) == 0) {
      write_trace("error: request.new_token already exists\n");
      return false;
    }
  }
  uint8_t number = c.job[response_token_number];
  if (!rotate_tokens(tokens, number, new_token)) {
    write_trace("error: request.token_nr has bad value %u\n", uint32_t(number));
    return false;
  }
  store_profile_fields(c);
  // Runs after the record is settled but reads only its area allowance.
  insert_installation_rows(c, get_u32le(a + account_areas_allowed), false);
  update_row(accounts(), c.account.data(), c.account.size(), "signature");
  return true;
}

// An older session of the same account gives way; the new avatar arrives
// where the old one stood.
void replace_double_sessions(login_context& c) {
  // Held for the whole scan, since it changes sessions other than the caller's.
  section_guard guard(session_lock());
  uint32_t used = server_io().used_connection_count();
  for (uint32_t other = 0; other < used && other < session_count; ++other) {
    if (other == c.session) continue;
    session_state& o = session_of(other);
    // Sessions still in the handshake are left alone; only one that finished its login counts as a
    // double.
    if (o.login_state() < login_done) continue;
    if (std::memcmp(o.at(session_signature), c.signature(), 16) != 0) continue;
    // A hidden administrator's session goes without a journal line, just as log_entry writes none
    // for its arrival.
    if (!o.admin_flag(admin_flag_hidden)) {
      avatar_full_name_text name;
      format_avatar_full_name(o.full_name(), name);
      journal_line(std::u16string(text_of(name)) + u" LEAVES (FORCE DISCONNECT DOUBLE SESSION)",
                   true);
    }
    // Read while the old session still stands, and it replaces the saved place; an arrival path
    // may still override it.
    get_session_position(other, c.place);
    release_session_mesh_locks(other);
    if (o.u8(session_sitting)) queue_avatar_event(c.signature(), o.u32(session_seat_object), 0);
    TAVRIN_ASSERT(o.login_state() >= login_done);
    // Out of login_done, the old session no longer counts in this scan or in link_same_address,
    // even though its connection is still open.
    o.set_login_state(login_new);
    uint8_t event[4];
    put_u32le(event, EVENT_TYPE_FORCE_DISCONNECT_CLIENT);
    server_io().put_job(channel_number{0}, connection_number{other}, event, sizeof event);
    // Both flags make the change of session silent: the old one counts as already departed and the
    // new one as already arrived, so announce_arrival skips the presence change and the message
    // for an avatar that never really left.
    o.set_u8(session_departure_announced, 1);
    c.s->set_u8(session_arrival_announced, 1);
    // Closes only after pending output, so the disconnect event queued above can still go out.
    server_io().close_connection_after_output(connection_number{other}, 0);
  }
}

void queue_app_message(const uint8_t target[8], uint32_t kind, const uint8_t user[16]) {
  // make_unique value-initialises the record, so fields not set below keep their defaults. Kind 1
  // goes to a home server dropped from the user's list, kind 9 to this server itself on arrival.
  auto message = std::make_unique<app_message_record>();
  std::memcpy(message->target_server_id, target, 8);
  message->kind = kind;
  std::memcpy(message->user, user, 16);
  queue_intertavrin_message(*message);
}

void store_home_servers(login_context& c) {
  const uint8_t* list = c.job + response_home_servers;
  // An empty first entry means the client sent no list; the stored one is kept untouched.
  if (is_zero(list, 8)) return;
  std::memcpy(c.s->at(session_home_servers), list, 32);
  table_handle table = server_tables[table_rhs];
  uint8_t row[home_servers_row_size] = {};
  std::memcpy(row + home_servers_user, c.signature(), 16);
  bool exists = find_row(table, row, sizeof row, search_equal, "user");
  uint8_t* stored = row + home_servers_list;
  bool changed = std::memcmp(stored, list, 32) != 0;
  if (changed) {
    // Tells each server that dropped off the list. From A, B to B, C only A gets a message: B is
    // kept, and the empty entries are skipped. This has to run before the new list overwrites the
    // stored one.
    for (int i = 0; i < 4; ++i) {
      const uint8_t* id = stored + 8 * i;
      bool kept = false;
      for (int j = 0; j < 4; ++j) kept |= std::memcmp(id, list + 8 * j, 8) == 0;
      if (!is_zero(id, 8) && !kept) queue_app_message(id, 1, c.signature());
    }
    std::memcpy(stored, list, 32);
  }
  uint64_t stamp = get_u64le(row + home_servers_time);
  // An unchanged list gets a new time only after 300 days. A first row always counts as changed,
  // because a non-empty list differs from its zeroed one, so it is stamped too.
  if (changed || c.now - stamp > home_servers_refresh) put_u64le(row + home_servers_time, c.now);
  if (exists)
    update_row(table, row, sizeof row, "user");
  else
    insert_row(table, row, sizeof row);
}

bool read_area_row(uint8_t x, uint8_t y, uint8_t quota[area_quota_size]) {
  std::memset(quota, 0, area_quota_size);
  quota[area_quota_x] = x;
  quota[area_quota_y] = y;
  return find_row(server_tables[table_area_quotas], quota, area_quota_size, search_equal, "area");
}

void read_domain_or_fail(uint32_t domain_id, uint8_t row[domain_row_size]) {
  // An area row naming a domain without a row means the tables contradict each other, so this
  // stops the program instead of refusing one login.
  if (!read_domain_row(domain_id, row))
    program_error("login: the domain of an owned area is missing");
}

void settle_arrival_area(login_context& c) {
  uint8_t quota[area_quota_size];
  // Bytes 3 and 7 are the top bytes of little-endian x and y, which hold the area: x = 0x05001000
  // gives area 5. The place must be final by now, or the domain reported would belong to another
  // area.
  if (read_area_row(c.place[3], c.place[7], quota) && quota[area_quota_kind] == 1) {
    c.area_domain = get_u32le(quota + area_quota_domain_id);
    if (c.area_domain == 0) {
      c.area_text = u"unowned land";
    } else {
      uint8_t domain[domain_row_size];
      read_domain_or_fail(c.area_domain, domain);
      c.area_text = utf16_field_text(domain + domain_name, 32);
      // The wallpaper is preferred; an all-zero one means there is none and the picture stands in.
      const uint8_t* picture = is_zero(domain + domain_wallpaper, 16) ? domain + domain_picture
                                                                      : domain + domain_wallpaper;
      if (!domain[domain_blocked]) std::memcpy(c.area_signature, picture, 16);
    }
  } else {
    c.area_text = u"sea/";
  }
  reset_avatar_appearance(c.session, c.s->u8(session_gender));
}

void fill_arrival_card(login_context& c, const arrival_path& path) {
  uint32_t domain_id = 0;
  // Only two kinds show a card: a domain path shows the named domain, and "/" shows the one owning
  // area (0, 0). For role, invitation and unreadable paths domain_id stays 0 and the card stays
  // zeroed.
  if (path.kind == arrival_kind::domain) {
    domain_id = uint32_t(path.number);
  } else if (path.kind == arrival_kind::root) {
    uint8_t quota[area_quota_size];
    if (read_area_row(0, 0, quota) && quota[area_quota_kind] == 1)
      domain_id = get_u32le(quota + area_quota_domain_id);
  }
  if (path.kind != arrival_kind::domain && domain_id == 0) return;
  uint8_t domain[domain_row_size];
  if (!read_domain_row(domain_id, domain) || !domain_has_arrival(domain)) return;
  // Marks the card as present. Then come the name at 1, the description at 65, the picture at 321
  // and one byte at 337.
  c.card[0] = 1;
  std::memcpy(c.card + 1, domain + domain_name, 64);
  std::memcpy(c.card + 65, domain + domain_description, 256);
  std::memcpy(c.card + 321, domain + domain_picture, 16);
  c.card[337] = domain[domain_card_byte];
}

void record_own_address(login_context& c) {
  // The server learns under which host and port it is reached from what the client says it
  // connected to, and keeps one row per host and port.
  net_address reached{};
  std::memcpy(reached.bytes, c.job + response_server_address, 16);
  // An address that works only on this machine or its local network is no use to others, so no row
  // is made and the session's checksum is zeroed.
  if (is_loopback_address(reached) || is_local_network_address(reached)) {
    std::memset(c.s->at(session_server_checksum), 0, 16);
    return;
  }
  const uint8_t* host = c.job + response_host;  // 256 bytes of text, then the u16 port
  // One hash over host and port together, which needs the port to follow the 256 host bytes
  // directly in the job (256 + 2 = 258). Two ports on one host therefore get two rows.
  md5(host, 258, c.s->at(session_server_checksum));
  uint16_t port = get_u16le(c.job + response_port);
  set_own_host_name(is_ipv6_address(reached), host, port);
  table_handle table = server_tables[table_server_url2];
  uint8_t row[server_url_row_size] = {};
  std::memcpy(row + server_url_checksum, c.s->at(session_server_checksum), 16);
  // A first contact inserts a minimal row; the code below then fills in and updates new and old
  // rows alike.
  if (!find_row(table, row, sizeof row, search_equal, "PRIMARY")) {
    std::memcpy(row + server_url_server_id, server_id.data(), server_id_size);
    std::memcpy(row + server_url_host, host, 256);
    put_u16le(row + server_url_port, port);
    row[server_url_listed] = 1;
    insert_row(table, row, sizeof row);
  }
  std::memcpy(row + server_url_server_id, server_id.data(), server_id_size);
  row[server_url_listed] = 1;
  decay_daily_mean(row);
  put_f32le(row + server_url_daily_mean, 1.0f);
  // One call clears two neighbouring fields. Without it, a server that no longer has a listed
  // domain would go on showing the old one's name and description.
  std::memset(row + server_url_domain_name, 0, 64 + 256);  // the name and the description
  std::memset(row + server_url_picture, 0, server_url_domain_tail_size);
  uint32_t domain_id = 0;
  uint8_t domain[domain_row_size];
  // With a listed domain, its texts and traffic replace the blanks and the mean of 1.0 set above.
  if (find_own_listed_domain(true, domain_id) && read_domain_row(domain_id, domain)) {
    std::memcpy(row + server_url_domain_name, domain + domain_name, 64);
    std::memcpy(row + server_url_domain_description, domain + domain_description, 256);
    put_f32le(row + server_url_daily_mean, domain_traffic_now(domain));
    put_u32le(row + server_url_info_time, five_minute_stamp(c.now));
    std::memcpy(row + server_url_picture, domain + domain_picture, 16);
    row[server_url_card_byte] = domain[domain_card_byte];
  }
  update_row(table, row, sizeof row, "PRIMARY");
}

void link_same_address(login_context& c) {
  // Administrators would otherwise be tied to every account that shares their address.
  if (c.privileged()) return;
  bool linked = false;
  uint32_t used = server_io().used_connection_count();
  for (uint32_t other = 0; other < used && other < session_count; ++other) {
    if (other == c.session) continue;
    session_state& o = session_of(other);
    if (o.login_state() < login_done) continue;
    // Only the address is compared, not the port, so two computers behind one shared address count
    // as related.
    if (std::memcmp(o.at(session_client_address), c.address.bytes, 16) != 0) continue;
    if (std::memcmp(o.at(session_signature), c.signature(), 16) == 0) continue;
    // Linked in both directions, so each account's record can name the other.
    link_related_account(o.at(session_signature), c.session);
    link_related_account(c.signature(), other);
    linked = true;
  }
  // Linking may change this account's stored row, and log_entry takes the aliases from c.account,
  // so the copy in memory is read again.
  if (linked && !read_account(c.signature(), c.account))
    program_error("login: the account vanished while linking");
}

void read_origin_domain_name(login_context& c) {
  uint8_t quota[area_quota_size];
  // Without an area row, an owner or a domain row the name stays zeroed, and PROCEED carries it
  // that way.
  if (!read_area_row(0, 0, quota)) return;
  uint32_t domain_id = get_u32le(quota + area_quota_domain_id);
  uint8_t domain[domain_row_size];
  if (domain_id != 0 && read_domain_row(domain_id, domain))
    std::memcpy(c.origin_domain_name, domain + domain_name, 64);
}

std::u16string alias_text(const uint8_t* signature) {
  // An empty slot and an account that no longer exists both give an empty text, so the entry line
  // simply lacks that alias.
  if (is_zero(signature, 16)) return {};
  account_record other;
  if (!read_account(signature, other)) return {};
  return u" [ALIAS=" + full_name_of(other.data() + account_current_name) + u"]";
}

void log_entry(login_context& c) {
  // Takes the name from the session, so fill_session must have run. The two aliases are
  // neighbouring 16-byte signatures in the account row.
  std::u16string name = full_name_of(c.s->at(session_current_name));
  entry_line_parts parts;
  parts.full_name = name;
  parts.alias_1 = alias_text(c.account.data() + account_related_accounts);
  parts.alias_2 = alias_text(c.account.data() + account_related_accounts + 16);
  parts.area = c.area_text;
  parts.address = format_address(c.address);
  parts.port = c.port;
  parts.account = field_text(c.job + response_user, 16);
  parts.computer = field_text(c.job + response_computer, 16);
  parts.application = application_name(c.job[response_application]);
  parts.build = get_u16le(c.job + response_build);
  journal_line(format_entry_line(parts), false);
  write_trace("info: session %d : (USER=%S IP=%s:%u DOMAIN=%S)\n", int32_t(c.session),
              std::u16string_view(name), parts.address, uint32_t(c.port),
              std::u16string_view(c.area_text));
}

// False when the installation is banned.
bool apply_installation_ban(login_context& c) {
  if (c.privileged()) return true;
  uint8_t ban[ban_row_size] = {};
  // The serial was put into the session by store_profile_fields; bans hold for an installation,
  // whichever account it uses.
  std::memcpy(ban, c.s->at(session_serial), 16);
  if (!find_row(server_tables[table_ban], ban, sizeof ban, search_equal, "PRIMARY")) return true;
  // A ban ends at its expiry time exactly; the row may stay in the table after that.
  if (get_u64le(ban + ban_expiry) <= c.now) return true;
  uint32_t flags = get_u32le(ban + ban_flags);
  // The flags are published even when the login goes on. Only bit 0 bars entry: flags 6 lets the
  // user in with 6 in force, flags 3 refuses.
  ban_flags_ref(c.session).store(flags, std::memory_order_relaxed);
  if ((flags & 1) == 0) return true;
  std::u16string name = full_name_of(c.s->at(session_current_name));
  journal_line(name + u" BANNED", false);
  write_trace("info: session %d : %S %s\n", int32_t(c.session), std::u16string_view(name),
              "BANNED");
  return false;
}

void fill_session(login_context& c) {
  session_state& s = *c.s;
  // Copies both 52-byte name records at once.
  std::memcpy(s.at(session_current_name), c.account.data() + account_current_name, 104);
  s.set_u8(session_gender, c.account[account_gender]);
  s.set_u32(session_voice_volume, get_u32le(c.job + response_voice_volume));
  s.set_u8(session_application_kind, c.job[response_application]);
  std::string name = utf16_to_utf8(full_name_of(s.at(session_current_name)));
  // Either an admin code or a listed name is enough. The result goes only into the admin byte; the
  // flags stay as the codes set them.
  bool admin = s.admin_flag(admin_flag_server_admin) || is_named_administrator(name);
  s.set_u8(session_admin_byte, admin ? 1 : 0);
}

void send_proceed(login_context& c) {
  // Zeroed, so no stack bytes reach the client in fields left unset.
  uint8_t job[proceed_size] = {};
  const uint8_t* a = c.account.data();
  put_u32le(job, REPLY_TYPE_PROCEED);
  std::memcpy(job + proceed_names, a + account_current_name, 104);
  std::memcpy(job + proceed_place, c.place, 16);
  put_u32le(job + proceed_domain_id, c.area_domain);
  std::memcpy(job + proceed_domain_signature, c.area_signature, 16);
  std::memcpy(job + proceed_server_id, server_id.data(), 8);
  std::memcpy(job + proceed_origin_domain, c.origin_domain_name, 64);
  std::memcpy(job + proceed_admin_flags, c.s->at(session_admin_flags), 8);
  std::memcpy(job + proceed_account_a, a + account_profile_save_count, 2);
  std::memcpy(job + proceed_account_c, a + account_profile_save_mark, 16);
  std::memcpy(job + proceed_account_b, a + account_photo, 16);
  // 0xFFFFFFFF tells the client that reports are not stored here, as distinct from 0, a stored
  // length of nothing.
  uint32_t crash = current_login_modes().store_crash_reports
                       ? get_u32le(a + account_crash_report_length)
                       : 0xFFFFFFFFu;
  put_u32le(job + proceed_crash_report, crash);
  std::memcpy(job + proceed_card, c.card, card_size);
  job[proceed_admin_byte] = c.s->u8(session_admin_byte);
  server_io().put_job(channel_number{c.channel}, connection_number{c.session}, job, sizeof job);
}

// The account work of the login, in one transaction: false when the login
// is refused (nothing is kept).
bool store_login(login_context& c) {
  // Stays open until return, so the account, home server, address and link changes are kept or
  // dropped together.
  server_transaction transaction;
  c.is_new = !read_account(c.signature(), c.account);
  // Fetched before the account steps, because both branches record the address in the account.
  server_io().get_connection_address(connection_number{c.session}, c.address, c.port);
  std::memcpy(c.s->at(session_client_address), c.address.bytes, 16);
  c.s->set_u16(session_client_port, c.port);
  if (c.is_new) {
    create_account(c);
  } else if (!update_account(c)) {
    transaction.cancel_at_exit();
    return false;
  }
  // The order matters: the saved place is the default, a replaced session overrides it, the path
  // overrides both, and only then is the area under the final place looked up.
  std::memcpy(c.place, c.account.data() + account_saved_place, 16);
  replace_double_sessions(c);
  store_home_servers(c);
  arrival_path path = parse_arrival_path(c.job + response_arrival_path);
  apply_arrival_path(path, c.session, c.place);
  settle_arrival_area(c);
  fill_arrival_card(c, path);
  record_own_address(c);
  // Comes after replace_double_sessions, which has already taken an older session of this account
  // out of login_done.
  link_same_address(c);
  read_origin_domain_name(c);
  return true;
}

void announce_arrival(login_context& c) {
  send_event_url_list(c.session);
  // A transaction of its own: the account work is already finished, and nothing here can undo the
  // login.
  server_transaction transaction;
  send_blockings(c.session, false);
  // Already set when this session replaced a double, in which case scripts and this server are not
  // told of a new arrival.
  if (!c.s->u8(session_arrival_announced)) {
    set_avatar_presence_for_scripts(c.signature(), 1);
    queue_app_message(server_id.data(), 9, c.signature());
    c.s->set_u8(session_arrival_announced, 1);
  }
  send_tavrin_colors(c.session);
}

}  // namespace

int32_t treat_request_response(uint8_t channel, uint32_t session, const uint8_t* job) {
  session_state& s = session_of(session);
  if (s.login_state() != login_challenged) return -1;
  // Matched before store_login, since hidden() and privileged() decide there about day counting
  // and account links. Flags are only ever raised here, never lowered.
  std::array<uint8_t, admin_code_count> flags = match_admin_codes(job + response_admin_codes);
  for (uint32_t j = 0; j < admin_code_count; ++j)
    if (flags[j]) s.set_u8(session_admin_flags + j, 1);

  login_context c;
  c.channel = channel;
  c.session = session;
  c.job = job;
  c.s = &s;
  c.now = current_utc_filetime();
  calendar_time date = filetime_to_calendar(c.now);
  c.today = calendar_day_number(date.year, date.month, date.day);

  // A refusal here comes before the state changes, so the session is never seen as logged in.
  if (!store_login(c)) return -1;

  fill_session(c);
  if (!c.hidden()) log_entry(c);
  // Runs after store_login has returned, so a banned installation's account changes are kept, and
  // the journal shows the entry line followed by the ban.
  if (!apply_installation_ban(c)) return -1;
  start_session_relay(session, c.place);
  TAVRIN_ASSERT(s.login_state() == login_challenged);
  // From here on other logins see this session when they look for doubles or shared addresses. It
  // is set before PROCEED goes out, so the client's next requests meet a finished login.
  s.set_login_state(login_done);
  send_proceed(c);
  announce_arrival(c);
  return 0;
}

}  // namespace tavrin
