// Assembling a shape from worn shape items.
#include <gtest/gtest.h>

#include <memory>

#include "scene/shape_merge.h"

namespace tavrin::test {
namespace {

// A neutral shape: size factor 1, identity joints, a zero final block.
std::unique_ptr<shape_record> neutral_shape() {
  auto shape = std::make_unique<shape_record>();
  shape->scale = 1.0f;
  for (mat4& joint : shape->joints) mat4_identity(joint);
  return shape;
}

TEST(ShapeMerge, FirstItemToChangeTheSizeFactorKeepsIt) {
  auto assembled = neutral_shape();
  auto first = neutral_shape(), second = neutral_shape();
  first->scale = 1.2f;
  second->scale = 0.9f;
  merge_shape_record(*assembled, *first);
  EXPECT_EQ(assembled->scale, 1.2f);
  merge_shape_record(*assembled, *second);
  EXPECT_EQ(assembled->scale, 1.2f);
}

TEST(ShapeMerge, JointsTakeOnlyNeutralDiagonalsAndOffsets) {
  mat4 assembled, item;
  mat4_identity(assembled);
  assembled.m[0] = 1.1f;   // row 0 already scaled
  assembled.m[7] = 25.0f;  // row 1 already moved
  for (int i = 0; i < 16; ++i) item.m[i] = 2.0f + i;
  item.m[5] = 1.0f;  // an item value of 1.0 is still taken
  mat4 expected = assembled;
  expected.m[3] = item.m[3];
  expected.m[5] = 1.0f;
  expected.m[10] = item.m[10];
  expected.m[11] = item.m[11];
  merge_joint_shape(assembled, item);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(assembled.m[i], expected.m[i]) << i;

  // The whole record merges each of its joints the same way.
  auto shape = neutral_shape(), worn = neutral_shape();
  worn->joints[158].m[10] = 1.5f;
  worn->joints[0].m[3] = -4.0f;
  worn->joints[0].m[1] = 9.0f;  // neither diagonal nor offset: never merged
  merge_shape_record(*shape, *worn);
  EXPECT_EQ(shape->joints[158].m[10], 1.5f);
  EXPECT_EQ(shape->joints[0].m[3], -4.0f);
  EXPECT_EQ(shape->joints[0].m[1], 0.0f);
}

TEST(ShapeMerge, FinalBlockTakesEveryNonZeroItemEntry) {
  auto assembled = neutral_shape();
  auto first = neutral_shape(), second = neutral_shape();
  first->physics.m[0] = 3.0f;
  first->physics.m[15] = 7.0f;
  second->physics.m[0] = 0.0f;  // a zero never clears an entry
  second->physics.m[15] = 8.0f;
  merge_shape_record(*assembled, *first);
  merge_shape_record(*assembled, *second);
  EXPECT_EQ(assembled->physics.m[0], 3.0f);
  EXPECT_EQ(assembled->physics.m[15], 8.0f);
  EXPECT_EQ(assembled->physics.m[5], 0.0f);
}

TEST(ShapeRecord, LayoutMatchesTheStoredShape) {
  EXPECT_EQ(sizeof(shape_record), 10784u);
  EXPECT_EQ(shape_joints_offset + shape_joint_count * sizeof(mat4) + 512, shape_physics_offset);
}

}  // namespace
}  // namespace tavrin::test
