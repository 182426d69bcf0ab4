/*
 * Finds, renews or creates the database row behind a web visitor and mirrors it into the handler's
 * state. load_web_user drives this inside one transaction: it settles one entry of the deletion
 * queue, looks for a row by cookie and then, for visitors without a linked session, by address,
 * and ends in renew_row or create_row before copy_into_state. Both of those call
 * add_web_user_references with a delta of 0, which queues an unreferenced row under its new
 * expiry. The searches take their key from the row buffer and leave the found row in it.
 */
#include "web/web_users.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/bytes.h"
#include "foundation/crypto/random.h"
#include "foundation/program_error.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "web/web_transaction.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_group_user_to_del.h"
#include "server/core/tables/layout_signature2.h"
#include "web/handler_state.h"
#include "web/web_clock.h"

namespace tavrin {

namespace {

constexpr uint32_t ban_web_flag = 0x80;
constexpr int32_t web_user_lifetime_days = 30;

table_handle users() { return server_tables[table_groupuser2]; }
table_handle deletion_queue() { return server_tables[table_group_user_to_del]; }

// The field is eight characters without a terminator, hence the explicit length. Callers compare
// the result as text with web_date_text dates.
std::string date_of(const uint8_t* row) {
  return std::string(reinterpret_cast<const char*>(row + web_user_expire), 8);
}

void set_date(uint8_t* field, const std::string& date) { std::memcpy(field, date.data(), 8); }

bool all_zero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i]) return false;
  return true;
}

const char* guest_word(uint32_t language) {
  static const char* const words[3] = {"Invit\xC3\xA9", "Guest", "Gast"};
  return words[language < 3 ? language : 1];
}

void write_guest_name(uint8_t* row, uint32_t language, int64_t user) {
  char text[40];
  // The last five digits are kept and padded with zeros: in language 1, user 1234567 becomes
  // Guest_34567 and user 42 becomes Guest_00042. Names can therefore repeat between users.
  std::snprintf(text, sizeof text, "%s_%05d", guest_word(language), int(user % 100000));
  std::u16string name;
  for (const char* p = text; *p;) {  // the words are ASCII but for one UTF-8 "é"
    uint8_t c = uint8_t(*p);
    // 0xC3 leads the two-byte UTF-8 form of U+00C0 to U+00FF. The second byte gives the low six
    // bits: C3 A9 becomes 0xC0 | 0x29 = 0xE9.
    if (c == 0xC3) {
      name += char16_t(0xC0 | (uint8_t(p[1]) & 0x3F));
      p += 2;
    } else {
      name += char16_t(c);
      ++p;
    }
  }
  // Clearing the whole field first leaves zeros behind a short name; a longer one is cut at
  // web_user_name_units.
  std::memset(row + web_user_display_name, 0, web_user_name_units * 2);
  for (size_t i = 0; i < name.size() && i < web_user_name_units; ++i)
    put_u16le(row + web_user_display_name + 2 * i, name[i]);
}

// Step 2: at most one queued row is looked at per call.
void purge_one(const std::string& today) {
  uint8_t queued[user_to_del_row_size] = {};
  if (!find_row(deletion_queue(), queued, sizeof queued, search_first, "expire")) return;
  uint8_t row[web_user_row_size] = {};
  std::memcpy(row + web_user_number, queued + user_to_del_user, 8);
  if (!find_row(users(), row, sizeof row, search_equal, "user")) {
    delete_row(deletion_queue(), queued, sizeof queued, "user");  // nothing left to delete
    return;
  }
  // The row has gained references since it was queued, so just the queue entry goes.
  // add_web_user_references queues the row again when its count returns to 0.
  if (get_u32le(row + web_user_reference_count) != 0) {
    delete_row(deletion_queue(), queued, sizeof queued, "user");
  } else if (date_of(row) < today) {
    // The expiry must lie before today. A row that expires today is already refused by
    // load_web_user but is not deleted yet.
    delete_row(users(), row, sizeof row, "user");
    delete_row(deletion_queue(), queued, sizeof queued, "user");
  } else {
    // The row has not run out, so the entry takes over the row's own date and is looked at again
    // when it comes first in expiry order.
    std::memcpy(queued + user_to_del_expire, row + web_user_expire, 8);
    update_row(deletion_queue(), queued, sizeof queued, "user");
  }
}

bool find_by_cookie(const std::array<uint8_t, 16>& cookie, uint8_t* row) {
  std::memset(row, 0, web_user_row_size);
  std::memcpy(row + web_user_cookie, cookie.data(), 16);
  return find_row(users(), row, web_user_row_size, search_equal, "cookie");
}

// Step 4: the newest guest row of the address.
bool find_guest_of_address(const net_address& address, uint8_t* row) {
  uint8_t key[web_user_row_size] = {};
  std::memcpy(key + web_user_ip, address.bytes, 16);
  // Pairing the address with the largest number makes the first search land on the highest user
  // number of that address.
  put_i64le(key + web_user_number, std::numeric_limits<int64_t>::max());
  uint16_t mode = search_less_or_equal;
  while (find_row(users(), key, sizeof key, mode, "ip")) {
    // The walk has left the rows of this address, so it has no guest row.
    if (std::memcmp(key + web_user_ip, address.bytes, 16) != 0) return false;
    if (!key[web_user_has_account]) {
      std::memcpy(row, key, web_user_row_size);
      return true;
    }
    // The account row just found is now the key. A strict search moves on to the next lower one;
    // with search_less_or_equal the loop would find the same row again.
    mode = search_less;
  }
  return false;
}

