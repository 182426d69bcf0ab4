// platform/socket_bind.h: binds a socket to a port on every address of its
// family (IPv6) or on one IPv4 address, for the UDP and TCP listeners.
#pragma once
#include <cstdint>

namespace tavrin {

// 0, socket_port_in_use, or the negated system error.
int bind_socket_to_port(int socket, bool ipv6, uint16_t port, uint32_t ipv4_address);

}  // namespace tavrin
