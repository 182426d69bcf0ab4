// protocol/jobs_login.h: the login of channel 2 (the client's first job,
// its public key, the challenge, the response and the reply that lets it
// proceed, and the upgrade replies) and the statistics keep-alive. Texts
// of 8 bits end at their first zero byte. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- The first job ----

#define TAVRIN_CLIENT_LOGIN_FIELDS(FIELD)   \
  FIELD(version, 4, 2) /* u16, the login protocol's */ \
  FIELD(signature, 6, 16) /* the account's */
TAVRIN_FIXED_JOB(request_client_login, REQUEST_TYPE_CLIENT_LOGIN, TAVRIN_CLIENT_LOGIN_FIELDS)
TAVRIN_FIXED_JOB(request_client_login_for_32bit_version, REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION,
                 TAVRIN_CLIENT_LOGIN_FIELDS)

// ---- Upgrades ----

// The size of the client executable to fetch (0: none offered).
#define TAVRIN_CLIENT_UPGRADE_NEEDED_FIELDS(FIELD) FIELD(executable_size, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(reply_client_upgrade_needed, REPLY_TYPE_CLIENT_UPGRADE_NEEDED,
                 TAVRIN_CLIENT_UPGRADE_NEEDED_FIELDS)
// The login protocol version of this server.
#define TAVRIN_SERVER_UPGRADE_NEEDED_FIELDS(FIELD) FIELD(version, 4, 2) /* u16 */
TAVRIN_FIXED_JOB(reply_server_upgrade_needed, REPLY_TYPE_SERVER_UPGRADE_NEEDED,
                 TAVRIN_SERVER_UPGRADE_NEEDED_FIELDS)

// ---- Key and challenge ----

TAVRIN_FIXED_JOB(reply_public_key_needed, REPLY_TYPE_PUBLIC_KEY_NEEDED, TAVRIN_NO_JOB_FIELDS)

// The key whose signature is the account's, then the profile.
#define TAVRIN_PUBLIC_KEY_FIELDS(FIELD) \
  FIELD(public_key, 4, 260)             \
  FIELD(profile_word, 264, 4) /* u32 */ \
  FIELD(gender, 268, 1)
TAVRIN_FIXED_JOB(request_public_key, REQUEST_TYPE_PUBLIC_KEY, TAVRIN_PUBLIC_KEY_FIELDS)

// The session secret enciphered under the public key, the session's id,
// the account's three login tokens and the server's time.
#define TAVRIN_CHALLENGE_FIELDS(FIELD)          \
  FIELD(enciphered_secret, 4, 256)              \
  FIELD(session_id, 260, 2) /* u16 */           \
  FIELD(tokens, 262, 48)                        \
  FIELD(time, 310, 8) /* u64 FILETIME */
TAVRIN_FIXED_JOB(reply_challenge, REPLY_TYPE_CHALLENGE, TAVRIN_CHALLENGE_FIELDS)

// ---- Response and proceed ----

#define TAVRIN_RESPONSE_FIELDS(FIELD)                          \
  FIELD(name, 4, 48) /* 24 UTF-16 units */                     \
  FIELD(arrival_path, 52, 16) /* 8-bit text */                 \
  FIELD(new_token, 68, 16)                                     \
  FIELD(token_number, 84, 1) /* 0..2, or 255 */                \
  FIELD(time_zone, 85, 1) /* i8 */                             \
  FIELD(login_flag, 87, 1)                                     \
  FIELD(activity_passes, 88, 4) /* u32 */                      \
  FIELD(host, 92, 256) /* 8-bit text */                        \
  FIELD(port, 348, 2) /* u16 */                                \
  FIELD(server_address, 350, 18)                               \
  FIELD(serial, 368, 16)                                       \
  FIELD(voice_volume, 384, 4) /* u32 */                        \
  FIELD(admin_codes, 388, 128) /* 8 x 16 */                    \
  FIELD(computer, 524, 16) /* 8-bit text */                    \
  FIELD(user, 540, 16) /* 8-bit text */                        \
  FIELD(home_servers, 556, 32) /* four server ids */           \
  FIELD(application, 588, 1)                                   \
  FIELD(build, 590, 2) /* u16 */
TAVRIN_FIXED_JOB(request_response, REQUEST_TYPE_RESPONSE, TAVRIN_RESPONSE_FIELDS)

#define TAVRIN_PROCEED_FIELDS(FIELD)                  \
  FIELD(names, 4, 104) /* current, then previous */   \
  FIELD(place, 108, 16)                               \
  FIELD(domain_id, 124, 4) /* u32 */                  \
  FIELD(domain_signature, 128, 16)                    \
  FIELD(server_id, 144, 8)                            \
  FIELD(origin_domain, 152, 64)                       \
  FIELD(admin_flags, 216, 8)                          \
  FIELD(account_a, 224, 2)                            \
  FIELD(account_c, 226, 16)                           \
  FIELD(account_b, 242, 16)                           \
  FIELD(crash_report, 258, 4) /* u32 */               \
  FIELD(card, 262, 341)                               \
  FIELD(admin_byte, 603, 1)
TAVRIN_FIXED_JOB(reply_proceed, REPLY_TYPE_PROCEED, TAVRIN_PROCEED_FIELDS)

// ---- Keep-alive ----

// The peer's time when it sent the job.
#define TAVRIN_STATISTICS_KEEP_ALIVE_FIELDS(FIELD) FIELD(sent, 4, 8) /* u64 FILETIME */
TAVRIN_FIXED_JOB(request_statistics_keep_alive, REQUEST_TYPE_STATISTICS_KEEP_ALIVE,
                 TAVRIN_STATISTICS_KEEP_ALIVE_FIELDS)

}  // namespace tavrin
