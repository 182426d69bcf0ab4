/*
 * Checks how pairs of avatars enter and leave two ranges, a nearer one for appearances and a wider
 * one for moves. A test places sessions in a neighbour_table, adds or updates a pair, and reads
 * the range bits and the distance back. The table reports what it would send through
 * neighbour_actions, which is recorded here as lines of text, so the order of sending is checked
 * too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/neighbours.h"

namespace tavrin {
namespace {

// Places in whole millimetres on one area row.
avatar_place at(uint32_t x_mm, uint32_t y_mm = 0, int32_t z_mm = 0) {
  // Coordinates count 1/256 mm in 32 bits, so x wraps after 16777216 mm. A negative z becomes its
  // two's complement value.
  return {x_mm << 8, y_mm << 8, uint32_t(z_mm) << 8};
}

struct recorded_actions : neighbour_actions {
  std::vector<std::string> log;
  bool world = true;
  void queue_appearance_pair(uint32_t b, uint32_t a) override {
    log.push_back("appear " + std::to_string(b) + "," + std::to_string(a));
  }
  bool in_world(uint32_t) override { return world; }
  void send_current_move(uint32_t to, uint32_t of, uint32_t d) override {
    log.push_back("move " + std::to_string(of) + "->" + std::to_string(to) + " d" + std::to_string(d));
  }
  void send_empty_move(uint32_t to, uint32_t of, uint32_t) override {
    log.push_back("gone " + std::to_string(of) + "->" + std::to_string(to));
  }
};

// The results fit whole steps of 1024 mm plus one: 300000 / 1024 is 292, giving 293, and equal
// places give 1. 16776216 mm lies 1000 mm short of the wrap, so its distance to 0 is 1 as well.
TEST(Neighbours, CoarseDistances) {
  struct {
    avatar_place a, b;
    uint32_t d;
  } cases[] = {
      {at(0), at(0), 1},
      {at(0), at(300000), 293},
      {at(0), at(290000), 284},
      {at(0), at(400000), 391},
      {at(0), at(426000), 417},
      {at(0), at(16776216), 1},  // across the world's edge in x
      {at(0, 0), at(0, 16776216), 1},
      {at(0, 0, 0), at(0, 0, 1000000), 977},
      {at(0, 0, -500000), at(0, 0, 500000), 977},
  };
  for (auto& c : cases) EXPECT_EQ(coarse_place_distance(c.a, c.b), c.d);
}

class NeighbourPairs : public ::testing::Test {
 protected:
  recorded_actions actions;
  std::unique_ptr<neighbour_table> table = std::make_unique<neighbour_table>(actions);
  void place(uint32_t s, avatar_place p) { table->record(s).places[0] = table->record(s).places[1] = p; }
};

TEST_F(NeighbourPairs, SamePlaceEntersBothRangesBothWays) {
  place(1, at(5000));
  place(2, at(5000));
  ASSERT_TRUE(table->add_neighbour_pair(1, 2));
  EXPECT_EQ(actions.log, (std::vector<std::string>{"appear 2,1", "move 2->1 d1", "appear 1,2", "move 1->2 d1"}));
  EXPECT_FALSE(table->add_neighbour_pair(1, 2));
  EXPECT_FALSE(table->add_neighbour_pair(3, 3));
  EXPECT_TRUE(table->appearance_bit(1, 2) && table->move_bit(2, 1));
}

TEST_F(NeighbourPairs, HysteresisOfTheRanges) {
  place(1, at(0));
  place(2, at(300000));  // d = 293: in the move range only
  ASSERT_TRUE(table->add_neighbour_pair(1, 2));
  EXPECT_FALSE(table->appearance_bit(1, 2));
  EXPECT_TRUE(table->move_bit(1, 2));
  // Leaving takes a greater distance than entering. Appearance is absent at 293, starts at 284,
  // lasts at 391 and ends at 417. Moves last at 586, end at 684, stay off at 547 and start again
  // at 489.
  struct {
    uint32_t x_mm;
    bool appearance, move;
  } steps[] = {{290000, true, true}, {400000, true, true}, {426000, false, true},
               {600000, false, true}, {700000, false, false}, {560000, false, false},
               {500000, false, true}};
  for (auto& s : steps) {
    place(2, at(s.x_mm));
    ASSERT_TRUE(table->update_neighbour_pair(1, 2));
    EXPECT_EQ(table->appearance_bit(1, 2), s.appearance) << s.x_mm;
    EXPECT_EQ(table->move_bit(1, 2), s.move) << s.x_mm;
  }
  EXPECT_EQ(table->record(2).neighbours.distance_of(1), 489u);
  EXPECT_FALSE(table->update_neighbour_pair(1, 3));
}

TEST_F(NeighbourPairs, OutsideTheWorldNoMovesAreSent) {
  actions.world = false;
  place(1, at(0));
  place(2, at(0));
  table->add_neighbour_pair(1, 2);
  EXPECT_EQ(actions.log, (std::vector<std::string>{"appear 2,1", "appear 1,2"}));
  EXPECT_TRUE(table->move_bit(1, 2));
}

TEST_F(NeighbourPairs, NeighboursWalkInOrderOfDistance) {
  place(0, at(0));
  uint32_t far_first[] = {5, 3, 9, 7};
  uint32_t metres[] = {400, 10, 10, 200};
  for (int i = 0; i < 4; ++i) {
    place(far_first[i], at(metres[i] * 1000));
    table->add_neighbour_pair(0, far_first[i]);
  }
  std::vector<uint32_t> order;
  for (auto [d, s] : table->record(0).neighbours.by_distance()) order.push_back(s);
  // Sessions 3 and 9 are equally far away; both keep their place in the walk, 3 first.
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 9, 7, 5}));
}

}  // namespace
}  // namespace tavrin
