// Seats resolved to absolute places, beside the same transforms computed
// with Eigen from the rotations before they were packed.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "server/world/object_pages.h"
#include "server/world/seat_positions.h"
#include "geometry/math3d.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

uint64_t pack(const Eigen::Quaterniond& q) {
  uint64_t packed;
  pack_rotation({float(q.x()), float(q.y()), float(q.z()), float(q.w())}, packed);
  return packed;
}

// The millimetres of a 24.8 value below its top byte `high`.
int32_t millimetres(uint32_t value, uint8_t high) {
  // Subtracting instead of masking lets a value just below the area come out negative: 0x02FFFF00
  // with high 3 gives -256, then -1 mm. Inside the area, 0x0326AC00 gives 0x26AC, which is 9900
  // mm.
  return int32_t(value - (uint32_t(high) << 24)) >> 8;
}

class SeatPositionsTest : public WorldDatabaseTest {
 protected:
  // An object of `count` parts at (x, y) = (3, 4), level -2.
  void put_carrier(uint32_t id, uint16_t nr, uint64_t rotation, const uint16_t offsets[3],
                   uint8_t count, uint32_t part_number, uint64_t part_rotation,
                   const int16_t part_offsets[3]) {
    // The object goes in first as a plain record and is then written again together with its
    // parts. offsets runs x, height, y, so element 1 goes to the z field.
    bytes record = object_record(make_area(3, 4), nr, id, true, 0);
    put_object(record);
    server_transaction t;
    record[object_mesh_part_count] = count;
    record[object_z_level] = uint8_t(int8_t(-2));
    put_u16le(record.data() + object_x_mm, offsets[0]);
    put_u16le(record.data() + object_z_mm, offsets[1]);
    put_u16le(record.data() + object_y_mm, offsets[2]);
    put_u64le(record.data() + object_rotation, rotation);
    bytes parts(object_parts_size, 0);
    // This part alone is filled and the others stay zero, so resolving against the wrong part
    // would give a different place.
    uint8_t* part = parts.data() + part_number * object_part_size;
    for (int i = 0; i < 3; ++i) put_i16le(part + part_position + 2 * i, part_offsets[i]);
    put_u64le(part + part_position + 6, part_rotation);
    ASSERT_EQ(write_object_and_meshes(parts.data(), record.data()), 0);
  }
};

TEST_F(SeatPositionsTest, SeatsFollowThePartThenTheObjectLikeEigen) {
  std::mt19937 rng(5);
  // The ranges keep the results inside the area: part and seat together reach at most 3000 *
  // sqrt(3), about 5196 mm, so a coordinate stays between about 14800 and 45200 and fits 16 bits
  // of millimetres.
  std::uniform_int_distribution<int> object_mm(20000, 40000), part_mm(-2000, 2000),
      seat_mm(-1000, 1000), part_of(0, 2);
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t id = 500 + i;
    const Eigen::Quaterniond object_turn = Eigen::Quaterniond::UnitRandom();
    const Eigen::Quaterniond part_turn = Eigen::Quaterniond::UnitRandom();
    const uint16_t offsets[3] = {uint16_t(object_mm(rng)), uint16_t(object_mm(rng)),
                                 uint16_t(object_mm(rng))};
    const int16_t part_offsets[3] = {int16_t(part_mm(rng)), int16_t(part_mm(rng)),
                                     int16_t(part_mm(rng))};
    const uint32_t part_number = uint32_t(part_of(rng));
    put_carrier(id, uint16_t(i), pack(object_turn), offsets, 3, part_number, pack(part_turn),
                part_offsets);

    seated_move move;
    move.carrier_id = id;
    move.carrier_part = uint8_t(part_number);
    move.carrier_flags = 1;  // driving it does not matter
    move.seat_x = int16_t(seat_mm(rng));
    move.seat_y = int16_t(seat_mm(rng));
    move.seat_z = int16_t(seat_mm(rng));
    ASSERT_EQ(compute_absolute_move(move), 0);

    // The object's frame has the height as its second axis.
    const Eigen::Vector3d seat(move.seat_x, move.seat_z, move.seat_y);
    // Part first, then object: the seat is turned and shifted into the object's frame, and that
    // result is turned and shifted into the area. Swapping the two would give other places, as
    // rotations do not commute.
    const Eigen::Vector3d in_object =
        part_turn * seat + Eigen::Vector3d(part_offsets[0], part_offsets[1], part_offsets[2]);
    const Eigen::Vector3d world =
        object_turn * in_object + Eigen::Vector3d(offsets[0], offsets[1], offsets[2]);
    // Truncation may fall either side of a whole millimetre.
    EXPECT_NEAR(millimetres(move.x, 3), std::trunc(world.x()), 1) << i;
    // The height is the second Eigen axis but the third coordinate of the move, so y is checked
    // against world.z() and z against world.y(). Level -2 gives the top byte 0xFE.
    EXPECT_NEAR(millimetres(move.y, 4), std::trunc(world.z()), 1) << i;
    EXPECT_NEAR(millimetres(uint32_t(move.z), 0xFE), std::trunc(world.y()), 1) << i;
    EXPECT_EQ(move.x >> 24, 3u);
    EXPECT_EQ(move.y >> 24, 4u);
  }
}

