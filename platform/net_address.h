// platform/net_address.h: the one address form of the network layer.
// An address is 16 bytes in IPv6 byte order; an IPv4 address a.b.c.d is held
// IPv4-mapped (ten 0 bytes, 0xFF, 0xFF, a, b, c, d). Ports travel beside it as
// u16 in host order. Plain data, no system headers; any thread may use it.
#pragma once
#include <cstdint>
#include <cstring>

namespace tavrin {

struct net_address {
  uint8_t bytes[16];
};

inline bool operator==(const net_address& a, const net_address& b) {
  return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

inline net_address make_ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  net_address out{};
  out.bytes[10] = 0xFF;
  out.bytes[11] = 0xFF;
  out.bytes[12] = a;
  out.bytes[13] = b;
  out.bytes[14] = c;
  out.bytes[15] = d;
  return out;
}

// Socket layer results besides the negated system errors.
constexpr int socket_nothing_received = -20000;  // also: the send would block
constexpr int socket_port_zero = -20001;
constexpr int socket_port_in_use = -20003;
constexpr int socket_library_failed = -20004;
constexpr int socket_no_ipv6 = -20005;
constexpr int socket_no_ipv4 = -20006;

}  // namespace tavrin
