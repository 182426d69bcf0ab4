/*
 * Checks the texture animation values at chosen clock times, then the calls that put them on and
 * take them off again. The first two tests call texture_animation_values directly and compare the
 * six numbers of the uv transform. The second keeps one animation through a series of clocks,
 * because a play-once strip stores its progress in its own mode. The last test runs under a
 * fixture that swaps the pass calls for recording ones, so that apply and reset can be compared as
 * lists of call names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/passes/pass_calls.h"
#include "graphics/passes/texture_animation.h"
#include "recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

// p1 whose integer(p1 x 1048) is 1024: the phase runs 1024 per ms, one
// cycle of 2^27 in 131072 ms.
constexpr float step_1024 = 1024.5f / 1048.0f;
constexpr uint32_t cycle = 131072;

// One animation evaluated once at one clock. The first four expected numbers are differences from
// the identity (a scale of 1 is stored as 0), so a texture left alone is all zeros.
struct animation_case {
  const char* name;
  texture_animation animation;
  uint32_t clock;
  float expected[6];  // fact_u_min_1, fact_v_min_1, fact_u, fact_v, ofs_u, ofs_v
};

TEST(TextureAnimation, KindsAtFixedClocks) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The phase is integer(p x 1048) x clock, taken modulo 2^27. Scrolling divides it by 2^22:
  // step_1024 at cycle + 4096 leaves 4096 x 1024 = 2^22, an offset of 1. A strip of 4 shows a
  // quarter of the texture, 1/4 - 1 = -0.75, and moves by 0.25 a frame. Pulsing gives 2^phase - 1:
  // 0.414 at half a cycle and 0.189 at a quarter, while ping-pong turns the quarter of the second
  // cycle into 0.75, giving 0.682.
  const std::vector<animation_case> cases = {
      {"fixed offset", {0.25f, 0.5f, 1}, 5000, {0, 0, 0, 0, 0.25f, 0.5f}},
      {"scrolling", {1.0f, 0.5f, 2}, 1000, {0, 0, 0, 0, 1048000.0f / 4194304, 524000.0f / 4194304}},
      {"scrolling wraps at 2^27", {step_1024, 0, 2}, cycle + 4096, {0, 0, 0, 0, 1.0f, 0}},
      {"scrolling ignores ping-pong", {step_1024, 0, 2 | 0x40}, cycle + cycle / 4, {0, 0, 0, 0, 8.0f, 0}},
      {"strip of 4, second frame", {4.0f, step_1024, 3}, cycle / 4 + 10, {0, -0.75f, 0, 0, 0, 0.25f}},
      {"strip of 4, last frame", {4.0f, step_1024, 3}, cycle - 1, {0, -0.75f, 0, 0, 0, 0.75f}},
      {"strip without frames", {0.0f, step_1024, 3}, 5000, {0, 0, 0, 0, 0, 0}},
      {"rotation by half of 180 degrees", {180.0f, step_1024, 4}, cycle / 2, {-1, -1, -1, 1, 0, 0}},
      {"pulsing at half a cycle", {1.0f, step_1024, 5}, cycle / 2, {0.41421356f, 0.41421356f, 0, 0, 0, 0}},
      {"pulsing past a cycle and a quarter", {1.0f, step_1024, 5}, cycle + cycle / 4, {0.18920712f, 0.18920712f, 0, 0, 0, 0}},
      {"pulsing ping-pong folds back", {1.0f, step_1024, 5 | 0x40}, cycle + cycle / 4,
       {0.68179283f, 0.68179283f, 0, 0, 0, 0}},
      {"not finite p0 and p1 count as 0: offset", {inf, nan, 1}, 5000, {0, 0, 0, 0, 0, 0}},
      {"not finite: scrolling", {nan, -inf, 2}, 5000, {0, 0, 0, 0, 0, 0}},
      {"not finite: rotation", {nan, step_1024, 4}, cycle / 2, {0, 0, 0, 0, 0, 0}},
      {"not finite: pulsing", {1.0f, inf, 5}, cycle / 2, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Evaluating can change the animation's mode, as the play-once test shows, so the constant
    // case is copied first.
    texture_animation a = c.animation;
    const uv_transform uv = texture_animation_values(a, c.clock);
    for (int k = 0; k < 6; ++k) {
      ASSERT_FALSE(std::isnan(uv.values[k])) << c.name;
      EXPECT_NEAR(uv.values[k], c.expected[k], 2e-6) << c.name << ", value " << k;
    }
  }
}

TEST(TextureAnimation, APlayOnceStripWaitsForFrameZeroPlaysAndStops) {
  // Bit 0x80 makes the strip play once. The call adds 0x20 when it sees frame 0 and 0x10 once that
  // frame is left, so seeing frame 0 again with both set means the strip has finished.
  texture_animation a{4.0f, step_1024, 3 | 0x80};
  struct step {
    uint32_t clock;
    float ofs_v;
    uint8_t mode;
  };
  // The rows form one sequence on the same animation: each expected mode is the input of the next
  // row, so they can't be reordered or run alone.
  const std::vector<step> steps = {
      {cycle / 4 + 10, 0, 3 | 0x80},                 // not started: frame 0 shown
      {cycle + 100, 0, 3 | 0x80 | 0x20},             // passes frame 0
      {cycle + cycle / 4 + 10, 0.25f, 3 | 0x80 | 0x30},  // leaves it
      {cycle + 3 * cycle / 4 + 10, 0.75f, 3 | 0x80 | 0x30},
      {2 * cycle + 10, 0, 0},                         // back at frame 0: stopped
  };
  for (const auto& s : steps) {
    const uv_transform uv = texture_animation_values(a, s.clock);
    EXPECT_FLOAT_EQ(uv.values[5], s.ofs_v) << "clock " << s.clock;
    EXPECT_EQ(a.mode, s.mode) << "clock " << s.clock;
  }
  // Stopping clears p1 as well as the mode.
  EXPECT_EQ(a.p1, 0);
  // This is the clock of the first row, a quarter into a cycle. A running strip would have -0.75
  // in values[1] here, and 0 shows that not even the strip's scale is applied.
  const uv_transform after = texture_animation_values(a, cycle / 4 + 10);
  EXPECT_EQ(after.values[1], 0) << "a stopped strip shows nothing more";
}

// Pass calls and the recording are global, so they are set afresh before a test and the front
// end's own calls are put back after it.
struct animation_fixture : ::testing::Test {
  void SetUp() override {
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
  }
  void TearDown() override { set_pass_calls(front_end_pass_calls()); }
};

TEST_F(animation_fixture, ApplyAndResetSetTheUvTransformAndTheTextureClock) {
  struct call_case {
    uint8_t mode;
    std::vector<std::string> calls;
  };
  // The low bits choose the kind of animation, which costs one uv call on apply and one on reset.
  // Bit 8 switches the texture clock on and off independently of the kind, so mode 8 alone sets no
  // transform.
  const std::vector<call_case> cases = {
      {0, {}},
      {1, {"uv", "uv"}},
      {8, {"clock(on)", "clock(off)"}},
      {2 | 8, {"uv", "clock(on)", "uv", "clock(off)"}},
  };
  for (const auto& c : cases) {
    rec().calls.clear();
    texture_animation a{0.5f, 0.5f, c.mode};
    apply_texture_animation(a);
    reset_texture_animation(a);
    EXPECT_EQ(rec().calls, c.calls) << int(c.mode);
    // Modes 0 and 8 make no uv call, so their zeros are those left by the fresh recording or by
    // the case before.
    for (float v : rec().uv) EXPECT_EQ(v, 0) << "reset leaves no transform";
  }
  // A play-once strip that stops while applied still has its transform reset.
  texture_animation strip{4.0f, step_1024, 3 | 0x80 | 0x30 | 0x08};
  rec().calls.clear();
  // The recorded clock feeds apply_texture_animation. Ten milliseconds into a cycle is frame 0,
  // and with 0x30 already set this is the moment the strip stops.
  rec().clock = 2 * cycle + 10;
  apply_texture_animation(strip);
  EXPECT_EQ(strip.mode, 0);
  // The mode is already 0 here, yet the transform and the clock must still be undone. A reset that
  // looked only at the current mode would leave the clock on for later draws.
  reset_texture_animation(strip);
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"uv", "clock(on)", "uv", "clock(off)"}));
  EXPECT_FLOAT_EQ(rec().uv[1], 0);
}

}  // namespace
}  // namespace tavrin
