// server/services/login_handshake.h: how a client logs in on channel 2.
//
// The client names its account by the signature of its public key
// (CLIENT_LOGIN); the server asks for the key when it does not know the
// account (PUBLIC_KEY_NEEDED, PUBLIC_KEY), then sends a 32-byte session
// secret enciphered with that key (CHALLENGE) and switches the connection
// to keys taken from the secret. Only the key's owner can read the secret,
// so only it can send the RESPONSE over the newly keyed connection; the
// server then creates or updates the account, settles where the avatar
// arrives, replaces an older session of the same account, applies bans,
// logs the entry and answers PROCEED. A client of another protocol version
// gets an upgrade answer instead (upgrade_notices.h).
//
// Login states (session_state, sessions.h): 0 --CLIENT_LOGIN--> 1 (key
// needed) or 2 (challenged); 1 --PUBLIC_KEY--> 2; 2 --RESPONSE--> 3. A
// request in any other state disconnects; an upgrade answer leaves 0.
//
// The handlers run on the channel-2 thread. The RESPONSE's account work is one database transaction; it
// writes other sessions' records (a replaced session) under the session
// lock.
#pragma once
#include <cstdint>
#include <string>

#include "platform/net_address.h"
#include "protocol/jobs_login.h"
#include "server/core/avatar_name.h"

namespace tavrin {

constexpr uint32_t login_protocol_version = 305;
constexpr uint32_t oldest_encrypted_version = 212;

constexpr uint32_t client_login_size = request_client_login::size;
constexpr uint32_t public_key_job_size = request_public_key::size;
constexpr uint32_t challenge_size = reply_challenge::size;
constexpr uint32_t response_size = request_response::size;
constexpr uint32_t proceed_size = reply_proceed::size;

// Offsets in REQUEST_TYPE_RESPONSE.
enum response_field : uint32_t {
  response_name = request_response::name,
  response_arrival_path = request_response::arrival_path,
  response_new_token = request_response::new_token,
  response_token_number = request_response::token_number,
  response_time_zone = request_response::time_zone,
  response_login_flag = request_response::login_flag,
  response_activity_passes = request_response::activity_passes,
  response_host = request_response::host,
  response_port = request_response::port,
  response_server_address = request_response::server_address,
  response_serial = request_response::serial,
  response_voice_volume = request_response::voice_volume,
  response_admin_codes = request_response::admin_codes,
  response_computer = request_response::computer,
  response_user = request_response::user,
  response_home_servers = request_response::home_servers,
  response_application = request_response::application,
  response_build = request_response::build,
};

// Offsets in REPLY_TYPE_PROCEED.
enum proceed_field : uint32_t {
  proceed_names = reply_proceed::names,
  proceed_place = reply_proceed::place,
  proceed_domain_id = reply_proceed::domain_id,
  proceed_domain_signature = reply_proceed::domain_signature,
  proceed_server_id = reply_proceed::server_id,
  proceed_origin_domain = reply_proceed::origin_domain,
  proceed_admin_flags = reply_proceed::admin_flags,
  proceed_account_a = reply_proceed::account_a,
  proceed_account_c = reply_proceed::account_c,
  proceed_account_b = reply_proceed::account_b,
  proceed_crash_report = reply_proceed::crash_report,
  proceed_card = reply_proceed::card,
  proceed_admin_byte = reply_proceed::admin_byte,
};

// REQUEST_TYPE_CLIENT_LOGIN and its 32-bit twin, REQUEST_TYPE_PUBLIC_KEY and
// REQUEST_TYPE_RESPONSE (fixed sizes 22, 269 and 592).
int32_t treat_request_client_login(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_public_key(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_response(uint8_t channel, uint32_t session, const uint8_t* job);

// Builds and sends REPLY_TYPE_CHALLENGE with the three tokens (48 bytes),
// then keys the connection with the session secret: 0, or -1 when the
// session's public key is unusable.
int32_t send_challenge(const uint8_t tokens[48], uint32_t session, uint8_t channel);

// The name of an application kind in the entry line.
const char* application_name(uint8_t kind);

// The entry line of the journal.
struct entry_line_parts {
  std::u16string full_name, alias_1, alias_2, area;
  std::string address, account, computer, application;
  uint32_t port = 0, build = 0;
};
std::u16string format_entry_line(const entry_line_parts& parts);

// An 8-bit text of a fixed field: up to its first zero byte, control
// characters replaced by '?'.
std::string field_text(const uint8_t* bytes, size_t size);

}  // namespace tavrin
