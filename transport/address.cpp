/*
 * Classifies 16-byte addresses and prints them. IPv4 addresses are carried in mapped form, with
 * the IPv4 bytes at 12 to 15, so the other functions test for the mapped prefix first and treat
 * the rest as IPv6.
 */
#include "transport/address.h"

#include "foundation/format.h"

namespace tavrin {

static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool is_ipv4_mapped_address(const net_address& address) {
  return std::memcmp(address.bytes, mapped_prefix, 12) == 0;
}

bool is_loopback_address(const net_address& address) {
  if (is_ipv4_mapped_address(address)) return address.bytes[12] == 127;
  static const uint8_t ipv6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address.bytes, ipv6_loopback, 16) == 0;
}

bool is_local_network_address(const net_address& address) {
  const uint8_t* b = address.bytes;
  if (is_ipv4_mapped_address(address)) {
    const uint8_t* v4 = b + 12;
    return v4[0] == 10 || (v4[0] == 169 && v4[1] == 254) ||
           (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) || (v4[0] == 192 && v4[1] == 168);
  }
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  return b[0] == 0xFC || b[0] == 0xFD || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::string format_address(const net_address& address) {
  const uint8_t* b = address.bytes;
  if (is_ipv4_mapped_address(address))
    return format_string("%u.%u.%u.%u", uint32_t(b[12]), uint32_t(b[13]), uint32_t(b[14]),
                         uint32_t(b[15]));
  uint32_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = uint32_t(b[2 * i] << 8 | b[2 * i + 1]);
  int best_start = -1, best_length = 1;  // runs of two or more only
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater, so the first of two equally long runs wins.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i takes the last step past the run.
      i += best_length - 1;
      continue;
    }
    // The group after the run needs no colon, as "::" supplied it: 2001, db8, five zeros, 1 has
    // best_start 2 and length 5, so group 7 follows directly, giving [2001:db8::1].
    if (i > 0 && i != best_start + best_length) out += ':';
    out += format_string("%x", groups[i]);
  }
  out += ']';
  return out;
}

}  // namespace tavrin
