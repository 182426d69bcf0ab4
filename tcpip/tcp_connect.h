// tcpip/tcp_connect.h: outgoing connections of the TCP stream layer: a host
// name resolved and every address tried in turn, each within a time-out.
//
// Results: 0 with the connection filled, socket_port_zero (-20001),
// socket_connect_test_failed (-20008), socket_connect_timed_out (-20009,
// also when the name resolves to no address, or to none the filter
// accepts), socket_address_refused (-20014), socket_peer_unreachable
// (-20015), or the negated system error.
//
// Threads: any; the calls block for the resolution and the connects.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/net_address.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

// Whether an address may be tried (false: skipped).
using tcp_address_filter = std::function<bool(const net_address& address)>;

// One address within `seconds`; the connection record is cleared first.
int connect_one_address(uint32_t seconds, uint16_t port, const net_address& address, tcp_connection& connection);

// Resolves the host and tries each address the filter accepts until one
// connects; the last code when all fail.
int CS_connect(uint32_t seconds, uint16_t port, std::string_view host, tcp_connection& connection,
               const tcp_address_filter& filter = nullptr);

}  // namespace tavrin
