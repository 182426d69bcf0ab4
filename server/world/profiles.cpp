/*
 * Answers questions about who somebody is and keeps the profile that a user publishes. Identity by
 * session id comes from live session state, while identity by signature and the full profile come
 * from the account row, so those also work for accounts that are not online. Handlers that need
 * the database copy rows into local buffers inside a transaction, close it, and then build and
 * send the reply from the copies. Writing a profile is a read, change and write of the whole row
 * within one transaction. Profile reads, profile writes and client reports all gather bits in the
 * session's activity mask.
 */
#include "server/world/profiles.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_profiles.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/avatar_requests.h"
#include "server/services/channel4_operations.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_nlq.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/container_references.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// 24 * 3600 seconds of 10,000,000 units each.
constexpr int64_t filetime_day = 864000000000;  // 100 ns units

// REQUEST_TYPE_GET_AVATAR_BASIC_INFO and its reply.
enum : uint32_t { avatar_request_id = request_get_avatar_basic_info::session_id };
enum : uint32_t {
  avatar_reply_id = reply_avatar_basic_info::session_id,
  avatar_reply_names = reply_avatar_basic_info::names,  // current and previous name records
  avatar_reply_signature = reply_avatar_basic_info::signature,
  avatar_reply_gender = reply_avatar_basic_info::gender,
};

// REQUEST_TYPE_GET_USER_BASIC_INFO and its reply.
enum : uint32_t { user_request_signature = request_get_user_basic_info::signature };
enum : uint32_t {
  user_reply_signature = reply_user_basic_info::signature,
  user_reply_current = reply_user_basic_info::current_name,
  user_reply_previous = reply_user_basic_info::previous_name,
};

// REQUEST_TYPE_PUT_PROFILE_INFO: where each field goes in the account row.
struct profile_field {
  uint32_t job_offset, account_offset, size;
};
using put_profile = request_put_profile_info;
// The bytes are copied as they stand, so a field must have the same size and encoding in the job
// and in the row. An entry whose size exceeds its field would overwrite the neighbouring fields of
// the row.
constexpr profile_field profile_fields[] = {
    {put_profile::save_count, account_profile_save_count, 2},
    {put_profile::save_mark, account_profile_save_mark, 16},
    {put_profile::profile_number, account_profile_number, 4},
    {put_profile::profile_block, account_profile_block, 48},
    {put_profile::profile_texts, account_profile_texts, 480},
    {put_profile::profile_value, account_profile_value, 4},
    {put_profile::profile_values, account_profile_values, 6},
    {put_profile::login_flag, account_profile_login_flag, 1},
};
// Kept out of the table above because a new photo also moves container references, which a plain
// copy would miss; change_photo handles it.
constexpr uint32_t profile_request_photo = put_profile::photo;

// REQUEST_TYPE_GET_DISPLAY_PROFILE and EVENT_TYPE_GET_DISPLAY_PROFILE.
enum : uint32_t { display_request_signature = request_get_display_profile::signature };
using display = event_get_display_profile;
enum : uint32_t {
  display_signature = display::signature,
  display_names = display::names,
  display_profile_word = display::profile_word,
  display_profile_number = display::profile_number,
  display_name_change_month = display::name_change_month,
  display_gender = display::gender,
  display_experience = display::experience,
  display_time_zone = display::time_zone,
  display_profile_block = display::profile_block,
  display_profile_texts = display::profile_texts,
  display_photo = display::photo,
  display_profile_value = display::profile_value,
  display_profile_values = display::profile_values,
  display_login_flag = display::login_flag,
  display_areas_allowed = display::areas_allowed,
  display_ban_kind = display::ban_kind,
  display_ban_days = display::ban_days,
};

// REQUEST_TYPE_CLIENT_ACTIVITY.
constexpr uint32_t activity_request_bits = request_client_activity::bits;

// Bits only accumulate here: a mask of 0x01 marked with 0x08 becomes 0x09, and marking it again
// changes nothing.
void mark_activity(uint32_t session, uint32_t bits) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | bits);
}

// The buffer serves as search key and as result: the signature is put in its column, and find_row
// looks it up through the "signature" index. Callers may use the other columns only when this
// returns true. It opens no transaction itself; the callers here hold one.
bool read_account(const uint8_t signature[16], account_record& account) {
  account.fill(0);
  std::memcpy(account.data() + account_signature, signature, 16);
  return find_row(server_tables[table_signature2], account.data(), account.size(), search_equal,
                  "signature");
}

