// client/core/client_login.h: the client's side of the login handshake on
// channel 2, from the moment CLIENT_LOGIN has left to the entry into the
// world (PROCEED) or the give-up.
//
//   10 LOGIN_SENT --CLIENT_UPGRADE_NEEDED or SERVER_UPGRADE_NEEDED--> 11
//   10 --PUBLIC_KEY_NEEDED--> 10 (the public key is sent)
//   10 --CHALLENGE--> 10 (connection keyed, RESPONSE sent)
//   10 --PROCEED--> 14 IN_WORLD ("info: state IN_WORLD")
//   10..13 --server connection closed--> connect window told (value 100)
//   other --server connection closed--> 17 DISCONNECTED
//
// The login record (login_state()) is written by the login start on the
// window thread before CLIENT_LOGIN leaves, then by the channel-2 handlers.
// The pure builders (build_response, the token choice, the remembered URL)
// take every outside value as an argument so that their bytes can be checked.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "client/core/installation_identity.h"
#include "client/core/known_servers.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"

namespace tavrin {

constexpr uint16_t client_login_version = 305;
constexpr uint16_t client_build_number = 119;
constexpr uint16_t default_server_port = 13000;
constexpr uint32_t invite_text_size = 16;
constexpr uint8_t no_token_matched = 255;

struct login_record {
  std::array<uint8_t, 16> own_signature{};
  std::array<uint8_t, 16> server_token{};
  uint8_t token_index = no_token_matched;
  uint32_t local_server_id = 0;
  std::array<uint8_t, invite_text_size> invite_text{};
  std::string server_url;          // at most 299 bytes
  bool url_from_command_line = false;
  std::string host;                // the host as typed
  uint16_t port = default_server_port;
  std::array<uint8_t, 104> own_names{};
  std::array<uint8_t, 8> admin_token_flags{};
  std::array<uint8_t, 16> server_photo_signature{};
  uint64_t server_identity = 0;
  std::array<uint8_t, 64> world_name{};
  uint32_t own_domain = 0;
  uint16_t starting_motion = 0;
  uint32_t last_voice_volume = 0;
  int32_t nearness_range = 25600;
  bool rights_flag = false;
  uint8_t profile_login_flag = 0;
};

// The channel-2 handlers keep it; the window thread writes it only before
// the login job leaves.
login_record& login_state();
// A passive (observer) session: administrator token flag 3 of the login
// reply. Its avatar pushes nobody and its moves and reports are held back.
bool session_is_passive();

extern std::atomic<uint16_t> own_session_id;
// Server time minus local time, 100 ns units.
extern std::atomic<int64_t> clock_delta;

// Handlers (client/core/client_job_table.h signature).
int32_t treat_reply_client_upgrade_needed(uint8_t channel, uint32_t session, const uint8_t* job,
                                          uint32_t size);
int32_t treat_reply_server_upgrade_needed(uint8_t channel, uint32_t session, const uint8_t* job,
                                          uint32_t size);
int32_t treat_reply_legacy_server_upgrade_needed(uint8_t channel, uint32_t session,
                                                 const uint8_t* job, uint32_t size);
int32_t send_public_key(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_reply_challenge(uint8_t channel, uint32_t session, const uint8_t* job,
                              uint32_t size);
int32_t treat_reply_proceed(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
// Channel 2's clean-up when server_session is closed for good.
void treat_login_connection_closed();

// The 32 key bytes of the server's enciphered secret under the KEYS record's
// private key; false (zeros) when the private-key operation fails.
bool answer_challenge(const uint8_t enciphered[256], const std::array<uint8_t, 1812>& keys,
                      uint8_t out[32]);

// The SERVER row of the cache that one of the three offered tokens names
// gets the new token; with none, a new row numbered one above the highest.
struct token_choice {
  uint8_t token_index = no_token_matched;
  uint32_t local_server_id = 0;
};
token_choice choose_server_row(const uint8_t offered[48], const std::array<uint8_t, 16>& new_token);

struct response_inputs {
  profile_block profile{};
  std::array<uint8_t, invite_text_size> invite_text{};
  std::array<uint8_t, 16> new_token{};
  uint8_t token_index = no_token_matched;
  int32_t time_zone_bias_minutes = 0;  // UTC minus local time
  std::string host;
  uint16_t port = 0;
  server_place resolved{};
  installation_identity identity{};
  uint32_t voice_volume = 0;
  std::array<uint8_t, 128> admin_digests{};
  std::string computer;
  std::string user;
  server_id_slots best_servers{};
  uint8_t role = 2;
};
std::array<uint8_t, 592> build_response(const response_inputs& in);

// The admin digests for this host: the [admin] ones for a listed server,
// zeros (and one trace line) for any other.
std::array<uint8_t, 128> admin_digests_for(const std::string& host);

// The URL that the known-server list keeps after PROCEED: a command-line URL
// up to and including its third "/", any other whole.
std::string url_to_remember(const std::string& url, bool from_command_line);

// The profile and photo to the server (channel 4); a photo container that
// the inventory does not hold sends the profile without the photo.
void send_profile_to_server(const std::array<uint8_t, 16>& server_photo);

}  // namespace tavrin
