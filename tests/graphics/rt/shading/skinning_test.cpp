// The skinning pass: rigged vertices through their bones.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/rt/shading_inputs.h"

namespace tavrin {
namespace {

// Runs skin_vertices on one vertex at a time and checks the result against values worked out by
// hand. rigged packs the input, translations or a literal matrix supplies the bone buffer, and
// skin_one hands both over as raw bytes and floats. The parameterised cases move one point by
// weighted translations; the last test uses a rotation to look at the directions.
RIGGED_VERTEX_PACKED rigged(float x, float y, float z, const float weights[4], const uint8_t bones[4]) {
  RIGGED_VERTEX_PACKED v{};
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.normal[1] = 1;
  v.tangent[0] = 1;
  v.u = 0.25f;
  v.v = 0.75f;
  std::memcpy(v.weights, weights, 16);
  std::memcpy(v.bones, bones, 4);
  return v;
}

std::vector<float> translations(std::initializer_list<std::array<float, 3>> moves) {
  std::vector<float> m;
  for (const auto& t : moves) {
    // The move sits in elements 12 to 14, after the three axes, so a bone takes 16 floats.
    float b[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    m.insert(m.end(), b, b + 16);
  }
  return m;
}

VERTEX_PACKED skin_one(const RIGGED_VERTEX_PACKED& in, const std::vector<float>& bones) {
  VERTEX_PACKED out;
  // The count is in matrices, not floats; it is the bound that makes index 200 in the last case
  // out of range.
  skin_vertices(reinterpret_cast<const uint8_t*>(&in), 1, bones.data(), uint32_t(bones.size() / 16),
                reinterpret_cast<uint8_t*>(&out));
  return out;
}

struct skin_case {
  float weights[4];
  uint8_t bones[4];
  float expected[3];
};

class Skinning : public ::testing::TestWithParam<skin_case> {};

std::string skin_case_name(const ::testing::TestParamInfo<skin_case>& p) {
  // Picked by index, so the order must follow that of the suite's values.
  const char* names[] = {"first_weight_0", "second_weight_0", "half_weight", "two_bones", "bone_out_of_range"};
  return names[p.index];
}

TEST_P(Skinning, PositionsByTheWeightsUntilTheFirstEmptyOne) {
  const skin_case& c = GetParam();
  std::vector<float> bones = translations({{10, 0, 0}, {0, 20, 0}, {0, 0, 30}});
  VERTEX_PACKED out = skin_one(rigged(1, 2, 3, c.weights, c.bones), bones);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out.position[i], c.expected[i]) << i;
  EXPECT_EQ(out.u, 0.25f);
  EXPECT_EQ(out.v, 0.75f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out.colour[i], 255);
}

// The point is (1, 2, 3) throughout. Two halves on bones 0 and 2 give 0.5 * (11, 2, 3) + 0.5 * (1,
// 2, 33) = (6, 2, 18).
INSTANTIATE_TEST_SUITE_P(
    Cases, Skinning,
    ::testing::Values(skin_case{{0, 1, 1, 1}, {0, 1, 2, 0}, {0, 0, 0}},          // first weight 0: the origin
                      skin_case{{1, 0, 1, 1}, {1, 0, 2, 0}, {1, 22, 3}},         // the second ends the list
                      skin_case{{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {5.5f, 1, 1.5f}},  // not normalised
                      skin_case{{0.5f, 0.5f, 0, 0}, {0, 2, 0, 0}, {6, 2, 18}},
                      skin_case{{1, 0, 0, 0}, {200, 0, 0, 0}, {0, 0, 0}}),        // a bone beyond the buffer
    skin_case_name);

TEST(Skinning, NormalsAndTangentsAreRotatedAndNormalised) {
  // A quarter turn about z: x -> y, y -> -x.
  float turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> bones(turn, turn + 16);
  // A weight of 2 doubles the turned position to y 2, while the normal and tangent must still come
  // out with length 1.
  const float w[4] = {2, 0, 0, 0};
  const uint8_t b[4] = {0, 0, 0, 0};
  VERTEX_PACKED out = skin_one(rigged(1, 0, 0, w, b), bones);
  EXPECT_FLOAT_EQ(out.position[1], 2);
  EXPECT_FLOAT_EQ(out.normal[0], -1);
  EXPECT_FLOAT_EQ(out.tangent[1], 1);
}

}  // namespace
}  // namespace tavrin