TEST_F(SeatPositionsTest, HalfTurnMirrorsTheSeatAroundTheObject) {
  const uint16_t offsets[3] = {10000, 500, 20000};
  const int16_t at_origin[3] = {0, 0, 0};
  const uint64_t half_turn_about_up = 2;  // y left out, x, z and w zero
  // The part's packed rotation 0 means no turn, so the object's half turn acts alone: x is 10000 -
  // 100 = 9900, y is 20000 - 200 = 19800, and the height is 500 + 50 = 550.
  put_carrier(7, 0, half_turn_about_up, offsets, 1, 0, 0, at_origin);
  seated_move move;
  move.carrier_id = 7;
  move.seat_x = 100;
  move.seat_y = 200;
  move.seat_z = 50;
  ASSERT_EQ(compute_absolute_move(move), 0);
  EXPECT_EQ(move.x, (3u << 24) + (9900u << 8));
  EXPECT_EQ(move.y, (4u << 24) + (19800u << 8));
  EXPECT_EQ(uint32_t(move.z), (0xFEu << 24) + (550u << 8));
}

TEST_F(SeatPositionsTest, SeatsThatCannotBeResolved) {
  const uint16_t offsets[3] = {1000, 0, 1000};
  const int16_t at_origin[3] = {0, 0, 0};
  put_carrier(8, 0, 0, offsets, 2, 1, 0, at_origin);
  put_object(object_record(make_area(3, 4), 1, 9, false));  // a tombstone
  struct row {
    uint32_t carrier;
    uint8_t part, flags;
    int32_t result;
    bool changed;
  };
  const row rows[] = {
      {0, 0, 0, 0, false},            // not seated: nothing to do
      {8, 1, 0, 0, true},             // the last part
      {8, 2, 0, -1, false},           // part 2 of an object of 2 parts
      {8, 0, 0x02, -1, false},        // flag 1
      {8, 0, 0x04, -1, false},        // flag 2
      {8, 0, 0x01, 0, true},          // flag 0 only
      {0x80000008, 0, 0, -1, false},  // an attachment
      {9, 0, 0, -1, false},           // deleted
      {4242, 0, 0, -1, false},        // missing
  };
  for (const row& r : rows) {
    seated_move move;
    // A marker that shows whether the move was written. Result and change are checked apart
    // because carrier 0 succeeds and still leaves x alone. A resolved x here is 0x0303E800, area 3
    // and 1000 mm, so it cannot equal the marker.
    move.x = 0x11111111;
    move.carrier_id = r.carrier;
    move.carrier_part = r.part;
    move.carrier_flags = r.flags;
    EXPECT_EQ(compute_absolute_move(move), r.result) << r.carrier << " " << int(r.part);
    EXPECT_EQ(move.x != 0x11111111, r.changed) << r.carrier << " " << int(r.part);
  }
}

TEST(AbsolutePosition, AreaLevelAndOffsets) {
  const uint16_t offsets[3] = {0x1234, 0x0056, 0xFFFF};
  // Here the area or level fills the upper 16 bits and whole millimetres the lower 16, unlike the
  // 24.8 values of a move. The height is offsets[1] but p[2], so 0xFFFF lands in p[1], where it
  // must not carry into the area.
  const absolute_object_position p = absolute_position(make_area(7, 9), -1, offsets);
  EXPECT_EQ(p[0], 0x00071234u);
  EXPECT_EQ(p[1], 0x0009FFFFu);
  EXPECT_EQ(p[2], 0xFFFF0056u);
  EXPECT_EQ(absolute_position_area(p), make_area(7, 9));
  EXPECT_EQ(absolute_position_level(p), -1);
}

}  // namespace
}  // namespace tavrin::test
