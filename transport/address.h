// transport/address.h: tests and text form of the 16-byte address.
// Pure functions of their arguments; any thread may call them.
#pragma once
#include <string>

#include "platform/net_address.h"

namespace tavrin {

bool is_ipv4_mapped_address(const net_address& address);
inline bool is_ipv6_address(const net_address& address) { return !is_ipv4_mapped_address(address); }
// 127.x.y.z (mapped) or ::1.
bool is_loopback_address(const net_address& address);
// 10/8, 169.254/16, 172.16/12, 192.168/16 (mapped); fc00::/7 and fe80::/10.
bool is_local_network_address(const net_address& address);

constexpr size_t max_address_text = 48;
// "a.b.c.d" for a mapped address, else "[groups]" with the first longest run
// of two or more zero groups written as "::".
std::string format_address(const net_address& address);

}  // namespace tavrin