// Draws again while the value is all zero, which load_web_user takes as no cookie, or already
// belongs to a row.
std::array<uint8_t, 16> unused_cookie() {
  std::array<uint8_t, 16> cookie{};
  uint8_t row[web_user_row_size];
  do gen_random(cookie.size(), cookie.data());
  while (all_zero(cookie.data(), 16) || find_by_cookie(cookie, row));
  return cookie;
}

// One above the highest number present, or 1 for an empty table. The insert in create_row must
// follow before another number is asked for, or both would be equal.
int64_t next_user_number() {
  uint8_t row[web_user_row_size] = {};
  if (!find_row(users(), row, sizeof row, search_last, "user")) return 1;
  return get_i64le(row + web_user_number) + 1;
}

// load_web_user has matched the row's signature with the session's, and renew_row has just read
// that account, so a failed read here contradicts both and is a program error.
void refresh_from_account(uint8_t* row, const http_handler_state& state) {
  uint8_t account[account_record_size];
  if (!read_account_row(row + web_user_signature, account))
    program_error("load_web_user: the proved account has no row");
  fill_web_user_from_account(row, account);
  row[web_user_has_nickname] = 1;
  row[web_user_restricted] = state.restricted;
}

// Step 7.
void create_row(http_handler_state& state, uint8_t* row, const std::string& in30) {
  // The buffer may still hold a search key or a row that load_web_user turned down, so nothing of
  // it may carry over.
  std::memset(row, 0, web_user_row_size);
  state.cookie = unused_cookie();
  int64_t user = next_user_number();
  put_i64le(row + web_user_number, user);
  std::memcpy(row + web_user_cookie, state.cookie.data(), 16);
  set_date(row + web_user_expire, in30);
  std::memcpy(row + web_user_ip, state.remote_address.bytes, 16);
  uint8_t account[account_record_size];
  // When the account of a linked session cannot be read, the visitor becomes a guest and the link
  // is dropped from the state.
  if (state.session_linked && read_account_row(state.signature.data(), account)) {
    row[web_user_has_account] = 1;
    std::memcpy(row + web_user_signature, state.signature.data(), 16);
    fill_web_user_from_account(row, account);
    row[web_user_has_nickname] = 1;
    row[web_user_restricted] = state.restricted;
  } else {
    state.session_linked = 0;
    row[web_user_icon_kind] = 2;
    put_u32le(row + web_user_language, state.language);
    write_guest_name(row, state.language, user);
  }
  // The count is 0, so this queues the new row for deletion at once. It copies number and expiry,
  // which must be set before.
  add_web_user_references(0, row);
  insert_row(users(), row, web_user_row_size);
}

// Step 8.
void renew_row(http_handler_state& state, uint8_t* row, const std::string& in30) {
  std::memcpy(row + web_user_ip, state.remote_address.bytes, 16);
  set_date(row + web_user_expire, in30);
  uint8_t account[account_record_size];
  if (state.session_linked && !read_account_row(state.signature.data(), account))
    state.session_linked = 0;
  if (state.session_linked) {
    refresh_from_account(row, state);
  } else if (row[web_user_has_account]) {
    // The row is tied to an account but this session is not linked to it: the profile fields are
    // refreshed, while the restricted flag stays as stored.
    if (read_account_row(row + web_user_signature, account))
      fill_web_user_from_account(row, account);
  } else {
    put_u32le(row + web_user_language, state.language);
  }
  add_web_user_references(0, row);
  update_row(users(), row, web_user_row_size, "cookie");
}

bool ban_listed(const uint8_t* serial) {
  uint8_t ban[ban_row_size] = {};
  std::memcpy(ban + ban_serial, serial, 16);
  if (!find_row(server_tables[table_ban], ban, sizeof ban, search_equal, "PRIMARY")) return false;
  // A listed serial counts while the ban's expiry is still ahead and its flags include the web
  // bit.
  return get_u64le(ban + ban_expiry) > web_filetime() && (get_u32le(ban + ban_flags) & ban_web_flag);
}

