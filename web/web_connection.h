// web/web_connection.h: what a web connection is, decided by its first two
// bytes: a second byte of 0x0A or less is a cabin (the framed line protocol
// of the mini-chat), anything else an HTTP client. Fewer than two bytes
// within 10 s close the connection.
//
// The connection procedure runs on the connection's own thread. Its config
// is the one the listener's user data points to, or the web server's own
// (web_server_config) when that is null.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

constexpr uint32_t sniff_seconds = 10;

// The web server's one configuration record.
http_server_config& web_server_config();

void web_connection_proc(tcp_handler& handler);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: how many connections went to run_cabin.
uint32_t cabin_connections_seen();
#endif

}  // namespace tavrin
