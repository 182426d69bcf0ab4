/*
 * Builds the socket address for the chosen family, binds the socket to it and turns errno into one
 * return code that tells a busy port from other errors.
 */
#include "platform/socket_bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net_address.h"

namespace tavrin {

int bind_socket_to_port(int socket, bool ipv6, uint16_t port, uint32_t ipv4_address) {
  int bound;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    bound = ::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The IPv4 address comes in host byte order; the IPv6 branch ignores it.
    a.sin_addr.s_addr = htonl(ipv4_address);
    a.sin_port = htons(port);
    bound = ::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (bound == 0) return 0;
  if (errno == EADDRINUSE) return socket_port_in_use;
  return errno ? -errno : -1;
}

}  // namespace tavrin
