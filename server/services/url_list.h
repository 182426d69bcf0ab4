// server/services/url_list.h: the addresses of the servers of the installation
// (SERVER_URL2 rows) and the lists of them that clients carry from server
// to server, the choice of a server's best address and this server's own
// host names.
//
// At login the server sends its fresh rows of domain-list servers
// (send_event_url_list, channel-2 thread); a logged-in client answers with
// the rows the server lacks (treat_request_url_list, channel-7 thread).
// Both do their table work inside one transaction of their own. A row is
// fresh for 5 days (1440 five-minute stamps) after its information time.
//
// The own host names and port are set at start-up and by logins through a
// public address; any thread may read them (they are kept under a lock).
#pragma once
#include <cstdint>
#include <string>

#include "protocol/jobs_federation.h"

namespace tavrin {

constexpr uint32_t url_list_entry_size = 630;
constexpr uint32_t url_list_header_size = request_url_list::head_size;
constexpr uint32_t url_list_max_entries = 2000;
// Five days in five-minute stamps.
constexpr uint32_t url_info_lifetime = 1440;

// Port ranges of the servers that give domain lists and of those that poll.
inline bool is_domain_list_port(uint16_t port) { return port >= 13000 && port < 14000; }
inline bool is_polling_port(uint16_t port) { return port >= 13000 && port < 15000; }

// The 630-byte list entry of a row (the row without its excluded byte) and
// back; row_from_url_entry leaves the row's other fields as they are.
void url_entry_from_row(const uint8_t* row, uint8_t* entry);
void row_from_url_entry(const uint8_t* entry, uint8_t* row);

// now - info_time <= 5 days (u32 arithmetic).
bool url_info_is_fresh(const uint8_t* row, uint32_t now);
// now - direct_time <= 5 days (u32 arithmetic).
bool peer_seen_directly(const uint8_t* row, uint32_t now);
// The rows of that server id that were seen directly (caller's transaction
// or none).
uint32_t count_directly_seen_rows(const uint8_t server_id[8], uint32_t now);

// The newest address row of a server id: mode 1 IPv4, 2 IPv6 (each falling
// back to the other family), any other value the newest of both. False and
// a zeroed row when the server has no row with an information time.
bool find_best_server_url(const uint8_t server_id[8], uint32_t mode, uint8_t* out_row);

// Start-up: the own host names become "127.0.0.1" and "[::1]" and the own
// port `port`; then the best stored rows of the own server id replace them.
void load_own_host_names(uint16_t port);
// A client reached the server by a public host text and port.
void set_own_host_name(bool ipv6, const uint8_t host[256], uint16_t port);
std::string own_host_name(bool ipv6);
uint16_t own_server_port();

// A non-zero photo signature: the stored photo is touched, or the session
// is asked to send it (EVENT_TYPE_SENDME_PHOTO on channel 4).
void check_server_photo(uint32_t session, const uint8_t signature[16]);

// Channel-7 handler of REQUEST_TYPE_URL_LIST (logged-in sessions only).
int32_t treat_request_url_list(uint8_t channel, uint32_t session, uint32_t size,
                               const uint8_t* job);

// EVENT_TYPE_URL_LIST on channel 7, sent after a login.
void send_event_url_list(uint32_t session);

}  // namespace tavrin
