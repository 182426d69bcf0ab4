// Program attributes the object program does not drive follow the newest
// received track into the three older ones, chosen by the program's masks.
#include <gtest/gtest.h>

#include <algorithm>

#include "scene/moving_objects.h"

namespace tavrin::test {
namespace {

// Track t: every value of the track is t + 1 (parts: material bytes and
// texture filled with it, position x and rotation x set to it).
animation_state numbered_state(size_t newest_parts, size_t older_parts) {
  // Only `x` of a part's position and rotation is written, which is enough for the tests because
  // they read nothing else. A value read back later therefore names its source track: 1 is the
  // oldest, 4 the newest.
  animation_state state;
  for (uint32_t t = 0; t < program_track_count; ++t) {
    const uint8_t v = uint8_t(t + 1);
    program_track& track = state.tracks[t];
    track.position = {v, v, v};
    track.rotation = v;
    // The newest track alone takes `newest_parts`, so a test can give the two ends of the history
    // different part counts.
    track.parts.resize(t == program_track_count - 1 ? newest_parts : older_parts);
    for (part_snapshot& part : track.parts) {
      part.position.x = v;
      part.rotation.x = v;
      part.material.fill(v);
      part.texture.fill(v);
    }
  }
  return state;
}

TEST(MovingObjects, UndrivenAttributesFollowTheNewestTrack) {
  struct merge_case {
    const char* name;
    uint16_t object_mask, part_mask;
    bool position, rotation, texture, part_position, part_rotation;
    std::vector<size_t> newest_material_bytes;  // the bytes taken from the newest track
  };
  // Each row sets one mask bit, except the place and turn row, where 3 is bits 1 and 2 together.
  // The listed bytes cover 0 to 3 and 11 to 31 of the material; no row expects bytes 4 to 10 to
  // change.
  const merge_case cases[] = {
      {"nothing undriven", 0, 0, false, false, false, false, false, {}},
      {"object place", 1, 0, true, false, false, false, false, {}},
      {"object turn", 2, 0, false, true, false, false, false, {}},
      {"part place and turn", 0, 3, false, false, false, true, true, {}},
      {"enabled byte", 0, 0x4, false, false, false, false, false, {11}},
      {"colour", 0, 0x8, false, false, false, false, false, {12, 13, 14}},
      {"alpha", 0, 0x10, false, false, false, false, false, {15}},
      {"light", 0, 0x20, false, false, false, false, false, {16, 17, 18, 19, 20, 21, 22}},
      {"texture animation", 0, 0x40, false, false, false, false, false, {23, 24, 25, 26, 27, 28, 29, 30, 31}},
      {"emissive", 0, 0x80, false, false, false, false, false, {1, 2, 3}},
      {"render flags", 0, 0x100, false, false, false, false, false, {0}},
      {"texture", 0, 0x200, false, false, true, false, false, {}},
  };
  for (const merge_case& c : cases) {
    animation_state state = numbered_state(2, 2);
    std::array<uint16_t, program_target_count> masks{};
    // Slot 0 holds the object's mask and slot i + 1 that of part i, so the state's two parts need
    // slots 1 and 2.
    masks[0] = c.object_mask;
    masks[1] = c.part_mask;
    masks[2] = c.part_mask;
    merge_program_attributes(masks, state);
    // Written as `t + 1 <` so that the loop stops before the newest track, which is the source and
    // is checked separately below.
    for (uint32_t t = 0; t + 1 < program_track_count; ++t) {
      const program_track& track = state.tracks[t];
      const uint8_t own = uint8_t(t + 1), newest = uint8_t(program_track_count);
      EXPECT_EQ(track.position[0], c.position ? newest : own) << c.name << ", track " << t;
      EXPECT_EQ(track.rotation, uint64_t(c.rotation ? newest : own)) << c.name << ", track " << t;
      for (const part_snapshot& part : track.parts) {
        EXPECT_EQ(part.position.x, c.part_position ? newest : own) << c.name << ", track " << t;
        EXPECT_EQ(part.rotation.x, c.part_rotation ? newest : own) << c.name << ", track " << t;
        EXPECT_EQ(part.texture[0], c.texture ? newest : own) << c.name << ", track " << t;
        // Comparing the whole material, not just the listed bytes, catches a mask bit that spills
        // into its neighbours.
        for (size_t b = 0; b < material_size; ++b) {
          const bool taken = std::find(c.newest_material_bytes.begin(), c.newest_material_bytes.end(), b) !=
                             c.newest_material_bytes.end();
          EXPECT_EQ(part.material[b], taken ? newest : own) << c.name << ", track " << t << ", byte " << b;
        }
      }
    }
    EXPECT_EQ(state.tracks[program_track_count - 1].position[0], int32_t(program_track_count)) << c.name;
  }
}

TEST(MovingObjects, OnlyPartsOfBothTheNewestAndTheOldestTrackMerge) {
  // With 3 newest and 1 oldest, track 0 has one part and the inner loop is empty. With 1 newest
  // and 3 oldest, part 0 becomes 4 while parts 1 and 2 have no source and stay at 1.
  for (const auto& [newest, oldest] : {std::pair<size_t, size_t>{3, 1}, {1, 3}}) {
    animation_state state = numbered_state(newest, oldest);
    std::array<uint16_t, program_target_count> masks{};
    // The bit is set in the masks of missing parts too, so only the part counts can limit the
    // merge.
    masks.fill(0x1);
    merge_program_attributes(masks, state);
    const program_track& track = state.tracks[0];
    EXPECT_EQ(track.parts[0].position.x, 4.0f) << newest << " newest parts, " << oldest << " oldest";
    for (size_t i = 1; i < track.parts.size(); ++i) EXPECT_EQ(track.parts[i].position.x, 1.0f);
  }
}

}  // namespace
}  // namespace tavrin::test
