// The local float form of world positions: encoding, conversions, the wrap
// into the area and the area offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry/world_position.h"

namespace tavrin::test {
namespace {

// Each coordinate is followed by the area or level it belongs to, in the order x, y, z. Nothing is
// range-checked here, so the wrap and encoding tests can start from coordinates outside an area.
local_position at(float x, uint8_t area_x, float y, int8_t level, float z, uint8_t area_z) {
  local_position p;
  p.x = x, p.y = y, p.z = z;
  p.area_x = area_x, p.area_z = area_z, p.level = level;
  return p;
}

// The lowest bit of the result is dropped: 0.01 * 128 = 1.28 floors to 1 and gives 2, while 1/256
// gives 0.5 and so 0.
TEST(LocalPosition, ScaleBy128TakesTwiceTheFloorOf128V) {
  const struct {
    float v;
    int32_t scaled;
  } rows[] = {{0.0f, 0},           {1.0f / 256, 0},   {1.0f / 128, 2},        {0.01f, 2},
              {1.0f, 256},         {1000.9f, 256230}, {65535.99f, 16777212}, {32767.5f, 8388480}};
  for (const auto& r : rows) EXPECT_EQ(scale_by_128(r.v), r.scaled) << r.v;
}

TEST(LocalPosition, EncodesAndDecodesThe24_8Form) {
  uint32_t fixed[3];
  // The encoded order is x, z, y, not the field order. The area or level fills the top byte and
  // the scaled coordinate the low 24 bits, so 10.5 becomes 10.5 * 256 = 2688.
  encode_world_position(at(65535.99f, 3, 10.5f, -2, 0.0f, 200), fixed);
  EXPECT_EQ(fixed[0], (3u << 24) + 16777212u);
  EXPECT_EQ(fixed[1], 200u << 24);
  EXPECT_EQ(fixed[2], (0xFEu << 24) + 2688u);  // the level sign-extended

  local_position back;
  fixed24_8_to_vec3(fixed, back);
  EXPECT_EQ(back.x, 65535.984375f);  // the lowest fraction bit is always 0
  EXPECT_EQ(back.y, 10.5f);
  EXPECT_EQ(back.z, 0.0f);
  EXPECT_EQ(back.area_x, 3);
  EXPECT_EQ(back.area_z, 200);
  EXPECT_EQ(back.level, -2);
}

// The upper bound is exclusive: 65536 already belongs to the next area and would spill into the
// area byte. NaN compares false with everything, so the range check has to reject it too.
TEST(LocalPositionDeathTest, EncodingACoordinateOutsideItsAreaIsAProgramError) {
  uint32_t fixed[3];
  for (float bad : {65536.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_DEATH(encode_world_position(at(bad, 0, 0, 0, 0, 0), fixed), "outside its area");
}

TEST(LocalPosition, MillimetresAndDistances) {
  mm_position mm;
  // Fractions of a millimetre are dropped, not rounded: 1000.9 gives 1000. An area or level counts
  // 65536 mm, so level -1 with y 0.4 gives -65536.
  local_to_mm_position(at(1000.9f, 2, 0.4f, -1, 65535.99f, 7), mm);
  EXPECT_EQ(mm.x, (2 << 16) + 1000);
  EXPECT_EQ(mm.up, -65536);
  EXPECT_EQ(mm.z, (7 << 16) + 65535);
  // 1234 mm apart, and across the seam between areas 255 and 0.
  EXPECT_FLOAT_EQ(local_position_distance(at(100, 4, 0, 0, 0, 0), at(1334, 4, 0, 0, 0, 0)),
                  1.234f);
  // The distance is in metres. From 65000 to the seam is 536 mm, plus 1000 mm beyond it, which
  // makes 1.536; the area step from 255 to 0 must count as +1.
  EXPECT_FLOAT_EQ(local_position_distance(at(65000, 255, 0, 0, 0, 0), at(1000, 0, 0, 0, 0, 0)),
                  1.536f);
}

// The companion shifts by the same amount as the coordinate, so their difference is kept: 70000
// becomes 4464 and 100000 becomes 34464, both less by 65536.
TEST(LocalPosition, WrapMovesWholeAreasAndTheCompanion) {
  const struct {
    local_position in;
    local_position out;
    vec3 companion;  // starting at (100000, 0, 0)
  } rows[] = {
      // A tiny negative value lands on 65536 and snaps to 0 in the same area.
      {at(-0.00001f, 5, 0, 0, 0, 0), at(0, 5, 0, 0, 0, 0), {100000, 0, 0}},
      {at(70000, 255, 0, 0, 0, 0), at(4464, 0, 0, 0, 0, 0), {34464, 0, 0}},
      {at(-1, 0, 0, 0, 0, 0), at(65535, 255, 0, 0, 0, 0), {165536, 0, 0}},
      // Levels wrap as a signed byte; z moves its own area.
      {at(0, 0, -65536, -128, 131072, 9), at(0, 0, 0, 127, 0, 11), {100000, 65536, -131072}},
      // A huge push (the f32 999999995904, 15258789 areas): one step, not
      // one per area.
      {at(1e12f, 0, 0, 0, 0, 0), at(0, 0xA5, 0, 0, 0, 0), {float(100000 - 999999995904.0), 0, 0}},
  };
  for (const auto& r : rows) {
    local_position p = r.in;
    vec3 companion{100000, 0, 0};
    ASSERT_TRUE(wrap_world_position(p, companion)) << r.in.x;
    EXPECT_EQ(p.x, r.out.x) << r.in.x;
    EXPECT_EQ(p.y, r.out.y) << r.in.x;
    EXPECT_EQ(p.z, r.out.z) << r.in.x;
    EXPECT_EQ(p.area_x, r.out.area_x) << r.in.x;
    EXPECT_EQ(p.area_z, r.out.area_z) << r.in.x;
    EXPECT_EQ(p.level, r.out.level) << r.in.x;
    EXPECT_EQ(companion.x, r.companion.x) << r.in.x;
    EXPECT_EQ(companion.y, r.companion.y) << r.in.x;
    EXPECT_EQ(companion.z, r.companion.z) << r.in.x;
  }
}

// Each row pairs a non-finite coordinate with a finite one of 70000 that would need a wrap.
// Wrapping axis by axis could change an area or the companion before the bad value is found, so
// all three must be checked first.
TEST(LocalPosition, NonFiniteCoordinatesAreRefusedUnchanged) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const local_position rows[] = {at(inf, 1, 0, 0, 70000, 2), at(70000, 1, -inf, 0, 0, 2),
                                 at(70000, 1, 0, 0, nan, 2)};
  for (const auto& r : rows) {
    local_position p = r;
    vec3 companion{1, 2, 3};
    EXPECT_FALSE(wrap_world_position(p, companion));
    EXPECT_EQ(p.area_x, 1);
    EXPECT_EQ(p.area_z, 2);
    EXPECT_EQ(companion.x, 1.0f);
    EXPECT_EQ(companion.z, 3.0f);
    // NaN never equals itself, so the two are compared by whether they are NaN.
    EXPECT_EQ(std::isnan(p.z), std::isnan(r.z));
    EXPECT_FALSE(wrap_world_position_from_origin(p));
  }
  local_position ok = at(-10, 0, 0, 0, 0, 0);
  EXPECT_TRUE(wrap_world_position_from_origin(ok));
  EXPECT_EQ(ok.x, 65526.0f);
  EXPECT_EQ(ok.area_x, 255);
}

// The offset is a minus b in whole areas, with the byte difference folded to the short way round:
// 0 - 255 counts as +1. Levels keep the full difference, 127 - (-128) = 255, where folding would
// give -1.
TEST(LocalPosition, AreaOffsetsAndBiasedKeys) {
  const struct {
    uint8_t a[2], b[2];
    int8_t level_a, level_b;
    vec3 out;
  } rows[] = {
      {{0, 0}, {255, 0}, 0, 0, {65536, 0, 0}},  // one area along +x, across the seam
      {{255, 3}, {0, 5}, 0, 0, {-65536, 0, -131072}},
      {{7, 7}, {7, 7}, 127, -128, {0, 255 * 65536.0f, 0}},  // levels are not folded
  };
  for (const auto& r : rows) {
    vec3 out;
    byte_deltas_to_vec3(r.a, r.b, r.level_a, r.level_b, out);
    EXPECT_EQ(out.x, r.out.x);
    EXPECT_EQ(out.y, r.out.y);
    EXPECT_EQ(out.z, r.out.z);
  }
  const int32_t ordered[] = {std::numeric_limits<int32_t>::min(), -65536, -256, 0, 255, 256,
                             std::numeric_limits<int32_t>::max()};
  EXPECT_EQ(int_to_biased_key(std::numeric_limits<int32_t>::min()), 0u);
  EXPECT_EQ(int_to_biased_key(0), 0x800000u);
  EXPECT_EQ(int_to_biased_key(std::numeric_limits<int32_t>::max()), 0xFFFFFFu);
  // The 32-bit range is squeezed into 24-bit keys, so different inputs can share a key. Order may
  // collapse to equality but must never reverse, hence LE and not LT.
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_LE(int_to_biased_key(ordered[i - 1]), int_to_biased_key(ordered[i]));
}

}  // namespace
}  // namespace tavrin::test
