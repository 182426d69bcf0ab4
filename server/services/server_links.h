// server/services/server_links.h: the polling of the other servers of the
// installation from the idle seconds of the channel-7 thread.
//
// A server whose own port is 13000..14999 runs two cycles over its
// SERVER_URL2 rows (rows of its own addresses are skipped):
//   export cycle     one row per step, every 15 minutes (5 after a cycle in
//                    which a website page arrived): a peer on 13000..13999
//                    is asked for its exported domains, and once they have
//                    arrived (domain_export.h), or at once for a peer on
//                    14000..14999, it gets the peer requests (website
//                    update, ban list, changed home servers). Rows on other
//                    ports are passed over without a connection.
//   keep-alive cycle one peer on 13000..13999 every 5 seconds gets a
//                    statistics keep-alive; a cycle begins 50 minutes after
//                    the previous one began.
// A server on 15000 or above polls nobody. A polled row whose peer answers
// as its port owes becomes trusted (server_trust.h): only trusted rows make
// a connection a listed server's.
//
// Everything here runs on the channel-7 thread (the state is that thread's),
// except peer_seen_recently, which any thread may call.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t export_list_version = 305;
constexpr uint32_t peer_close_delay_ms = 300000;

// An interval of the links, divided in test builds by the [test]
// interval_divisor setting.
uint32_t link_interval_ms(uint32_t ms);
// A close delay of a link connection, divided the same way but never below
// 2 s, so that a loaded machine's replies still get through.
uint32_t link_close_delay_ms(uint32_t ms);

// The two cycles, called in this order on each idle second of channel 7.
void poll_peer_domain_lists();
void poll_peer_keep_alive();

// One step of each cycle (exposed for tests).
void poll_next_peer();
bool keep_alive_next_peer();

// Opens the peer connection and sends its first job.
void request_export_domain_list(const uint8_t host[256], uint16_t port, uint64_t since,
                                const uint8_t peer_id[8]);
// GET_WEBSITE_UPDATE, SEND_BAN_LIST and ASK_CHANGED_HOME_SERVERS on channel
// 7, inside the caller's transaction.
void send_peer_requests(uint32_t connection);
void send_get_website_update(uint32_t connection);
void send_ban_list(uint32_t connection);
void send_statistics_keep_alive(const uint8_t host[256], uint16_t port);

// A connection was lost (channel 7 saw its end).
void forget_peer_connection(uint32_t session);
void forget_keep_alive_connection(uint32_t session);

// The poll of the peer connection was answered: with a domain list under
// `list_server_id`, or with the changed home servers (nullptr). The polled
// row becomes trusted (server_trust.h) when the answer is the one its port
// owes: a domain list under the row's id on 13000..13999, the changed home
// servers on 14000..14999. Other sessions and answers change nothing.
void note_poll_answer(uint32_t session, const uint8_t* list_server_id);

// The export cycle as the reply handlers see it.
int32_t peer_connection();
// Whether `session` is the connection this server opened to poll the
// current peer (the dispatcher's check of the `server` rows).
bool is_polled_server_connection(uint32_t session);
// The checksum of the SERVER_URL2 row being polled.
const uint8_t* peer_cursor();
uint32_t export_cycle_number();
// A website page from a peer was stored in this cycle.
void note_peer_website_change();
// The cycle is the current or the previous export cycle.
bool peer_seen_recently(uint32_t cycle);

// Tests: both cycles start again from zero (no connection, cursors zero).
void reset_server_links();

}  // namespace tavrin
