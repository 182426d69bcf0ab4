/*
 * Decides whether a script may connect to an address by comparing leading bits with lists of
 * networks. IPv4 addresses are held in their mapped 16-byte form, so one prefix test serves both
 * families. The check asks the allow list first, then the fixed inside networks, then the server's
 * own addresses, and an address found in none of them is allowed.
 */
#include "script/machine/tcp_address_policy.h"

#include <cstring>
#include <string>

#include "platform/name_resolver.h"

namespace tavrin {
namespace {

constexpr uint32_t mapped_bits = 96;

net_network v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t bits) {
  return {make_ipv4_mapped(a, b, c, d), mapped_bits + bits};
}

net_network v6(std::initializer_list<uint8_t> leading, uint32_t bits) {
  net_network n;
  size_t i = 0;
  for (uint8_t byte : leading) n.address.bytes[i++] = byte;
  n.prefix_bits = bits;
  return n;
}

const std::vector<net_network>& inside_networks() {
  static const std::vector<net_network> networks = {
      v4(127, 0, 0, 0, 8),    v4(0, 0, 0, 0, 8),      v4(169, 254, 0, 0, 16), v4(10, 0, 0, 0, 8),
      v4(172, 16, 0, 0, 12),  v4(192, 168, 0, 0, 16), v4(224, 0, 0, 0, 4),   v4(255, 255, 255, 255, 32),
      v6({}, 128),                                     // ::
      v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128),  // ::1
      v6({0xFE, 0x80}, 10),                            // link-local
      v6({0xFC}, 7),                                   // unique local
      v6({0xFF}, 8),                                   // multicast
  };
  return networks;
}

bool is_mapped(const net_address& a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a.bytes, prefix, 12) == 0;
}

}  // namespace

bool parse_tcp_allow_list(std::string_view text, std::vector<net_network>& out) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(", \t", at);
    const std::string entry(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
    // Two separators in a row, as in ", ", give an empty entry between them, which is skipped.
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    net_network n;
    if (!parse_numeric_address(entry.substr(0, slash), n.address)) return false;
    const uint32_t width = is_mapped(n.address) ? 32 : 128;
    uint32_t bits = width;
    if (slash != std::string::npos) {
      const std::string digits = entry.substr(slash + 1);
      // At most three digits reach stoul, so it cannot throw for a missing or too large number.
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
      bits = static_cast<uint32_t>(std::stoul(digits));
      if (bits > width) return false;
    }
    n.prefix_bits = bits + (width == 32 ? mapped_bits : 0);
    out.push_back(n);
  }
  return true;
}

bool in_network(const net_address& address, const net_network& network) {
  const uint32_t whole = network.prefix_bits / 8, rest = network.prefix_bits % 8;
  if (std::memcmp(address.bytes, network.address.bytes, whole) != 0) return false;
  // Leaving here also keeps a 128-bit prefix from reading a byte past the address.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (address.bytes[whole] & mask) == (network.address.bytes[whole] & mask);
}

bool is_inside_address(const net_address& address) {
  for (const net_network& n : inside_networks()) {
    if (in_network(address, n)) return true;
  }
  return false;
}

bool script_address_allowed(const tcp_address_policy& policy, const net_address& address) {
  for (const net_network& n : policy.allowed) {
    if (in_network(address, n)) return true;
  }
  if (is_inside_address(address)) return false;
  for (const net_address& own : policy.own_addresses) {
    if (own == address) return false;
  }
  return true;
}

}  // namespace tavrin
