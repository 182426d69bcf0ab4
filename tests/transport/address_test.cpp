#include "transport/address.h"

#include <gtest/gtest.h>

#include "platform/name_resolver.h"

namespace tavrin {
namespace {

// Stores each group high byte first: a first group of 0xfe80 gives bytes 0xfe, 0x80. Missing
// trailing groups stay zero, and the index is not checked, so pass at most eight.
net_address v6(std::initializer_list<uint16_t> groups) {
  net_address a{};
  int i = 0;
  for (uint16_t g : groups) {
    a.bytes[2 * i] = uint8_t(g >> 8);
    a.bytes[2 * i + 1] = uint8_t(g);
    ++i;
  }
  return a;
}

TEST(Address, ClassifiesLoopbackAndLocalNetworks) {
  struct row {
    net_address address;
    bool mapped, loopback, local;
  } rows[] = {
      {make_ipv4_mapped(169, 254, 1, 1), true, false, true},
      {make_ipv4_mapped(172, 31, 255, 255), true, false, true},
      {make_ipv4_mapped(172, 16, 0, 0), true, false, true},
      {make_ipv4_mapped(172, 15, 0, 1), true, false, false},
      {make_ipv4_mapped(10, 1, 2, 3), true, false, true},
      {make_ipv4_mapped(192, 168, 0, 1), true, false, true},
      {make_ipv4_mapped(172, 32, 0, 1), true, false, false},
      {make_ipv4_mapped(11, 0, 0, 1), true, false, false},
      {make_ipv4_mapped(127, 0, 0, 1), true, true, false},
      {make_ipv4_mapped(127, 200, 3, 4), true, true, false},
      {make_ipv4_mapped(128, 0, 0, 1), true, false, false},
      {v6({0xfd00, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false, false, true},
      {v6({0xfec0, 0, 0, 0, 0, 0, 0, 1}), false, false, false},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), false, true, false},
      {v6({0, 0, 0, 0, 0, 0, 0, 2}), false, false, false},
      // The mapped prefix needs both 0xFF bytes.
      {v6({0, 0, 0, 0, 0, 0x00ff, 0x7f00, 1}), false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(format_address(r.address));
    EXPECT_EQ(is_ipv4_mapped_address(r.address), r.mapped);
    EXPECT_EQ(is_ipv6_address(r.address), !r.mapped);
    EXPECT_EQ(is_loopback_address(r.address), r.loopback);
    EXPECT_EQ(is_local_network_address(r.address), r.local);
  }
}

// The longest run of zero groups becomes "::", the first one on a tie: 1,0,2,0,0,3,0,0 gives
// 1:0:2::3:0:0. The single zero there is written out.
TEST(Address, FormatsTexts) {
  struct row {
    net_address address;
    const char* text;
  } rows[] = {
      {make_ipv4_mapped(1, 2, 3, 4), "1.2.3.4"},
      {make_ipv4_mapped(255, 255, 255, 255), "255.255.255.255"},
      {v6({1, 2, 3, 4, 5, 6, 7, 8}), "[1:2:3:4:5:6:7:8]"},
      {v6({1, 0, 2, 0, 0, 3, 0, 0}), "[1:0:2::3:0:0]"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "[::1]"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "[2001:db8::1:0:0:1]"},
      {v6({1, 0, 0, 0, 0, 0, 0, 0}), "[1::]"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "[::]"},
      {v6({0, 1, 0, 0, 0, 2, 0, 0}), "[0:1::2:0:0]"},
      {v6({0xffff, 0xABCD, 0, 0, 0, 0, 0, 0xfe80}), "[ffff:abcd::fe80]"},
      {v6({0xfe80, 0, 0, 0, 0x1234, 0, 0, 0}), "[fe80::1234:0:0:0]"},
  };
  for (const row& r : rows) {
    std::string text = format_address(r.address);
    EXPECT_EQ(text, r.text);
    // Eight full groups take 32 digits, 7 colons and 2 brackets, 41 characters, which the limit
    // must cover.
    EXPECT_LE(text.size(), max_address_text);
  }
  // The longest possible text still fits.
  EXPECT_LE(format_address(v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff})).size(),
            max_address_text);
}

TEST(Address, ResolvesLocalhostAndRefusesBadNames) {
  std::vector<net_address> found = resolve_host_name("localhost");
  ASSERT_FALSE(found.empty());
  for (const net_address& a : found) EXPECT_TRUE(is_loopback_address(a)) << format_address(a);

  // The length 13 takes in the NUL and "junk"; the lookup must stop at the NUL.
  std::vector<net_address> numeric = resolve_host_name(std::string_view("10.1.2.3\0junk", 13));
  ASSERT_FALSE(numeric.empty());
  EXPECT_EQ(numeric[0], make_ipv4_mapped(10, 1, 2, 3));

  for (std::string_view bad : {std::string_view(""), std::string_view("bad..name"),
                               std::string_view("bad name")})
    EXPECT_TRUE(resolve_host_name(bad).empty()) << bad;
}

}  // namespace
}  // namespace tavrin