// The name record "(unknown)" without number.
void write_unknown_name(uint8_t* record) {
  avatar_name_record name;
  const char16_t text[] = u"(unknown)";
  // Leaves out the terminating zero: 9 characters, so 18 of the array's 20 bytes are copied.
  std::memcpy(name.name.data(), text, sizeof text - sizeof(char16_t));
  name.write(record);
}

// The experience as a whole number (the f32 cut towards zero, kept within
// the u32 range).
uint32_t whole_experience(float experience) {
  // Written as a negated comparison so that NaN, which compares false with everything, gives 0
  // along with zero and negative values.
  if (!(experience > 0.0f)) return 0;
  // As a float this constant rounds to 4294967296, so whatever passes is below 2^32 and the cast
  // is defined; 12.9 gives 12.
  if (experience >= 4294967295.0f) return 0xFFFFFFFFu;
  return uint32_t(experience);
}

// Copies the profile fields of PUT_PROFILE_INFO into the account row.
void copy_profile_fields(const uint8_t* job, uint8_t* account) {
  for (const profile_field& f : profile_fields)
    std::memcpy(account + f.account_offset, job + f.job_offset, f.size);
}

// The account names `photo` from now on: the new photo gains a reference
// and the old one loses its own. A photo that is not stored cannot be
// referenced, so the old one stays.
void change_photo(uint8_t* account, const uint8_t photo[16]) {
  uint8_t* stored = account + account_photo;
  // Sending the same photo again must not touch the reference counts.
  if (std::memcmp(stored, photo, 16) == 0) return;
  // Tested before the old photo is released, so a refused photo leaves both the row and the
  // references unchanged. A null signature skips the test and replaces the old photo.
  if (!is_null_signature(photo) && !container_exists(photo_container_kind, photo)) return;
  if (container_exists(photo_container_kind, stored))
    update_server_container_references(photo_container_kind, stored, false);
  update_server_container_references(photo_container_kind, photo, true);
  // Changes only the caller's copy of the row. The caller must write the row back in the same
  // transaction, or the references and the stored signature would disagree.
  std::memcpy(stored, photo, 16);
}

// What the display profile tells of the account's installation.
struct installation_state {
  uint32_t areas_allowed = 0;
  uint32_t ban_kind = 0;
  uint32_t ban_days = 0;
};

// A missing row in either table leaves the zeros of the initialisers, so an installation without
// rows reads as no areas and no ban. Both lookups use the row buffer as key and result, as
// read_account does.
installation_state read_installation(const uint8_t serial[16]) {
  installation_state out;
  uint8_t quota[nlq_row_size] = {};
  std::memcpy(quota + nlq_serial, serial, 16);
  if (find_row(server_tables[table_nlq], quota, sizeof quota, search_equal, "PRIMARY"))
    out.areas_allowed = get_u32le(quota + nlq_areas_allowed);
  uint8_t ban[ban_row_size] = {};
  std::memcpy(ban + ban_serial, serial, 16);
  if (find_row(server_tables[table_ban], ban, sizeof ban, search_equal, "PRIMARY")) {
    out.ban_days = remaining_ban_days(get_i64le(ban + ban_expiry), current_utc_filetime());
    // The kind is filled in only while days remain, so an expired ban still in the table looks the
    // same as none.
    if (out.ban_days) out.ban_kind = get_u32le(ban + ban_flags);
  }
  return out;
}

// Expects `out` to be zeroed and display_profile_size bytes long, since bytes that no field covers
// are sent as they are. Most fields are copied in their stored form; the experience is converted
// from a float to a whole number.
void build_display_profile(const account_record& account, const installation_state& place,
                           uint8_t* out) {
  const uint8_t* a = account.data();
  put_u32le(out, EVENT_TYPE_GET_DISPLAY_PROFILE);
  std::memcpy(out + display_signature, a + account_signature, 16);
  // One copy takes both name records, which relies on the previous name directly following the
  // current one in the row and in the event.
  std::memcpy(out + display_names, a + account_current_name, 2 * avatar_name_record_size);
  std::memcpy(out + display_profile_word, a + account_profile_word, 4);
  std::memcpy(out + display_profile_number, a + account_profile_number, 4);
  std::memcpy(out + display_name_change_month, a + account_name_change_month, 2);
  out[display_gender] = a[account_gender];
  put_u32le(out + display_experience, whole_experience(get_f32le(a + account_experience)));
  out[display_time_zone] = a[account_time_zone];
  std::memcpy(out + display_profile_block, a + account_profile_block, 48);
  std::memcpy(out + display_profile_texts, a + account_profile_texts, 480);
  std::memcpy(out + display_photo, a + account_photo, 16);
  std::memcpy(out + display_profile_value, a + account_profile_value, 4);
  std::memcpy(out + display_profile_values, a + account_profile_values, 6);
  out[display_login_flag] = a[account_profile_login_flag];
  put_u32le(out + display_areas_allowed, place.areas_allowed);
  put_u32le(out + display_ban_kind, place.ban_kind);
  put_u32le(out + display_ban_days, place.ban_days);
}

