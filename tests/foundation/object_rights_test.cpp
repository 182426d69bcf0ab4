#include <gtest/gtest.h>

#include <cstring>

#include "foundation/object_rights.h"

namespace tavrin {
namespace {

// One row: attributes, owner or not, rank, then the six answers in action order
// (move, delete, modify, take, buy, lock).
struct rights_case {
  uint16_t attributes;
  bool owner;
  int8_t rank;
  bool allowed[6];
};

TEST(ObjectRights, TableOverAllSixActions) {
  const uint16_t fresh = new_object_attributes;  // sell, modify, next owner, senior bits
  const rights_case cases[] = {
      // The owner of a new object may do everything.
      {fresh, true, 0, {true, true, true, true, true, true}},
      // A visitor: nothing on a new object.
      {fresh, false, 0, {false, false, false, false, false, false}},
      // A visitor moves with anyone_move and buys with anyone_buy + owner_sell.
      {fresh | object_anyone_move | object_anyone_buy, false, 0,
       {true, false, false, false, true, false}},
      // anyone_buy without owner_sell sells nothing.
      {object_anyone_buy | object_anyone_move, false, 0, {true, false, false, false, false, false}},
      // A senior builder on a new object: everything but buy.
      {fresh, false, 4, {true, true, true, true, false, true}},
      // Rank 3 is no senior builder.
      {fresh, false, 3, {false, false, false, false, false, false}},
      // Without the senior bits a senior builder may not modify or take.
      {object_owner_modify | object_owner_sell, false, 6, {true, true, false, false, false, true}},
      // Modify needs owner_modify even for the owner.
      {fresh & ~object_owner_modify, true, 6, {true, true, false, true, true, true}},
      // Locked: nobody moves, deletes or modifies; take, buy and lock stay.
      {fresh | object_locked | object_anyone_move, true, 6, {false, false, false, true, true, true}},
      {fresh | object_locked | object_anyone_move, false, 6, {false, false, false, true, false, true}},
      // A banned user (negative rank) is a visitor.
      {fresh | object_anyone_move, false, -1, {true, false, false, false, false, false}},
  };
  uint8_t owner[16], other[16];
  std::memset(owner, 0x11, 16);
  std::memset(other, 0x11, 16);
  other[15] = 0x12;  // differs in the last byte only
  for (const rights_case& c : cases)
    for (uint32_t action = 0; action < 6; ++action)
      EXPECT_EQ(check_object_right(action, owner, c.attributes, c.rank, c.owner ? owner : other),
                c.allowed[action])
          << "attributes " << std::hex << c.attributes << std::dec << " owner " << c.owner
          << " rank " << int(c.rank) << " action " << action;
}

TEST(ObjectRights, CopyAttributeBitsTakesOnlyTheMask) {
  EXPECT_EQ(copy_attribute_bits(0x00FF, 0xFF00, 0x0F0F), 0x0FF0);
  EXPECT_EQ(copy_attribute_bits(0x1234, 0xFFFF, 0), 0x1234);
}

TEST(ObjectRightsDeathTest, UnknownActionIsAProgramError) {
  uint8_t who[16] = {};
  EXPECT_DEATH(check_object_right(6u, who, 0, 0, who), "check_object_right");
}

}  // namespace
}  // namespace tavrin
