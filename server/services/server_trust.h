// server/services/server_trust.h: the listed servers this server has verified
// itself.
//
// A SERVER_URL2 row, whoever handed it in (a client's URL_LIST, a peer), is
// only a claim. It becomes trusted when this server's own poll at the row's
// address and port is answered on the polled connection: on 13000..13999 by
// a domain list under the row's server id, on 14000..14999 by the changed
// home servers (no id travels there). The trust is bound to what was polled
// (the row's checksum, server id, host text and port), so a row whose
// content changed since is no longer trusted; it lives in memory only and is
// earned again after a restart. Rows keep their content either way.
//
// The limit: no server is authenticated, so whoever answers a poll at his
// own address and port is trusted after it.
//
// Written on the channel-7 thread (the poll replies), read by any thread;
// the set has its own lock.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// What a poll went to: the identity of one SERVER_URL2 row.
struct polled_server {
  uint8_t checksum[16] = {};
  uint8_t server_id[8] = {};
  std::string host;
  uint16_t port = 0;
};

polled_server polled_server_of(const uint8_t* url_row);

// The poll of `polled` was answered as its port requires.
void trust_polled_server(const polled_server& polled);
// The row's content is what a trusted poll went to.
bool is_trusted_server_row(const uint8_t* url_row);

// Tests: nothing is trusted.
void forget_server_trust();

}  // namespace tavrin