void send(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job, size);
}

}  // namespace

// Adding a day less one unit before dividing rounds up: with one day and one unit left,
// 864000000001 + 863999999999 is 1728000000000, which gives 2 days. The early return also keeps
// the unsigned subtraction from wrapping for a ban that has ended.
uint32_t remaining_ban_days(int64_t end, uint64_t now) {
  if (end <= 0 || uint64_t(end) <= now) return 0;
  uint64_t left = uint64_t(end) - now;
  return uint32_t((left + filetime_day - 1) / filetime_day);
}

int32_t treat_request_get_avatar_basic_info(uint8_t channel, uint32_t session,
                                            const uint8_t* job) {
  if (!is_session_valid(int32_t(session))) return 0;
  uint16_t id = get_u16le(job + avatar_request_id);
  // The low 10 bits of an id select the slot: 0x0805 gives slot 5.
  uint32_t slot = id & 1023u;
  // The whole id must match the slot's current one; otherwise an id with other high bits would be
  // answered with the identity of whoever holds that slot now.
  if (session_id(slot) != id || !is_session_valid(int32_t(slot))) return 0;
  const session_state& s = session_of(slot);
  uint8_t reply[avatar_basic_info_size] = {};
  put_u32le(reply, REPLY_TYPE_AVATAR_BASIC_INFO);
  put_u16le(reply + avatar_reply_id, id);
  std::memcpy(reply + avatar_reply_names, s.at(session_current_name), avatar_name_record_size);
  std::memcpy(reply + avatar_reply_names + avatar_name_record_size, s.at(session_previous_name),
              avatar_name_record_size);
  std::memcpy(reply + avatar_reply_signature, s.at(session_signature), 16);
  reply[avatar_reply_gender] = s.u8(session_gender);
  send(channel, session, reply, sizeof reply);
  return 0;
}

int32_t treat_request_get_user_basic_info(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint8_t* signature = job + user_request_signature;
  account_record account;
  bool found;
  {
    server_transaction transaction;
    found = read_account(signature, account);
  }
  uint8_t reply[user_basic_info_size] = {};
  put_u32le(reply, REPLY_TYPE_USER_BASIC_INFO);
  std::memcpy(reply + user_reply_signature, signature, 16);
  if (found) {
    std::memcpy(reply + user_reply_current, account.data() + account_current_name,
                2 * avatar_name_record_size);
  } else {
    // Only the current name says "(unknown)"; the previous name record keeps the zeros of the
    // reply buffer. The asker gets a reply either way.
    write_unknown_name(reply + user_reply_current);
  }
  send(channel, session, reply, sizeof reply);
  return 0;
}

int32_t treat_request_put_profile_info(uint8_t, uint32_t session, const uint8_t* job) {
  {
    server_transaction transaction;
    account_record account;
    // The account is the session's own signature, not one named in the job, so a user can write
    // only their own profile.
    if (read_account(session_of(session).at(session_signature), account)) {
      copy_profile_fields(job, account.data());
      change_photo(account.data(), job + profile_request_photo);
      update_row(server_tables[table_signature2], account.data(), account.size(), "signature");
    }
  }
  // Marked even when no account row was found.
  mark_activity(session, activity_profile);
  return 0;
}

int32_t treat_request_get_display_profile(uint8_t channel, uint32_t session, const uint8_t* job) {
  account_record account;
  installation_state place;
  {
    server_transaction transaction;
    // An unknown account ends the request here, with no reply and no activity bit.
    if (!read_account(job + display_request_signature, account)) return 0;
    // The installation is the one whose serial the account row holds as its last.
    place = read_installation(account.data() + account_last_serial);
  }
  uint8_t reply[display_profile_size] = {};
  build_display_profile(account, place, reply);
  send(channel, session, reply, sizeof reply);
  // The bit goes to the session that asked, not to the owner of the profile.
  mark_activity(session, activity_profile);
  return 0;
}

int32_t treat_request_client_activity(uint8_t, uint32_t session, const uint8_t* job) {
  mark_activity(session, get_u32le(job + activity_request_bits));
  return 0;
}

}  // namespace tavrin
