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
#include "server/core/avatar_name.h"

namespace tavrin {

constexpr uint32_t login_protocol_version = 305;
constexpr uint32_t oldest_encrypted_version = 212;

constexpr uint32_t client_login_size = 22;
constexpr uint32_t public_key_job_size = 269;
constexpr uint32_t challenge_size = 318;
constexpr uint32_t response_size = 592;
constexpr uint32_t proceed_size = 604;

// Offsets in REQUEST_TYPE_RESPONSE.
enum response_field : uint32_t {
  response_name = 4,             // 48: 24 UTF-16 units
  response_arrival_path = 52,    // 16: 8-bit text
  response_new_token = 68,       // 16
  response_token_number = 84,    // 0..2, or 255
  response_time_zone = 85,       // i8
  response_login_flag = 87,
  response_activity_passes = 88,  // u32
  response_host = 92,            // 256: 8-bit text
  response_port = 348,           // u16
  response_server_address = 350,  // 16 + 2
  response_serial = 368,         // 16
  response_voice_volume = 384,   // u32
  response_admin_codes = 388,    // 8 x 16
  response_computer = 524,       // 16: 8-bit text
  response_user = 540,           // 16: 8-bit text
  response_home_servers = 556,   // 32: four server ids
  response_application = 588,
  response_build = 590,          // u16
};

// Offsets in REPLY_TYPE_PROCEED.
enum proceed_field : uint32_t {
  proceed_names = 4,             // 104
  proceed_place = 108,           // 16
  proceed_domain_id = 124,       // u32
  proceed_domain_signature = 128,  // 16
  proceed_server_id = 144,       // 8
  proceed_origin_domain = 152,   // 64
  proceed_admin_flags = 216,     // 8
  proceed_account_a = 224,       // 2
  proceed_account_c = 226,       // 16
  proceed_account_b = 242,       // 16
  proceed_crash_report = 258,    // u32
  proceed_card = 262,            // 341
  proceed_admin_byte = 603,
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
