/*
 * Opens outgoing TCP sockets: the host name is resolved once, then the addresses are tried in the
 * resolver's order until one connects. Each attempt gets the full `seconds`, so a call can last
 * that long once per address.
 */
#include "tcpip/tcp_connect.h"

#include <cstring>
#include <string>

#include "platform/name_resolver.h"

namespace tavrin {

int connect_one_address(uint32_t seconds, uint16_t port, const net_address& address, tcp_connection& connection) {
  connection = tcp_connection{};
  const uint64_t ms = uint64_t{seconds} * 1000;
  // 2147483 s still passes as 2147483000 ms; from 2147484 s on, all bits set is passed instead.
  const uint32_t timeout_ms = ms > 0x7FFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  int socket = -1;
  const int rc = connect_tcp_within(address, port, timeout_ms, socket);
  if (rc != 0) return rc;
  static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Only the mapped prefix, ten zero bytes and FF FF, marks an address as IPv4.
  connection = make_tcp_connection(socket, std::memcmp(address.bytes, mapped_prefix, 12) != 0);
  return 0;
}

int CS_connect(uint32_t seconds, uint16_t port, std::string_view host, tcp_connection& connection,
               const tcp_address_filter& filter) {
  connection = tcp_connection{};
  int rc = socket_connect_timed_out;
  for (const net_address& address : resolve_host_name(std::string(host))) {
    if (filter && !filter(address)) continue;
    rc = connect_one_address(seconds, port, address, connection);
    if (rc == 0) return 0;
  }
  return rc;
}

}  // namespace tavrin
