/*
 * Turns host names and numeric text into net_address values, passing IPv4 results through
 * make_ipv4_mapped so that callers handle a single form.
 */
#include "platform/name_resolver.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace tavrin {

std::vector<net_address> resolve_host_name(std::string_view name) {
  std::vector<net_address> out;
  std::string z(name.substr(0, name.find('\0')));
  addrinfo* list = nullptr;
  // Without hints getaddrinfo commonly lists an address once per socket type, so one host can fill
  // three entries (stream, datagram, raw).
  if (::getaddrinfo(z.c_str(), nullptr, nullptr, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      auto v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      uint8_t b[4];
      std::memcpy(b, &v4->sin_addr, 4);
      out.push_back(make_ipv4_mapped(b[0], b[1], b[2], b[3]));
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      auto v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      net_address address;
      std::memcpy(address.bytes, &v6->sin6_addr, 16);
      out.push_back(address);
    }
  }
  ::freeaddrinfo(list);
  return out;
}

bool parse_numeric_address(std::string_view text, net_address& out) {
  const std::string z(text);
  if (z.find('\0') != std::string::npos) return false;
  uint8_t four[4];
  if (::inet_pton(AF_INET, z.c_str(), four) == 1) {
    out = make_ipv4_mapped(four[0], four[1], four[2], four[3]);
    return true;
  }
  return ::inet_pton(AF_INET6, z.c_str(), out.bytes) == 1;
}

}  // namespace tavrin
