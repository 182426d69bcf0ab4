// The CPU side of the constants: setters and their change marks.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gl/improved_noise.h"
#include "graphics/gl/shader_constants.h"

namespace tavrin {
namespace {

// Zeroes the frame by hand, fills the object through its own reset and drops the change mark last,
// so a later true in frame_changed comes from the setter under test.
shader_constants fresh() {
  shader_constants c;
  std::memset(&c.frame, 0, sizeof c.frame);
  reset_object_constants(c);
  c.frame_changed = false;
  return c;
}

TEST(ShaderConstants, TemplateIsIdentityWhiteWithPerlinOne) {
  object_constants o = object_constants_template();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(o.worldMatrix[i], i % 5 == 0 ? 1.0f : 0.0f);
  for (float channel : o.MaterialColor) EXPECT_EQ(channel, 1.0f);
  EXPECT_EQ(o.perlin_amplitude, 1.0f);
  EXPECT_EQ(o.tclock, 0.0f);
  EXPECT_EQ(o.object_id[3], 0.0f);
}

TEST(ShaderConstants, FogWithEndNotAboveStartIsOffButKeepsTheColour) {
  shader_constants c = fresh();
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  // End equal to start would make the inverse range 1 / 0, so it must come out as 0, which the
  // pixel steps read as fog off. The second call gives 1 / (300 - 100) = 1/200.
  set_fog(c, 100, 100, grey, 2);
  EXPECT_EQ(c.frame.fogInvRange, 0.0f);
  EXPECT_EQ(c.frame.fogColor[1], 0.5f);
  EXPECT_TRUE(c.frame_changed);
  set_fog(c, 100, 300, grey, 2);
  EXPECT_FLOAT_EQ(c.frame.fogInvRange, 1.0f / 200);
  EXPECT_EQ(c.frame.fogStart, 100.0f);
  EXPECT_EQ(c.frame.FogInvExponent, 2.0f);
}

TEST(ShaderConstants, UnchangedLightsAmbientAndSunLeaveTheFrameUnmarked) {
  shader_constants c = fresh();
  shader_light lights[20] = {};
  for (int i = 0; i < 20; ++i) lights[i].range = float(i + 1);
  set_lights(c, 20, lights);
  EXPECT_TRUE(c.frame_changed);
  c.frame_changed = false;
  set_lights(c, 20, lights);
  EXPECT_FALSE(c.frame_changed);
  EXPECT_EQ(frame_constants_used_bytes(c.frame), 304u + 48u * 20);
  // Changing just the last light shows that the comparison runs to the end of the used lights:
  // with 304 bytes before the array and 48 a light, it fills bytes 1216 to 1263.
  lights[19].range = 99;
  set_lights(c, 20, lights);
  EXPECT_TRUE(c.frame_changed);

  c.frame_changed = false;
  // The direction handed in has length 2 and points away from the sun; toSun must be its unit
  // opposite, so y goes from -2 to 1.
  const float blue[3] = {0, 0, 1}, down[3] = {0, -2, 0};
  set_ambient_light(c, blue);
  EXPECT_TRUE(c.frame_changed);
  c.frame_changed = false;
  set_ambient_light(c, blue);
  EXPECT_FALSE(c.frame_changed);
  set_sun_light(c, blue, down);
  EXPECT_TRUE(c.frame_changed);
  EXPECT_FLOAT_EQ(c.frame.toSun[1], 1.0f);
  c.frame_changed = false;
  set_sun_light(c, blue, down);
  EXPECT_FALSE(c.frame_changed);
}

TEST(ShaderConstantsDeath, MoreThan128LightsIsAProgramError) {
  shader_constants c = fresh();
  static shader_light lights[129] = {};
  EXPECT_DEATH(set_lights(c, 129, lights), "128");
}

TEST(ShaderConstants, TextureClockIsATriangleWave) {
  struct row {
    uint32_t clock;
    float expected;  // tclock / (speed x 0.000997009)
  };
  // The rise gives clock + 1, the fall after 2^25 counts back down, and the wave starts again at
  // 2^26: 2^26 + 7 gives 8, as clock 7 would.
  const row rows[] = {{0, 1}, {999, 1000}, {(1u << 25) + 5, float((1u << 25) - 5 + 1)}, {(1u << 26) + 7, 8}};
  for (const row& r : rows) {
    shader_constants c = fresh();
    set_texture_animation(c, true, 5, 2, r.clock);
    EXPECT_FLOAT_EQ(c.object.tclock, 2 * 0.000997009f * r.expected) << r.clock;
    EXPECT_EQ(c.object.perlin_amplitude, 5.0f);
    // Switching off zeroes tclock but leaves the amplitude alone: the 9 passed here must not
    // replace the 5.
    set_texture_animation(c, false, 9, 2, r.clock);
    EXPECT_EQ(c.object.tclock, 0.0f);
    EXPECT_EQ(c.object.perlin_amplitude, 5.0f);
  }
}

TEST(ShaderConstants, MaterialAndUvTransformLandInTheirFields) {
  shader_constants c = fresh();
  material_record m = {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3}, 0.5f, 0.6f, 0.7f, 0.8f, 1, 0, 1, 1};
  set_material(c, m);
  EXPECT_EQ(c.object.MaterialColor[3], 0.4f);
  EXPECT_EQ(c.object.EmissiveLightColor[2], 3.0f);
  EXPECT_EQ(c.object.in_metallic, 0.5f);
  EXPECT_EQ(c.object.in_smooth, 0.6f);
  EXPECT_EQ(c.object.translucid, 0.7f);
  EXPECT_EQ(c.object.parallax_factor, 0.8f);
  EXPECT_EQ(c.object.is_ambiantlight_on, 1);
  EXPECT_EQ(c.object.is_sunlight_on, 0);
  EXPECT_EQ(c.object.disable_ambiant_sun_underground, 1);
  const float uv[6] = {1, 2, 3, 4, 5, 6};
  set_uv_transform(c, uv);
  EXPECT_EQ(c.object.fact_u_min_1, 1.0f);
  EXPECT_EQ(c.object.ofs_v, 6.0f);
}

TEST(ShaderConstants, ObjectIdBecomesThreeChannelsAndNoObjectIsZero) {
  shader_constants c = fresh();
  // The lowest byte goes to channel 0, so 0x40 becomes 64 / 255. The fourth channel is 1 for a
  // real id and 0 for 0xFFFFFF, and the pixel steps write an id only when it is above 0.
  set_object_id(c, 0x0A8040);
  EXPECT_FLOAT_EQ(c.object.object_id[0], 0x40 / 255.0f);
  EXPECT_FLOAT_EQ(c.object.object_id[1], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(c.object.object_id[2], 0x0A / 255.0f);
  EXPECT_EQ(c.object.object_id[3], 1.0f);
  set_object_id(c, 0xFFFFFF);
  for (float v : c.object.object_id) EXPECT_EQ(v, 0.0f);
}

TEST(ShaderConstants, WorldMatrixIsStoredTransposed) {
  shader_constants c = fresh();
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = float(i);
  set_world_matrix(c, m);
  // Element 4 of the input, row 1 and column 0, lands in slot 1.
  EXPECT_EQ(c.object.worldMatrix[1], 4.0f);
  EXPECT_EQ(c.object.worldMatrix[3], 12.0f);
}

TEST(ImprovedNoise, TableIsAPermutationAndNoiseIsZeroOnTheLattice) {
  bool seen[256] = {};
  for (uint8_t v : noise_permutation) seen[v] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  // At whole coordinates the fade weights are 0 and so is the offset to the corner they select, so
  // its gradient product vanishes.
  EXPECT_EQ(improved_noise(3, 7, 11), 0.0f);
  EXPECT_NE(improved_noise(3.3f, 7.6f, 11.2f), 0.0f);
}

}  // namespace
}  // namespace tavrin
