/*
 * Carries the client from a sent login to the world, answering the server's channel 2 replies one
 * at a time. The handlers share one login record: the challenge handler stores the token choice
 * and sends the response, and the proceed handler adds what the server says about the account,
 * then sets up avatar, inventory and areas. The challenge has to come first, because proceed
 * creates the avatar with the session id stored there. Cache SERVER rows link a server's offered
 * tokens to a local server number. Handlers return below 0 to have the connection dropped, while
 * cache failures end in program_error.
 */
#include "client/core/client_login.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "client/core/area_loading.h"
#include "client/core/admin_settings.h"
#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "client/core/inventory_hooks.h"
#include "client/core/client_state.h"
#include "client/core/executable_exchange.h"
#include "client/core/installation_keys.h"
#include "client/core/layout_cache_server.h"
#include "client/core/own_position.h"
#include "client/core/preferences.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crash_report_upload.h"
#include "foundation/crypto/public_key.h"
#include "foundation/program_error.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "gui/dialogs.h"
#include "inventory/inventory_database.h"
#include "inventory/known_server_info.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "protocol/jobs_login.h"
#include "transport/job_types.h"

namespace tavrin {

// Written by treat_reply_challenge and read by treat_reply_proceed when it creates the own avatar.
std::atomic<uint16_t> own_session_id{0};
std::atomic<int64_t> clock_delta{0};

namespace {

constexpr uint8_t login_channel = 2;
constexpr int32_t connect_window = 4;
constexpr int32_t connection_failed_value = 100;
// The largest int32_t, so no int32_t distance can exceed it.
constexpr int32_t unlimited_nearness = 2147483647;
constexpr uint32_t tv_info_row_size = 328;

login_record the_login;

// Lets "not found" pass like success, because for a lookup it is an ordinary answer; a caller that
// cares must still test rc itself. Any other code goes to check_cache_db_result first and then
// ends in program_error with the caller's text.
void check_cache_result(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return;
  check_cache_db_result(rc);
  program_error(what);
}

// The row buffer is both search key and result: it goes in zeroed except for the token and, on a
// match, comes back as the stored row, which choose_server_row then edits. Use its contents only
// when the result is true.
bool token_row_exists(const uint8_t token[16], uint8_t row[cache_server_row_size]) {
  std::memset(row, 0, cache_server_row_size);
  std::memcpy(row + cache_server_token, token, 16);
  int32_t rc = db_retrieve(cache_tables[cache_server], row, cache_server_row_size, search_equal, "token");
  check_cache_result(rc, "the SERVER rows of the cache cannot be read");
  return rc == 0;
}

// Searching for the greatest id at or below 0xFFFFFFFF finds the highest row without a scan. With
// rows 1, 2 and 7 the result is 8; with an empty table it is 1.
uint32_t next_local_server_id() {
  uint8_t row[cache_server_row_size] = {};
  put_u32le(row + cache_server_id, 0xFFFFFFFFu);
  int32_t rc = db_retrieve(cache_tables[cache_server], row, sizeof row, search_less_or_equal, "server_id");
  check_cache_result(rc, "the SERVER rows of the cache cannot be read");
  return rc == 0 ? get_u32le(row + cache_server_id) + 1 : 1;
}

// Writes no terminator and does not clear the rest of the field, so the target must already be
// zeroed. A 20-byte name in a 16-byte field keeps its first 16 bytes and has no zero at the end.
void copy_text(uint8_t* to, size_t size, const std::string& text) {
  std::memcpy(to, text.data(), std::min(size, text.size()));
}

// Multiplies before dividing, since the integer division would otherwise lose the fraction: 50 and
// 80 give 4000 / 100 = 40, whereas 50 / 100 first would give 0.
uint32_t voice_volume_to_send() {
  return preference_u32(preference::microphone_volume) * preference_u32(preference::master_volume) / 100;
}

// The token must be new to the cache because choose_server_row finds a server's row by token
// alone; two rows with one token could not be told apart.
std::array<uint8_t, 16> new_server_token() {
  std::array<uint8_t, 16> token{};
  if (random_bytes(token.data(), token.size()) != 0) program_error("no random bytes for the server token");
  uint8_t row[cache_server_row_size];
  if (token_row_exists(token.data(), row)) program_error("a new server token is already in the cache");
  return token;
}

// Gathers every outside value here and leaves the byte layout to build_response, which reads no
// global state.
void send_response(const std::array<uint8_t, 16>& token, uint8_t token_index) {
  response_inputs in;
  in.profile = read_profile_block();
  in.invite_text = the_login.invite_text;
  in.new_token = token;
  in.token_index = token_index;
  // The offset counts local minus UTC and the field wants UTC minus local, hence the sign: two
  // hours ahead of UTC gives -120.
  in.time_zone_bias_minutes = -local_utc_offset_minutes();
  in.host = the_login.host;
  in.port = the_login.port;
  in.resolved = get_server_address();
  uint8_t reserved = 0;
  get_installation_identity(in.identity, reserved);
  in.voice_volume = voice_volume_to_send();
  // Keeps the volume that the server was told.
  the_login.last_voice_volume = in.voice_volume;
  in.admin_digests = admin_digests_for(the_login.host);
  in.computer = computer_name();
  in.user = user_name();
  in.best_servers = get_best_known_servers(system_filetime());
  in.role = process_role == role_chat ? 2 : 1;
  std::array<uint8_t, 592> job = build_response(in);
  put_server_job(login_channel, job.data(), uint32_t(job.size()));
}

// Copies out of the job what later code needs, as the job's bytes belong to the caller. It has to
// run before send_profile_to_server, which takes the server's photo signature from the record.
void keep_proceed_fields(const uint8_t* job) {
  std::memcpy(the_login.own_names.data(), job + reply_proceed::names, 104);
  std::memcpy(the_login.admin_token_flags.data(), job + reply_proceed::admin_flags, 8);
  // A nonzero first flag byte lifts the nearness limit; otherwise the range stays as it was.
  if (job[reply_proceed::admin_flags] != 0) the_login.nearness_range = unlimited_nearness;
  // The bitwise or makes either byte enough: 0 and 2 give true, 0 and 0 give false.
  the_login.rights_flag = (job[reply_proceed::admin_flags + 4] | job[reply_proceed::admin_byte]) != 0;
  std::memcpy(the_login.server_photo_signature.data(), job + reply_proceed::account_b, 16);
  the_login.server_identity = get_u64le(job + reply_proceed::server_id);
  // The text starts one byte into the card; the byte before it is the one treat_reply_proceed
  // tests to see whether there is a card.
  std::memcpy(the_login.world_name.data(), job + reply_proceed::card + 1, 64);
}

// Writes one row per server identity: 8 bytes of id, then 64 bytes of origin domain, and zeros
// from byte 72 to the end.
void store_tv_info(const uint8_t* job) {
  uint8_t row[tv_info_row_size] = {};
  std::memcpy(row, job + reply_proceed::server_id, 8);
  db_handle db = inventory_tables.database;
  table_handle table = inventory_tables.tables[inventory_tv_info];
  // The lookup and the write share one transaction, so the choice between update and insert is
  // made on the same state that is written.
  db_begin_transaction(db);
  uint8_t found[tv_info_row_size] = {};
  std::memcpy(found, row, 8);
  // The lookup uses its own buffer, so the stored row does not overwrite the one being built; only
  // its result code is used.
  int32_t rc = db_retrieve(table, found, sizeof found, search_equal, "PRIMARY");
  std::memcpy(row + 8, job + reply_proceed::origin_domain, 64);
  if (rc == 0)
    rc = db_update(table, row, sizeof row, "PRIMARY");
  else if (rc == db_error_not_found)
    rc = db_insert(table, row, sizeof row);
  // The transaction is closed before a failure is reported, so program_error is not reached with
  // it still open.
  db_end_transaction(db);
  if (rc != 0) program_error("the TV_INFO row cannot be written");
}

// One mismatch among the save counter, the save random and the photo signature is enough.
// send_profile_to_server sends these same three values, so the server receives what is compared
// here.
bool profile_differs_from_server(const uint8_t* job, const profile_block& block) {
  return get_u16le(job + reply_proceed::account_a) != get_u16le(&block[profile::save_counter]) ||
         std::memcmp(job + reply_proceed::account_c, &block[profile::save_random], 16) != 0 ||
         std::memcmp(job + reply_proceed::account_b, &block[profile::photo_signature], 16) != 0;
}

// Only the type is filled in; the other 4 of the 8 bytes stay zero.
void send_get_my_roles() {
  uint8_t job[8] = {};
  put_u32le(job, REQUEST_TYPE_GET_MY_ROLES);
  put_server_job(4, job, sizeof job);
}

// Common start of the upgrade replies. It accepts only LOGIN_SENT, so a second upgrade reply finds
// UPGRADE_REQUIRED, gets -1 and drops the connection instead of starting another transfer.
int32_t upgrade_reply_start(uint32_t session) {
  if (client_state.load() != LOGIN_SENT) return -1;
  (void)session;
  remember_server_url(true, int64_t(system_filetime()), the_login.server_url);
  move_client_state(LOGIN_SENT, UPGRADE_REQUIRED);
  return 0;
}

}  // namespace

login_record& login_state() { return the_login; }

// Reads the flags that keep_proceed_fields stored; the record starts zeroed, so the answer is
// false until a proceed reply has arrived.
bool session_is_passive() { return the_login.admin_token_flags[3] != 0; }

bool answer_challenge(const uint8_t enciphered[256], const std::array<uint8_t, 1812>& keys,
                      uint8_t out[32]) {
  // Keys and big numbers are placed on the heap, which keeps them off the channel thread's stack.
  auto pub = std::make_unique<public_key>();
  auto priv = std::make_unique<private_key>();
  keys_from_record(keys, *pub, *priv);
  auto c = std::make_unique<bignum>();
  auto m = std::make_unique<bignum>();
  bignum_set_bytes(256, enciphered, *c);
  if (rsa_private_op(*c, *m, *priv) != 0) {
    // Clears the output so that the caller does not read uninitialised bytes as keys after a
    // failure.
    std::memset(out, 0, 32);
    return false;
  }
  unpad_key_block(*m, *priv, out);
  return true;
}

// Tries the three 16-byte tokens in order and stops at the first one in the cache. If only the
// second is known, token_index is 1 and that row keeps its server id while its token is replaced.
// If none is known, token_index stays 255 and a row is added.
token_choice choose_server_row(const uint8_t offered[48], const std::array<uint8_t, 16>& new_token) {
  token_choice choice;
  uint8_t row[cache_server_row_size];
  for (uint8_t i = 0; i < 3; ++i) {
    if (!token_row_exists(offered + 16 * i, row)) continue;
    choice.token_index = i;
    choice.local_server_id = get_u32le(row + cache_server_id);
    std::memcpy(row + cache_server_token, new_token.data(), 16);
    // The update is keyed by server_id because the token in the row has just changed and would no
    // longer find the stored one.
    check_cache_result(db_update(cache_tables[cache_server], row, sizeof row, "server_id"),
                       "a SERVER row of the cache cannot be updated");
    return choice;
  }
  choice.local_server_id = next_local_server_id();
  // The failed lookups left the last offered token in the buffer, so it is cleared before the new
  // row is built.
  std::memset(row, 0, sizeof row);
  put_u32le(row + cache_server_id, choice.local_server_id);
  std::memcpy(row + cache_server_token, new_token.data(), 16);
  int32_t rc = db_insert(cache_tables[cache_server], row, sizeof row);
  // check_cache_result lets "not found" pass, which would hide a failed insert; mapping it to -1
  // makes it an error like the others.
  if (rc != 0) check_cache_result(rc == db_error_not_found ? -1 : rc, "a SERVER row cannot be inserted");
  return choice;
}

// The job starts zeroed, so short texts are zero padded and bytes that no line sets go out as
// zero. Returning job also ties request_response::size to 592: another size would not compile.
std::array<uint8_t, 592> build_response(const response_inputs& in) {
  std::array<uint8_t, request_response::size> job{};
  uint8_t* p = job.data();
  put_u32le(p, REQUEST_TYPE_RESPONSE);
  std::memcpy(p + request_response::name, &in.profile[profile::avatar_name], 48);
  std::memcpy(p + request_response::arrival_path, in.invite_text.data(), invite_text_size);
  std::memcpy(p + request_response::new_token, in.new_token.data(), 16);
  p[request_response::token_number] = in.token_index;
  // Whole hours in one signed byte, truncated toward zero: -120 becomes -2, stored as 0xFE, and
  // -330 becomes -5.
  p[request_response::time_zone] = uint8_t(int8_t(in.time_zone_bias_minutes / 60));
  p[request_response::login_flag] = in.profile[profile::login_flag];
  put_u32le(p + request_response::activity_passes, get_u32le(&in.profile[profile::experience]));
  copy_text(p + request_response::host, 256, in.host);
  put_u16le(p + request_response::port, in.port);
  std::memcpy(p + request_response::server_address, in.resolved.address.bytes, 16);
  put_u16le(p + request_response::server_address + 16, in.resolved.port);
  std::memcpy(p + request_response::serial, in.identity.data(), 16);
  put_u32le(p + request_response::voice_volume, in.voice_volume);
  std::memcpy(p + request_response::admin_codes, in.admin_digests.data(), 128);
  copy_text(p + request_response::computer, 16, in.computer);
  copy_text(p + request_response::user, 16, in.user);
  // Each slot takes 8 bytes, so slot 2 starts 16 bytes into the field.
  for (size_t i = 0; i < in.best_servers.size(); ++i)
    std::memcpy(p + request_response::home_servers + 8 * i, in.best_servers[i].data(), 8);
  p[request_response::application] = in.role;
  put_u16le(p + request_response::build, client_build_number);
  return job;
}

// The digests leave the client only for a host that is_admin_server accepts.
std::array<uint8_t, 128> admin_digests_for(const std::string& host) {
  std::array<uint8_t, 128> out{};
  if (!is_admin_server(host)) {
    // The trace line is written only when some digest has a nonzero byte, so a user who configured
    // none does not see it.
    bool any = false;
    for (const auto& digest : admin_digests)
      for (uint8_t b : digest) any |= b != 0;
    if (any) write_trace("info: %s is not an [admin] server; no admin digests sent\n", host);
    return out;
  }
  // Digests lie 16 bytes apart in 128 bytes, so admin_digest_count must not exceed 8.
  for (size_t i = 0; i < admin_digest_count; ++i) std::memcpy(out.data() + 16 * i, admin_digests[i].data(), 16);
  return out;
}

std::string url_to_remember(const std::string& url, bool from_command_line) {
  if (!from_command_line) return url;
  size_t at = 0;
  for (int slash = 0; slash < 3; ++slash) {
    at = url.find('/', at);
    if (at == std::string::npos) return url;
    ++at;
  }
  return url.substr(0, at);
}

void send_profile_to_server(const std::array<uint8_t, 16>& server_photo) {
  profile_block block = read_profile_block();
  const uint8_t* photo = &block[profile::photo_signature];
  bool has_photo = false;
  // A signature of 16 zero bytes means that there is no photo, so no warning is due.
  for (int i = 0; i < 16; ++i) has_photo |= photo[i] != 0;
  if (has_photo && std::memcmp(photo, server_photo.data(), 16) != 0) {
    // The photo container is read by the inventory's container store, which
    // this client does not hold yet: the profile goes without the photo.
    write_trace("warning: send_profile_to_server() : photo container not found, profile sent without it\n");
  }
  // The fields follow each other without gaps: 4 type, 2 counter, 16 random, 4 value, 48 title,
  // 480 texts, 16 photo signature, 4 creation, 6 changes and 1 flag make 581. Changing one width
  // moves every offset after it.
  uint8_t job[581] = {};
  put_u32le(job, REQUEST_TYPE_PUT_PROFILE_INFO);
  std::memcpy(job + 4, &block[profile::save_counter], 2);
  std::memcpy(job + 6, &block[profile::save_random], 16);
  std::memcpy(job + 22, &block[profile::profile_info_value], 4);
  std::memcpy(job + 26, &block[profile::title], 48);
  std::memcpy(job + 74, &block[profile::texts], 480);
  std::memcpy(job + 554, photo, 16);
  std::memcpy(job + 570, &block[profile::creation_value], 4);
  std::memcpy(job + 574, &block[profile::change_values], 6);
  job[580] = block[profile::login_flag];
  put_server_job(4, job, sizeof job);
}

// The state moves to UPGRADE_REQUIRED before the download starts, so a close during the transfer
// also closes the update window.
int32_t treat_reply_client_upgrade_needed(uint8_t, uint32_t session, const uint8_t* job, uint32_t) {
  if (upgrade_reply_start(session) < 0) return -1;
  start_executable_download(get_u32le(job + reply_client_upgrade_needed::executable_size));
  return 0;
}

// A failed upload start returns -1 with the state already at UPGRADE_REQUIRED;
// treat_login_connection_closed handles that state.
int32_t treat_reply_server_upgrade_needed(uint8_t, uint32_t session, const uint8_t*, uint32_t) {
  if (upgrade_reply_start(session) < 0) return -1;
  return start_executable_upload() < 0 ? -1 : 0;
}

int32_t treat_reply_legacy_server_upgrade_needed(uint8_t channel, uint32_t session,
                                                 const uint8_t* job, uint32_t size) {
  // Tested here as well as in upgrade_reply_start, because the connection's encryption is switched
  // off in between; a reply in another state must leave the connection as it is.
  if (client_state.load() != LOGIN_SENT) return -1;
  client_io().set_connection_no_encryption(connection_number{session});
  return treat_reply_server_upgrade_needed(channel, session, job, size);
}

// Copies only the leading public_key_size bytes of the keys record, so the rest of the record
// stays on this machine. The client state does not change, and the login goes on waiting for the
// challenge.
int32_t send_public_key(uint8_t, uint32_t, const uint8_t*, uint32_t) {
  keys_record keys = read_keys_record();
  profile_block block = read_profile_block();
  uint8_t job[request_public_key::size] = {};
  put_u32le(job, REQUEST_TYPE_PUBLIC_KEY);
  std::memcpy(job + request_public_key::public_key, keys.data(), public_key_size);
  std::memcpy(job + request_public_key::profile_word, &block[profile::public_key_value], 4);
  job[request_public_key::gender] = block[profile::gender];
  put_server_job(login_channel, job, sizeof job);
  return 0;
}

int32_t treat_reply_challenge(uint8_t, uint32_t session, const uint8_t* job, uint32_t) {
  // In 100 ns units: a server clock 5 seconds ahead gives 50000000, a slower one a negative value.
  clock_delta = int64_t(get_u64le(job + reply_challenge::time)) - int64_t(system_filetime());
  uint8_t keys[32];
  if (!answer_challenge(job + reply_challenge::enciphered_secret, read_keys_record(), keys)) return -1;
  // The keys must be on the connection before send_response queues the reply below.
  client_io().set_connection_keys(connection_number{session}, keys);
  std::memset(keys, 0, sizeof keys);
  own_session_id = get_u16le(job + reply_challenge::session_id);
  // The token is made before a row is chosen: new_server_token insists that the cache does not
  // hold it, and choose_server_row is what writes it there.
  std::array<uint8_t, 16> token = new_server_token();
  token_choice choice = choose_server_row(job + reply_challenge::tokens, token);
  the_login.server_token = token;
  the_login.token_index = choice.token_index;
  the_login.local_server_id = choice.local_server_id;
  send_response(token, choice.token_index);
  return 0;
}

// Order matters throughout: the record is filled before the steps that read it, and the state
// changes only after the avatar, area loading, senders and inventory are set up.
int32_t treat_reply_proceed(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  close_dialog(connect_window);
  // The same shortened URL is used for the server list and for the card, so both name one entry.
  const std::string remembered = url_to_remember(the_login.server_url, the_login.url_from_command_line);
  remember_server_url(true, int64_t(system_filetime()), remembered);
  // A card is stored only when its first byte is nonzero and the URL did not come from the command
  // line.
  if (!the_login.url_from_command_line && job[reply_proceed::card] != 0)
    update_known_server_info(remembered, job + reply_proceed::card);
  place_own_avatar(position_from_place(job + reply_proceed::place));
  the_login.starting_motion = get_u16le(job + reply_proceed::place + 14);
  the_login.own_domain = get_u32le(job + reply_proceed::domain_id);
  keep_proceed_fields(job);
  if (process_role == role_chat)
    show_rented_land_notice(the_login.own_domain, job + reply_proceed::domain_signature);
  store_tv_info(job);
  profile_block block = read_profile_block();
  the_login.profile_login_flag = block[profile::login_flag];
  // Uses the signature that keep_proceed_fields has just stored, so that call must stay above.
  if (profile_differs_from_server(job, block)) send_profile_to_server(the_login.server_photo_signature);
  create_own_avatar(own_session_id.load());
  reset_area_loading();
  start_appearance_senders();
  run_inventory_login_steps();
  // Comes after the setup steps, so code that waits for IN_WORLD finds them done.
  move_client_state(LOGIN_SENT, IN_WORLD);
  write_trace("info: state IN_WORLD\n");
  send_crash_report(get_i32le(job + reply_proceed::crash_report),
                    [](uint8_t channel, const uint8_t* bytes, uint32_t size) { put_server_job(channel, bytes, size); });
  refresh_domain_search_window();
  send_get_my_roles();
  // A login without a domain, or with a negative value at place + 8, does not keep the position
  // placed above.
  if (the_login.own_domain == 0 || get_i32le(job + reply_proceed::place + 8) < 0) reset_own_position();
  return 0;
}

// What a close means depends on how far the login got; the state is read once, so all the tests
// see the same value.
void treat_login_connection_closed() {
  uint32_t state = client_state.load();
  // No return here: UPGRADE_REQUIRED also lies in the range below, so the update window closes and
  // the login failure is then reported.
  if (state == UPGRADE_REQUIRED) close_update_window();
  if (state >= LOGIN_SENT && state <= 13) {
    // Without the connect window (a command-line login) nobody would take
    // the failure: the state goes back to choosing a server.
    if (get_dialog_window(connect_window))
      notify_dialog(connect_window, connection_failed_value);
    else
      move_client_state(state, CHOOSING_SERVER);
    return;
  }
  // Reached from states outside the login range, IN_WORLD among them.
  set_client_state(DISCONNECTED);
}

}  // namespace tavrin
