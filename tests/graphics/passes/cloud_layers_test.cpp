/*
 * Drives the cloud layers frame by frame against a recording front end, with inputs, UTC time and
 * clock correction taken from variables in this code. A test sets those variables, calls
 * draw_cloud_layers and then reads cloud_pass, the layer records and the recorded draws. Rebuilds
 * run on real worker threads while the fade follows the recorded frame clock, so collecting
 * pictures needs real waiting and fading needs the clock moved by hand. The layers keep state from
 * frame to frame, which is why several tests call TearDown and SetUp between their cases.
 */
#include "graphics/passes/cloud_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/calendar.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "platform/clock.h"
#include "tests/graphics/passes/recording_front_end.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

// A filetime tick is 100 ns.
constexpr int64_t filetime_per_ms = 10000;

// The callbacks installed by SetUp capture nothing, so what they share with the tests lives at
// namespace scope and has to be reset for each test.
cloud_inputs inputs;
uint64_t utc = 0;
int64_t delta = 0;
float target = -1;
int32_t noise_flag_clears = 0;

// The filetime of a UTC date and time.
uint64_t filetime_of(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute) {
  // 25202 days lie between 1 January 1901 and 1 January 1970: 69 x 365 plus 17 leap days.
  const int64_t days_since_1970 = int64_t(calendar_day_number(year, month, day)) - 25202;
  const int64_t seconds = days_since_1970 * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60;
  return filetime_unix_epoch + uint64_t(seconds) * 10000000ull;
}

// The added 1 keeps the byte 0 free for the daily noise variants. (9, 9) gives 0x99 + 1 = 154;
// (15, 15) would wrap round to 0.
uint8_t variants_byte(int32_t upper, int32_t lower) { return uint8_t((upper << 4 | lower) + 1); }

class cloud_layers : public ::testing::Test {
 protected:
  void SetUp() override {
    rec() = {};
    set_pass_calls(testing_front_end::recording_calls());
    init_cloud_layer_parameters();
    // 77 is a made-up handle by which cloud_draws tells draws of the cone from others.
    builtin().cloud_cone.vertices = 77;
    builtin().cloud_cone.vertex_count = 144;
    inputs = cloud_inputs{};
    inputs.clouds_enabled = true;
    inputs.light_direction = {0.6f, -0.53f, 0.6f};
    inputs.upper_cloud_colour = {1, 1, 1};
    inputs.lower_cloud_colour = {0.9f, 0.9f, 0.9f};
    utc = filetime_of(2026, 12, 15, 12, 0);
    delta = 0;
    target = -1;
    noise_flag_clears = 0;
    cloud_layer_source s;
    s.read_inputs = [](cloud_inputs& out) { out = inputs; };
    // Clears the flag in inputs itself, because the next read copies inputs again and would report
    // the same change once more.
    s.clear_noise_changed = [] {
      inputs.noise_changed = false;
      ++noise_flag_clears;
    };
    s.set_cloud_target = [](float t) { target = t; };
    s.utc_filetime = [] { return utc; };
    s.clock_delta = [] { return delta; };
    set_cloud_layer_source(s);
  }
  // Stops the layers first, while their source and the cone are still in place.
  void TearDown() override {
    stop_cloud_layers();
    set_cloud_layer_source({});
    builtin().cloud_cone = {};
    set_pass_calls(front_end_pass_calls());
  }

