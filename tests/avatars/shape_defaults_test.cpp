/*
 * Checks how a shape record gets its start values and how stored bytes of several lengths are
 * turned into the current layout. Full, older and short records are accepted, and what they do not
 * supply keeps its start value; a record that is too long is refused.
 */
#include "avatars/shape_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrin {
namespace {

bool is_identity(const mat4& m) {
  // In a 4 by 4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of five.
  for (int i = 0; i < 16; ++i)
    if (m.m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

std::vector<uint8_t> stored_bytes(size_t length) {
  std::vector<uint8_t> bytes(length);
  // Neighbouring bytes differ, so data copied to a wrong offset shows up in a byte comparison.
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

TEST(ShapeDefaults, StartValuesAreScaleOneAndIdentityJoints) {
  shape_record shape;
  // Filling the record with junk first exposes a field that the start values fail to set.
  std::memset(static_cast<void*>(&shape), 0x5A, sizeof shape);
  init_shape_record(shape);
  EXPECT_EQ(shape.shape_kind, 0);
  EXPECT_EQ(shape.scale, 1.0f);
  for (const mat4& joint : shape.joints) EXPECT_TRUE(is_identity(joint));
  for (float v : shape.physics.m) EXPECT_EQ(v, 0.0f);
}

TEST(ShapeDefaults, StoredLayoutsAreWidened) {
  {
    // The older layout: first word and matrices, the size factor 1.0.
    std::vector<uint8_t> old = stored_bytes(old_shape_record_size);
    shape_record shape;
    ASSERT_TRUE(convert_shape_record(old.data(), old.size(), shape));
    EXPECT_EQ(std::memcmp(&shape.shape_kind, old.data(), 4), 0);
    EXPECT_EQ(shape.scale, 1.0f);
    // The older layout has no scale word, so its matrices start at byte 4, right after the first
    // word.
    EXPECT_EQ(std::memcmp(shape.joints, old.data() + 4, sizeof shape.joints), 0);
    for (float v : shape.physics.m) EXPECT_EQ(v, 0.0f);
  }
  {
    std::vector<uint8_t> full = stored_bytes(shape_record_size);
    shape_record shape;
    ASSERT_TRUE(convert_shape_record(full.data(), full.size(), shape));
    EXPECT_EQ(std::memcmp(&shape, full.data(), full.size()), 0);
  }
  {
    // A short record covers the start values from its beginning only.
    std::vector<uint8_t> part = stored_bytes(100);
    shape_record shape;
    ASSERT_TRUE(convert_shape_record(part.data(), part.size(), shape));
    EXPECT_EQ(std::memcmp(&shape, part.data(), part.size()), 0);
    // 100 bytes end long before the last joint, which therefore keeps its identity.
    EXPECT_TRUE(is_identity(shape.joints[158]));
  }
  {
    std::vector<uint8_t> long_record = stored_bytes(shape_record_size + 1);
    shape_record shape;
    EXPECT_FALSE(convert_shape_record(long_record.data(), long_record.size(), shape));
    EXPECT_EQ(shape.scale, 1.0f);
  }
}

}  // namespace
}  // namespace tavrin
