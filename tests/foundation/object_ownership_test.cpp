/*
 * Runs take_object_ownership on a raw object header and compares the whole buffer with an expected
 * copy, so a stray write to any other byte fails too. The outcome turns on whether the header's
 * owner already equals the new one.
 */
#include "foundation/object_ownership.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"

namespace tavrin {
namespace {

struct ownership_case {
  const char* name;
  uint16_t permissions;
  uint16_t handed_over;
};

// Each field gets a value of its own, and 0xEE fills the rest, so a field moved to the wrong place
// shows up in the comparison.
std::vector<uint8_t> header_of(uint8_t owner, uint16_t permissions) {
  std::vector<uint8_t> h(object_header_size, 0xEE);
  std::memset(h.data() + object_header_owner, owner, 16);
  std::memset(h.data() + object_header_previous_owner, 0x99, 16);
  put_u16le(h.data() + object_header_previous_owner_day, 10);
  put_u16le(h.data() + object_header_owner_day, 20);
  put_u16le(h.data() + object_header_permissions, permissions);
  put_u32le(h.data() + object_header_price, 500);
  return h;
}

TEST(ObjectOwnership, AnotherOwnersObjectIsHandedOver) {
  // The next-owner bits decide what the new owner gets: owner_sell is lost in the third row
  // because next_owner_sell is not set. Apart from the protected-scripts bit, other bits such as
  // object_locked are dropped, which the first row checks by setting all but three.
  const ownership_case cases[] = {
      {"nothing for the next owner", 0xFFFF & ~(object_next_owner_sell | object_next_owner_modify |
                                               object_scripts_protected),
       0},
      {"next owner may sell", object_next_owner_sell, object_owner_sell | object_next_owner_sell},
      {"next owner may modify", object_next_owner_modify | object_owner_sell,
       object_owner_modify | object_next_owner_modify},
      {"scripts stay protected", object_scripts_protected | object_locked,
       object_scripts_protected},
      {"everything", 0xFFFF,
       object_owner_sell | object_next_owner_sell | object_owner_modify |
           object_next_owner_modify | object_scripts_protected},
  };
  const uint8_t me[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  for (const ownership_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> h = header_of(0x44, c.permissions);
    std::vector<uint8_t> expected = h;
    take_object_ownership(h.data(), me, 4000);
    // The old owner 0x44 and day 20 move into the previous-owner fields, replacing 0x99 and 10.
    std::memcpy(expected.data() + object_header_owner, me, 16);
    std::memset(expected.data() + object_header_previous_owner, 0x44, 16);
    put_u16le(expected.data() + object_header_previous_owner_day, 20);
    put_u16le(expected.data() + object_header_owner_day, 4000);
    put_u16le(expected.data() + object_header_permissions, c.handed_over);
    put_u32le(expected.data() + object_header_price, 0);
    EXPECT_EQ(h, expected);
  }
}

TEST(ObjectOwnership, OwnObjectStaysAsItIs) {
  const uint8_t me[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  // All 16 owner bytes match me, so even the day and the price must stay.
  std::vector<uint8_t> h = header_of(7, 0x0123);
  const std::vector<uint8_t> before = h;
  take_object_ownership(h.data(), me, 4000);
  EXPECT_EQ(h, before);
}

}  // namespace
}  // namespace tavrin