  // Frames, the frame clock 20 ms apart, until the rebuild has faded in.
  static void frames_until_rebuilt() {
    // The first frame starts the rebuild if the inputs call for one. Without it rebuilding could
    // still be false and the loop would end at once.
    draw_cloud_layers();
    for (wait_deadline d; d.open() && cloud_pass().rebuilding;) {
      rec().clock += 20;
      draw_cloud_layers();
      // Workers need real time; the fade needs only the recorded clock, 13 steps of 20 ms for a
      // fade of 0.25 s.
      if (cloud_pass().outstanding > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(cloud_pass().rebuilding);
  }

  static int32_t cloud_draws() {
    int32_t n = 0;
    for (const auto& d : rec().draws) n += d.vertices == 77 ? 1 : 0;
    return n;
  }
};

// The cloud target after a rebuild, and the variants taken, by the
// environment's variants byte (0: the daily noise variants).
TEST_F(cloud_layers, TheCloudTargetIsTheProductOfTheTwoFactors) {
  struct target_case {
    uint8_t byte;
    int32_t noise_upper, noise_lower;
    int32_t upper, lower;
    float target;
  };
  // Each layer gives one factor: (9, 9) is 0.75 x 0.75 = 0.5625 and (5, 3) is 0.95 x 1. Variants
  // outside 0 to 9 are clamped whether they come from the byte (12 and 15 become 9) or from the
  // noise (-2 becomes 0).
  const target_case cases[] = {
      {variants_byte(0, 0), 7, 7, 0, 0, 1.0f},     {variants_byte(9, 9), 0, 0, 9, 9, 0.5625f},
      {0, 5, 3, 5, 3, 0.95f},                      {variants_byte(8, 1), 2, 2, 8, 1, 0.8f},
      {variants_byte(12, 15), 0, 0, 9, 9, 0.5625f}, {0, 14, -2, 9, 0, 0.75f},
  };
  for (const target_case& c : cases) {
    SetUp();
    inputs.cloud_variants = c.byte;
    inputs.noise_variants[0] = c.noise_upper;
    inputs.noise_variants[1] = c.noise_lower;
    frames_until_rebuilt();
    EXPECT_EQ(cloud_pass().variants_in_use[0], c.upper) << int(c.byte);
    EXPECT_EQ(cloud_pass().variants_in_use[1], c.lower) << int(c.byte);
    EXPECT_FLOAT_EQ(target, c.target) << int(c.byte);
    TearDown();
  }
}

TEST_F(cloud_layers, VariantsZeroDrawNothingAndNineDrawBothLayers) {
  inputs.cloud_variants = variants_byte(0, 0);
  frames_until_rebuilt();
  rec().draws.clear();
  draw_cloud_layers();
  EXPECT_EQ(cloud_draws(), 0);
  EXPECT_EQ(rec().textures.size(), 2u) << "both pictures still become textures";
  TearDown();
  SetUp();
  inputs.cloud_variants = variants_byte(9, 9);
  frames_until_rebuilt();
  rec().draws.clear();
  // The flag must be set before the frame for its draws to enter the statistics: two layers of 144
  // vertices make 288.
  main_pass_flag = 1;
  reset_draw_statistics();
  draw_cloud_layers();
  ASSERT_EQ(cloud_draws(), 2);
  EXPECT_EQ(frame_draw_statistics().draw_calls, 2u);
  EXPECT_EQ(frame_draw_statistics().vertices, 288u);
  const auto& upper = rec().draws[0];
  EXPECT_EQ(upper.count, 144);
  EXPECT_FLOAT_EQ(upper.material.colour[3], 1.0f);
  EXPECT_FLOAT_EQ(upper.material.emissive[0], 1.0f);
  EXPECT_FLOAT_EQ(rec().draws[1].material.emissive[0], 0.9f);
  EXPECT_EQ(upper.material.ambient_on, 0);
  EXPECT_EQ(upper.material.sun_on, 0);
  pick_entry entry;
  ASSERT_TRUE(resolve_pick_id(upper.pick_id, entry));
  EXPECT_EQ(entry.bytes[0], pick_sky);
  EXPECT_EQ(rec().world.m[12], inputs.camera_position.x);
  for (float v : rec().uv) EXPECT_EQ(v, 0.0f) << "the uv transform is reset after the layers";
}

// 30 s after a change of the daily noise, 0.25 s otherwise.
TEST_F(cloud_layers, TheFadeTakesThirtySecondsAfterANoiseChange) {
  for (bool noise_changed : {true, false}) {
    SetUp();
    inputs.noise_variants[0] = inputs.noise_variants[1] = 4;
    inputs.noise_changed = noise_changed;
    // One frame starts the rebuild, fixes the fade length and clears the change flag, which
    // happens once even when no change was reported.
    draw_cloud_layers();
    EXPECT_FLOAT_EQ(cloud_pass().fade_duration, noise_changed ? 30.0f : 0.25f);
    EXPECT_EQ(noise_flag_clears, 1);
    EXPECT_FALSE(inputs.noise_changed);
    // Collect both pictures without moving the frame clock.
    for (wait_deadline d; d.open() && cloud_pass().outstanding > 0;) {
      draw_cloud_layers();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(cloud_pass().outstanding, 0);
    const uint32_t start = cloud_pass().fade_start;
    // At 125 ms the new set weighs 125 / 30000, about 0.0042, in the long fade and 125 / 250 = 0.5
    // in the short one. The old set has the rest, so the two add up to 1.
    rec().clock = start + 125;
    draw_cloud_layers();
    EXPECT_FLOAT_EQ(cloud_layer_record(true, 0).weight, noise_changed ? 125.0f / 30000.0f : 0.5f);
    EXPECT_FLOAT_EQ(cloud_layer_record(false, 1).weight, noise_changed ? 1 - 125.0f / 30000.0f : 0.5f);
    rec().clock = start + (noise_changed ? 30000 : 250);
    draw_cloud_layers();
    EXPECT_TRUE(cloud_pass().rebuilding) << "the swap comes on the frame after the weights reached 1";
    draw_cloud_layers();
    EXPECT_FALSE(cloud_pass().rebuilding);
    EXPECT_FLOAT_EQ(cloud_layer_record(false, 0).weight, 1.0f);
    TearDown();
  }
}

// A reversed light is the same light for the clouds; a turn of more than
// about 30 degrees is not.
TEST_F(cloud_layers, OnlyATurnOfMoreThanThirtyDegreesRebuilds) {
  struct turn_case {
    float degrees;
    bool rebuilds;
  };
  const turn_case cases[] = {{180, false}, {29, false}, {31, true}, {90, true}, {0, false}};
  inputs.light_direction = {0, -1, 0};
  frames_until_rebuilt();
  for (const turn_case& c : cases) {
    const float r = c.degrees * 3.14159265f / 180.0f;
    inputs.light_direction = {std::sin(r), -std::cos(r), 0};
    draw_cloud_layers();
    EXPECT_EQ(cloud_pass().rebuilding, c.rebuilds) << c.degrees;
    frames_until_rebuilt();
    // After the 31 and 90 degree cases turning back is itself a rebuild, so it is run to its end
    // and the next case again starts from light straight down.
    inputs.light_direction = {0, -1, 0};
    frames_until_rebuilt();
  }
}

TEST_F(cloud_layers, TheLocalDayChangesAtThreeInTheMorningOfTheArea) {
  struct day_case {
    uint32_t hour, minute;
    int32_t offset_s;
    uint32_t day;  // of 15 December 2026, minus one for the day before
  };
  const uint32_t today = calendar_day_number(2026, 12, 15);
  // Area time is UTC plus the offset. 4:30 with -5400 s is 3:00, already today; 3:59 is 2:29,
  // still the day before; 23:00 with 43199 s is 10:59:59 on the next day.
  const day_case cases[] = {
      {2, 59, 0, today - 1}, {3, 0, 0, today},         {2, 0, 3600, today}, {1, 59, 3600, today - 1},
      {4, 30, -5400, today}, {3, 59, -5400, today - 1}, {23, 0, 43199, today + 1},
  };
  for (const day_case& c : cases) {
    utc = filetime_of(2026, 12, 15, c.hour, c.minute);
    inputs.area_time_offset_s = c.offset_s;
    // The local day is updated even with clouds off, so these cases need no workers.
    inputs.clouds_enabled = false;
    draw_cloud_layers();
    EXPECT_EQ(cloud_pass().local_day, c.day) << c.hour << ":" << c.minute << " offset " << c.offset_s;
  }
  utc = filetime_of(1901, 1, 2, 0, 0);
  EXPECT_EQ(cloud_day_number(0), 1u);
  EXPECT_EQ(cloud_day_number(-1), 0u);
}

TEST_F(cloud_layers, TheCameraAndTheCloudClockPlaceTheLayers) {
  inputs.clouds_enabled = false;
  inputs.camera_area[0] = 3;
  inputs.camera_area[1] = 250;
  inputs.camera_position = {100.75f, 4096.5f, -0.5f};
  inputs.camera_level = -1;
  // 30000 ticks are 3 ms, so UTC alone stands at 4997 ms; the delta makes up the difference.
  utc = uint64_t(cloud_clock_origin_ms + 5000) * filetime_per_ms - 30000;
  // The server is 2^31 ms (and 3 ms) ahead: 5000 again after the wrap.
  delta = 30000 + (int64_t(2147483648) * filetime_per_ms);
  draw_cloud_layers();
  // Positions are rounded down, not toward zero: -0.5 becomes -1 in z.
  EXPECT_EQ(cloud_pass().camera_world_x, 3 * 65536 + 100);
  EXPECT_EQ(cloud_pass().camera_world_z, 250 * 65536 - 1);
  EXPECT_EQ(cloud_pass().cloud_clock, 5000u);
  // Level -1 lowers the camera by 65536: (-65536 + 4096) / 16 = -3840, and times 2^-19 that is
  // about -0.0073.
  EXPECT_FLOAT_EQ(cloud_pass().altitude_factor, float((-65536 + 4096) >> 4) * 1.9073486328125e-06f);
}

// The offsets wrap at 2^24 millimetres, the width of the world.
TEST_F(cloud_layers, TheOffsetsWrapAtTheWidthOfTheWorld) {
  inputs.cloud_variants = variants_byte(1, 1);
  inputs.camera_area[0] = 0;
  inputs.camera_area[1] = 255;
  // 255 x 65536 + 65535 is 2^24 - 1, the last step before the world wraps.
  inputs.camera_position = {0, 0, 65535.25f};
  frames_until_rebuilt();
  // One frame at this time is enough, because the offsets follow from the clock and are not summed
  // over earlier frames.
  utc = uint64_t(cloud_clock_origin_ms + 1000) * filetime_per_ms;
  draw_cloud_layers();
  const cloud_layer& upper = cloud_layer_record(false, upper_cloud_layer);
  // speed (-0.143, 0.044) x 16 over 1000 ms, truncated toward zero.
  EXPECT_EQ(upper.u_offset, 16777216 - 2288);
  EXPECT_EQ(upper.v_offset, 702);
}

TEST_F(cloud_layers, UnderRayTracingTheTexturesAreMadeAndNothingIsDrawn) {
  rec().ray_traced = true;
  inputs.cloud_variants = variants_byte(9, 9);
  frames_until_rebuilt();
  EXPECT_EQ(rec().textures.size(), 2u);
  EXPECT_FLOAT_EQ(target, 0.5625f);
  EXPECT_EQ(cloud_draws(), 0);
}

TEST_F(cloud_layers, NothingHappensWhileCloudsAreOffOrTheSkyIsHidden) {
  inputs.clouds_enabled = false;
  draw_cloud_layers();
  EXPECT_FALSE(cloud_pass().rebuilding);
  EXPECT_EQ(cloud_workers_alive(), 0);
  inputs.clouds_enabled = true;
  inputs.cloud_variants = variants_byte(5, 5);
  // The layers must exist before the sky is hidden, or the absence of draws would prove nothing.
  frames_until_rebuilt();
  inputs.sky_hidden = true;
  rec().draws.clear();
  draw_cloud_layers();
  EXPECT_EQ(cloud_draws(), 0);
}

#ifdef TAVRIN_TEST_HOOKS
// A refused worker does not stay in the outstanding count and its layer is idle, so the rebuild
// ends without it. The target still follows the variants: 0.95 x 0.95 = 0.9025.
TEST_F(cloud_layers, AWorkerThatCannotStartIsNotWaitedFor) {
  refuse_cloud_workers(true);
  inputs.cloud_variants = variants_byte(5, 5);
  draw_cloud_layers();
  EXPECT_EQ(cloud_pass().outstanding, 0);
  EXPECT_EQ(cloud_layer_record(true, 0).state.load(), cloud_idle);
  frames_until_rebuilt();
  // The refusal is not tied to the fixture, so it is lifted here for the tests that follow.
  refuse_cloud_workers(false);
  EXPECT_FLOAT_EQ(target, 0.9025f);
}
#endif

TEST_F(cloud_layers, AFinishedRebuildLeavesNoThreadAndANewSetReplacesTheOld) {
  inputs.cloud_variants = variants_byte(5, 5);
  frames_until_rebuilt();
  EXPECT_EQ(cloud_workers_alive(), 0);
  inputs.cloud_variants = variants_byte(6, 2);
  frames_until_rebuilt();
  EXPECT_EQ(cloud_workers_alive(), 0);
  EXPECT_EQ(rec().textures.size(), 4u);
  EXPECT_EQ(rec().released_textures.size(), 2u) << "the old set's textures go at the swap";
  EXPECT_FLOAT_EQ(target, 0.9f);
}

}  // namespace
}  // namespace tavrin