// Step 9.
void copy_into_state(http_handler_state& state, const uint8_t* row) {
  state.user_number = get_i64le(row + web_user_number);
  std::memcpy(state.cookie.data(), row + web_user_cookie, 16);
  for (uint32_t i = 0; i < web_user_name_units; ++i)
    state.display_name[i] = get_u16le(row + web_user_display_name + 2 * i);
  state.has_nickname = row[web_user_has_nickname];
  state.language = get_u32le(row + web_user_language);
  if (state.language > 2) state.language = 1;
  state.icon_kind = int8_t(row[web_user_icon_kind]);
  state.domain_bar_exempt = row[web_user_domain_bar_exempt];
  // From here the state carries the row's signature, also when session_linked is 0.
  std::memcpy(state.signature.data(), row + web_user_signature, 16);
  state.has_account = row[web_user_has_account];
  state.banned = row[web_user_banned];
  state.active_periods = get_u32le(row + web_user_active_periods);
  state.restricted = row[web_user_restricted];
  std::memcpy(state.serial.data(), row + web_user_serial, 16);
  std::memcpy(state.tz_date, row + web_user_tz_date, 8);
  state.tz_date[8] = 0;
  state.tz_hours = get_i32le(row + web_user_tz_hours);
  state.user_loaded = 1;
  state.ban_listed = state.has_account && ban_listed(state.serial.data()) ? 1 : 0;
}

}  // namespace

bool read_account_row(const uint8_t signature[16], uint8_t* account) {
  std::memset(account, 0, account_record_size);
  std::memcpy(account + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], account, account_record_size, search_equal,
                  "signature");
}

bool read_web_user(int64_t user, uint8_t* row) {
  std::memset(row, 0, web_user_row_size);
  put_i64le(row + web_user_number, user);
  return find_row(users(), row, web_user_row_size, search_equal, "user");
}

void fill_web_user_from_account(uint8_t* row, const uint8_t* account) {
  row[web_user_icon_kind] = account[account_gender];
  row[web_user_domain_bar_exempt] = account[account_profile_login_flag];
  uint32_t language = get_u32le(account + account_profile_value);
  put_u32le(row + web_user_language, language <= 2 ? language : 1);
  put_u32le(row + web_user_active_periods, get_u32le(account + account_activity_passes));
  std::memcpy(row + web_user_serial, account + account_last_serial, 16);
  // The zone is a signed byte: 0xFB has to be stored as -5, not as 251.
  put_i32le(row + web_user_tz_hours, int8_t(account[account_time_zone]));
  avatar_name_text name{};
  format_avatar_name(avatar_name_record::read(account + account_current_name), name);
  std::memset(row + web_user_display_name, 0, web_user_name_units * 2);
  for (uint32_t i = 0; i < web_user_name_units && i < name.size(); ++i)
    put_u16le(row + web_user_display_name + 2 * i, name[i]);
}

// Changes the count in the caller's buffer and writes just the deletion queue, so the caller has
// to store the row itself.
void add_web_user_references(int32_t delta, uint8_t* row) {
  // Computed in 64 bits so that 0 with a delta of -1 gives -1 and is caught, where 32 unsigned
  // bits would wrap.
  int64_t count = int64_t(get_u32le(row + web_user_reference_count)) + delta;
  if (count < 0) program_error("add_web_user_references: the count falls below 0");
  put_u32le(row + web_user_reference_count, uint32_t(count));
  // A queue entry left from an earlier zero count is not removed here; purge_one drops it when its
  // turn comes.
  if (count != 0) return;
  uint8_t queued[user_to_del_row_size] = {};
  std::memcpy(queued + user_to_del_expire, row + web_user_expire, 8);
  std::memcpy(queued + user_to_del_user, row + web_user_number, 8);
  uint8_t existing[user_to_del_row_size];
  // The search runs on a copy because a hit overwrites its buffer with the old entry, and the
  // update needs the new expiry.
  std::memcpy(existing, queued, sizeof existing);
  if (find_row(deletion_queue(), existing, sizeof existing, search_equal, "user"))
    update_row(deletion_queue(), queued, sizeof queued, "user");
  else
    insert_row_unless_present(deletion_queue(), queued, sizeof queued);
}

void load_web_user(uint32_t handler_index) {
  http_handler_state& state = handler_state(handler_index);
  web_transaction transaction;
  std::string today = web_date_text(0);
  std::string in30 = web_date_text(web_user_lifetime_days);
  purge_one(today);
  uint8_t row[web_user_row_size];
  bool found = !all_zero(state.cookie.data(), 16) && find_by_cookie(state.cookie, row);
  // A linked session does not take over a guest row by address; without a row of its own it gets a
  // new one. A guest who is recognised by address takes on that row's cookie.
  if (!found && !state.session_linked) {
    found = find_guest_of_address(state.remote_address, row);
    if (found) std::memcpy(state.cookie.data(), row + web_user_cookie, 16);
  }
  if (found && state.session_linked) {
    // A linked session keeps a row just when account and address both match. Otherwise the old row
    // is given today as its expiry, which ends its use, and create_row makes another with a new
    // cookie.
    bool same = row[web_user_has_account] &&
                std::memcmp(row + web_user_signature, state.signature.data(), 16) == 0 &&
                std::memcmp(row + web_user_ip, state.remote_address.bytes, 16) == 0;
    if (!same) {
      set_date(row + web_user_expire, today);
      update_row(users(), row, web_user_row_size, "cookie");
      found = false;
    }
  }
  // Equality counts as expired, which is what lets the date set above retire a row on the same
  // day.
  if (found && date_of(row) <= today) found = false;
  if (found)
    renew_row(state, row, in30);
  else
    create_row(state, row, in30);
  copy_into_state(state, row);
}

}  // namespace tavrin
