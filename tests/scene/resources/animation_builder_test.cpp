// Skeleton animations read from containers of kind 7.
#include <gtest/gtest.h>

#include "scene/resources/animation_builder.h"
#include "scene/resources/rotation_packing.h"
#include "tests/scene/resources/builder_test_bytes.h"

namespace tavrin::test {
namespace {

// A version 2..4 header: duration, frame count, loop start and end.
byte_writer& header(byte_writer& w, uint32_t duration, int32_t frames, int32_t loop_start, int32_t loop_end) {
  w.u32(duration).u32(uint32_t(frames)).zeros(2).u32(uint32_t(loop_start)).u32(uint32_t(loop_end));
  // The fields above take 4 + 4 + 2 + 4 + 4 = 18 bytes, so nine zeros fill the header up to 27.
  // The loop end therefore sits at offset 14, where later tests read it.
  return w.zeros(27 - 18);
}

byte_writer& joints(byte_writer& w, std::vector<uint8_t> list) {
  w.u32(uint32_t(list.size()));
  for (uint8_t j : list) w.u8(j);
  return w;
}

// K position keys, frame f's first float = f.
byte_writer& positions(byte_writer& w, int32_t frames) {
  // A key is 12 bytes, three floats, of which the last two stay zero.
  for (int32_t f = 0; f < frames; ++f) {
    uint8_t b[4];
    put_f32le(b, float(f));
    w.bytes.insert(w.bytes.end(), b, b + 4);
    w.zeros(8);
  }
  return w;
}

// A unit quaternion holds the sine and cosine of half the angle, so 1.4 radians gives y = sin(0.7)
// and w = cos(0.7).
quat rotation_about_y(float radians) { return {0, std::sin(radians / 2), 0, std::cos(radians / 2)}; }

TEST(AnimationBuilder, VersionFourRunsExpandWithSlerpedKeys) {
  const quat q0 = rotation_about_y(0.2f), q1 = rotation_about_y(1.4f);
  uint64_t p0 = 0, p1 = 0;
  pack_rotation(q0, p0);
  pack_rotation(q1, p1);
  byte_writer w;
  w.u32(4);
  header(w, 400, 4, 0, 4);
  joints(w, {7});
  positions(w, 4);
  // The stream opens with the number of stored keys, then gives each key followed by how many
  // frames to interpolate before the next. Here that is 1 + 2 + 1 = 4 keys, one for each frame of
  // the single track.
  w.u32(2).u64(p0).u32(2).u64(p1).u32(0);
  built_animation a;
  ASSERT_TRUE(build_animation(a, w.bytes.data(), w.bytes.size()));
  // The expected values start from the unpacked rotations, not from q0 and q1, because the builder
  // sees only the packed form and the comparison below is exact.
  quat u0, u1;
  unpack_rotation(p0, u0);
  unpack_rotation(p1, u1);
  quat third, two_thirds;
  // Two frames between the stored keys split the way into 2 + 1 = 3 steps, giving the fractions
  // 1/3 and 2/3.
  quat_slerp(u0, u1, 1.0f / 3.0f, third);
  quat_slerp(u0, u1, 2.0f * (1.0f / 3.0f), two_thirds);
  const std::vector<uint32_t> expected = {pack_rotation32(u0), pack_rotation32(third), pack_rotation32(two_thirds),
                                          pack_rotation32(u1)};
  EXPECT_EQ(a.rotation_keys, expected);
  // Guards against a run that merely repeats its first key.
  EXPECT_NE(expected[1], expected[0]);
}

TEST(AnimationBuilder, VersionFourStreamListsTrackAfterTrack) {
  uint64_t identity = 0;
  pack_rotation({0, 0, 0, 1}, identity);
  uint64_t turned = 0;
  pack_rotation({1, 0, 0, 0}, turned);
  byte_writer w;
  w.u32(4);
  header(w, 300, 3, 0, 3);
  joints(w, {1, 2});
  positions(w, 3);
  // Three frames of two tracks need six keys, but the stream supplies two. The build still
  // succeeds and the four unwritten slots read as zero.
  w.u32(2).u64(identity).u32(0).u64(turned).u32(0);  // track 0: identity, then x
  built_animation a;
  ASSERT_TRUE(build_animation(a, w.bytes.data(), w.bytes.size()));
  // Frame-major: index f x 2 + t; the two keys written went to track 0's frames 0 and 1.
  EXPECT_EQ(a.rotation_keys, (std::vector<uint32_t>{0, 0, 1, 0, 0, 0}));
}

TEST(AnimationBuilder, VersionOneHeaderIsRebuilt) {
  byte_writer w;
  w.u32(1).zeros(2);
  // Byte b + 1 lands at header offset 8 + b, so offset 8 holds 1. Offsets 14 to 17 would carry 7,
  // 8, 9 and 10, but the loop end is replaced with the frame count, 2.
  for (uint8_t b = 0; b < 18; ++b) w.u8(uint8_t(b + 1));  // header bytes 8..25
  w.u32(200).u32(2);                                       // duration, frames
  joints(w, {0});
  positions(w, 2);
  // Below version 4 the rotations are plain 32-bit keys and reach the record unchanged.
  w.u32(5).u32(6);
  built_animation a;
  ASSERT_TRUE(build_animation(a, w.bytes.data(), w.bytes.size()));
  EXPECT_EQ(get_u32le(a.header.data()), 200u);
  EXPECT_EQ(get_i32le(a.header.data() + 4), 2);
  EXPECT_EQ(a.header[8], 1);
  EXPECT_EQ(get_i32le(a.header.data() + 14), 2);  // loop end = frame count below version 3
  EXPECT_EQ(a.header[26], 0);
  EXPECT_EQ(a.rotation_keys, (std::vector<uint32_t>{5, 6}));
}

// Five frames, one track; rotation keys per frame.
built_animation looped(std::vector<uint32_t> keys, int32_t frame4_position) {
  byte_writer w;
  w.u32(3);
  header(w, 500, 5, 0, 5);
  joints(w, {3});
  for (int32_t f = 0; f < 5; ++f) {
    uint8_t b[4];
    put_f32le(b, float(f == 4 ? frame4_position : f));
    w.bytes.insert(w.bytes.end(), b, b + 4);
    w.zeros(8);
  }
  for (uint32_t k : keys) w.u32(k);
  built_animation a;
  // EXPECT is used because a fatal ASSERT can only appear in a function that returns void.
  EXPECT_TRUE(build_animation(a, w.bytes.data(), w.bytes.size()));
  return a;
}

TEST(AnimationBuilder, RepeatedLoopFrameIsDropped) {
  struct loop_case {
    std::vector<uint32_t> keys;
    int32_t frame4_position;
    int32_t loop_end;
  };
  // The loop end moves from 5 to 4 only when the last frame matches frame 0 in both its position
  // and its rotation key.
  const loop_case cases[] = {
      {{9, 1, 2, 3, 9}, 0, 4},  // frame 4 equals frame 0
      {{9, 1, 2, 3, 8}, 0, 5},  // one rotation key differs
      {{9, 1, 2, 3, 9}, 4, 5},  // the position differs
  };
  for (const loop_case& c : cases) {
    built_animation a = looped(c.keys, c.frame4_position);
    drop_repeated_loop_frame(a);
    EXPECT_EQ(get_i32le(a.header.data() + 14), c.loop_end);
  }
}

TEST(AnimationBuilder, JointListMapsTheLaterTrack) {
  byte_writer w;
  w.u32(2);
  header(w, 100, 1, 0, 1);
  joints(w, {5, 2, 5});
  positions(w, 1);
  w.u32(1).u32(2).u32(3);
  built_animation a;
  ASSERT_TRUE(build_animation(a, w.bytes.data(), w.bytes.size()));
  // A joint may be listed twice: both entries for 5 stay, in file order, so the list still has one
  // entry per track.
  EXPECT_EQ(a.joints, (std::vector<uint8_t>{5, 2, 5}));
}

TEST(AnimationBuilder, BadContentIsRefused) {
  // Writes the layout of versions 2 and 3 with one zero rotation per track and frame. A positive
  // extra_bytes appends that many zeros and a negative one cuts the end, so the size can be wrong
  // while the content is right.
  auto animation = [](uint32_t version, uint32_t duration, int32_t frames, std::vector<uint8_t> joint_list,
                      int32_t extra_bytes) {
    byte_writer w;
    w.u32(version);
    header(w, duration, frames, 0, frames);
    joints(w, joint_list);
    positions(w, frames);
    for (size_t k = 0; k < joint_list.size() * size_t(frames); ++k) w.u32(0);
    if (extra_bytes > 0) w.zeros(size_t(extra_bytes));
    if (extra_bytes < 0) w.bytes.resize(w.bytes.size() - size_t(-extra_bytes));
    return w.bytes;
  };
  struct bad_case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  uint64_t identity = 0;
  pack_rotation({0, 0, 0, 1}, identity);
  byte_writer past;
  past.u32(4);
  header(past, 200, 2, 0, 2);
  joints(past, {1});
  positions(past, 2);
  past.u32(1).u64(identity).u32(0);
  past.bytes.resize(past.bytes.size() - 12);
  past.u32(2).u64(identity).u32(1).u64(identity).u32(0);  // 1 + 2 keys for 2
  const bad_case cases[] = {
      {"version 0", animation(0, 100, 2, {1}, 0)},
      {"version 5", animation(5, 100, 2, {1}, 0)},
      {"bytes left over", animation(3, 100, 2, {1}, 1)},
      {"cut short", animation(3, 100, 2, {1}, -1)},
      {"joint 160", animation(3, 100, 2, {160}, 0)},
      {"no frames", animation(3, 100, 0, {1}, 0)},
      {"duration below the frames", animation(3, 3, 4, {1}, 0)},
      {"runs past the keys", past.bytes},
      {"empty", {}},
  };
  for (const bad_case& c : cases) {
    built_animation a;
    EXPECT_FALSE(build_animation(a, c.bytes.data(), c.bytes.size())) << c.what;
  }
  built_animation good;
  // The first six refused rows each differ from this accepted animation in one argument, which
  // ties their refusal to that argument.
  const std::vector<uint8_t> fine = animation(3, 100, 2, {1}, 0);
  EXPECT_TRUE(build_animation(good, fine.data(), fine.size()));
}

}  // namespace
}  // namespace tavrin::test
