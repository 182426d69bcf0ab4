// Which addresses scripts may reach: the inside of the server's networks is
// refused unless the operator's allow list names it.
#include "script/machine/tcp_address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

// IPv4 text becomes an IPv4-mapped IPv6 address, so both families are compared in one form. Text
// that is neither fails the test.
net_address address_of(const std::string& text) {
  net_address a{};
  uint8_t four[4];
  if (inet_pton(AF_INET, text.c_str(), four) == 1) return make_ipv4_mapped(four[0], four[1], four[2], four[3]);
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), a.bytes), 1) << text;
  return a;
}

TEST(TcpAddressPolicy, InsideAddressesNeedTheAllowList) {
  struct row {
    const char* address;
    const char* allow;
    bool allowed;
  };
  const row rows[] = {
      {"93.184.216.34", "", true},
      {"2a00:1450:4001:82a::200e", "", true},
      {"127.0.0.1", "", false},
      {"127.8.9.10", "", false},
      {"10.1.2.3", "", false},
      {"172.16.0.1", "", false},
      {"172.31.255.255", "", false},
      {"172.32.0.1", "", true},
      {"192.168.1.1", "", false},
      {"169.254.3.4", "", false},
      {"0.0.0.0", "", false},
      {"224.0.0.251", "", false},
      {"::1", "", false},
      {"::", "", false},
      {"fe80::1", "", false},
      {"fd12:3456::1", "", false},
      {"ff02::1", "", false},
      {"198.51.100.7", "", false},  // the server's own
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3", "127.0.0.1, 10.1.2.0/24", true},
      {"10.1.3.3", "127.0.0.1 10.1.2.0/24", false},
      {"::1", "::1", true},
      {"198.51.100.7", "198.51.100.0/24", true},
  };
  for (const row& r : rows) {
    tcp_address_policy policy;
    // This address is refused only because it is listed here as the server's own; the last row
    // shows that the allow list overrides that too.
    policy.own_addresses.push_back(address_of("198.51.100.7"));
    ASSERT_TRUE(parse_tcp_allow_list(r.allow, policy.allowed)) << r.allow;
    EXPECT_EQ(script_address_allowed(policy, address_of(r.address)), r.allowed) << r.address << " with " << r.allow;
  }
}

TEST(TcpAddressPolicy, BadAllowListsAreRefused) {
  // One bad entry refuses the list: a byte above 255, a prefix longer than 32 or 128 bits, a
  // missing or non-numeric prefix, and a host name.
  for (const char* text : {"300.1.1.1", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/x", "host.example"}) {
    std::vector<net_network> out;
    EXPECT_FALSE(parse_tcp_allow_list(text, out)) << text;
  }
  std::vector<net_network> out;
  // Empty entries between separators are skipped, which leaves two networks.
  EXPECT_TRUE(parse_tcp_allow_list(" , 127.0.0.1,,::1 ", out));
  EXPECT_EQ(out.size(), 2u);
}

}  // namespace
}  // namespace tavrin
