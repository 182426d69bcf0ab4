// script/machine/tcp_address_policy.h: which resolved addresses a script's
// TCP connection may reach. Loopback, unspecified, link-local, private
// (10/8, 172.16/12, 192.168/16, fc00::/7), multicast and the server's own
// addresses are refused unless the operator's allow list ("script_tcp_allow"
// in the server's [settings]) names them.
//
// Threads: the policy is plain data; any thread may use a copy.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/net_address.h"

namespace tavrin {

// An address and the number of leading bits that must match (IPv4 networks
// are held mapped, so 10.0.0.0/8 is 104 bits).
struct net_network {
  net_address address{};
  uint32_t prefix_bits = 128;
};

struct tcp_address_policy {
  std::vector<net_network> allowed;       // reachable although refused below
  std::vector<net_address> own_addresses; // the server's own
};

// Parses a list of addresses or networks separated by commas or blanks
// ("127.0.0.1, 10.0.0.0/8, ::1"). False on the first bad entry (the
// networks before it are kept).
bool parse_tcp_allow_list(std::string_view text, std::vector<net_network>& out);

bool in_network(const net_address& address, const net_network& network);
bool is_inside_address(const net_address& address);
bool script_address_allowed(const tcp_address_policy& policy, const net_address& address);

}  // namespace tavrin
