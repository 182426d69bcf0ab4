// The sky on a fixed clock: the sun and the moon where the clock puts them,
// the blend of environments (forward through midnight, at once for the
// first), fog, clouds and depth dimming the light, the clamped domain
// extras and the cloud noise variants.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/bytes.h"
#include "scene/view/cloud_values.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky.h"
#include "scene/view/sky_clock.h"

namespace tavrin {
namespace {

// Calls update_sky by hand, on the test's own thread, and checks the environment and the sky state
// it leaves behind. The clock, the tick count and the camera are globals that the hooks return, so
// a test changes them and sees the effect at the next update. A domain environment goes in through
// set_domain_environment and is taken up by update_sky. The first one after fresh_sky applies at
// once and later ones blend over 5000 ticks, so tests that want plain values call fresh_sky before
// each new domain.
calendar_time fixed_utc{2024, 6, 0, 15, 14, 0, 0, 0};
uint32_t fixed_tick = 100000;
position_record camera;

calendar_time utc_now() { return fixed_utc; }
uint32_t tick_now() { return fixed_tick; }
bool camera_now(position_record& out) {
  out = camera;
  return true;
}

// The start environment applied, its land textures (none: no hooks) installed.
void fresh_sky() {
  reset_sky();
  mark_environment_changed();
  const land_key world_key{};
  // Up to 120000 rounds of a millisecond, about two minutes, for the land textures to be
  // installed; the sleep leaves time for work beside this thread.
  for (int i = 0; i < 120000 && land_textures_now().current_key != world_key; ++i) {
    update_sky();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A failing ASSERT leaves only this function, not the test that called it.
  ASSERT_EQ(land_textures_now().current_key, world_key);
  update_sky();
  ASSERT_FALSE(environment().transition_running);
}

class SkyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests change these globals, so each starts from the same values again.
    fixed_utc = {2024, 6, 0, 15, 14, 0, 0, 0};
    fixed_tick = 100000;
    camera = position_record{};
    set_sky_clock({utc_now, tick_now});
    sky_sources sources;
    sources.camera_record = camera_now;
    set_sky_sources(sources);
    set_cloud_noise_function(nullptr);
    // Comes last, as its updates already use the clock and the camera set above.
    fresh_sky();
  }
  void TearDown() override {
    reset_sky();
    set_sky_clock({});
    set_sky_sources({});
  }
};

// A domain environment without flags: the world's colours with these extras.
void enter_domain(uint8_t hour, uint8_t minute, uint8_t fog = 0) {
  uint8_t environment[domain_environment_size] = {};
  const uint8_t extras[domain_extras_size] = {hour, minute, fog, 0, 0};
  set_domain_environment(environment, extras);
}

sky_state_record sky_now() {
  // The state is returned by value, so a record kept by a test does not change with later updates.
  update_sky();
  return current_sky_state();
}

float elevation_degrees(const vec3& light_direction) {
  // The direction runs from the light down to the land, so -y is the sine of its height: y =
  // -0.9397 gives 70 degrees.
  return float(std::asin(-light_direction.y) * 180.0 / 3.141592653589793);
}

// The sun's pitch is |a| x 7/12 - 70 degrees: at local noon (a = 0) the
// sun stands 70 degrees high, at local midnight 35 degrees below.
TEST_F(SkyTest, FixedFourteenHundredPutsTheSunAtItsHighest) {
  enter_domain(14, 0);
  const sky_state_record s = sky_now();
  EXPECT_NEAR(environment().current.sun_time, 0.0f, 1e-6f);
  EXPECT_NEAR(s.sun_angle, 0.0f, 1e-5f);
  EXPECT_NEAR(elevation_degrees(s.sun_light_direction), 70.0f, 0.01f);
  EXPECT_EQ(s.light_is_sun, 1);

  // Without this the second domain would blend from the first, and the tick count does not move
  // here.
  fresh_sky();
  // 02:00 is twelve hours from local noon, so a = 180 degrees and the pitch is 180 x 7/12 - 70 =
  // 35, below the horizon.
  enter_domain(2, 0);
  const sky_state_record night = sky_now();
  // Half a turn may come out as plus or minus pi, so only the size is checked.
  EXPECT_NEAR(std::fabs(night.sun_angle), 3.1415927f, 1e-5f);
  EXPECT_NEAR(elevation_degrees(night.sun_light_direction), -35.0f, 0.01f);
  EXPECT_EQ(night.light_is_sun, 0);
  // The moon stands opposite, 75 degrees high.
  EXPECT_NEAR(elevation_degrees(night.moon_light_direction), 75.0f, 0.01f);
}

TEST_F(SkyTest, RealTimeFollowsUtcAndTheCameraLongitude) {
  struct row {
    uint16_t hour, minute;
    uint8_t area_x;
    float local_x, day_fraction, sun_time;
  };
  // Longitude = (area x 65536 + local x + 655360) / 2^24.
  const row rows[] = {
      {14, 0, 0, 0, 14.0f / 24, 0.0390625f},
      {14, 0, 128, 0, 14.0f / 24, 0.5390625f},
      {0, 0, 0, 0, 0, 0.4557292f},
      {14, 0, 246, 0, 14.0f / 24, 0.0f},  // longitude 1.0 wraps to 0
      {12, 0, 0, 32768.5f, 0.5f, 0.9576823f},
  };
  for (const row& r : rows) {
    camera.area_x = r.area_x;
    camera.position.x = r.local_x;
    const calendar_time utc{2024, 6, 0, 15, r.hour, r.minute, 0, 0};
    // With the first two arguments 0 the time follows utc. The sun time is day fraction - 14/24 +
    // longitude, wrapped into 0 to 1: for 00:00 in area 0 that is 0 - 0.5833333 + 0.0390625 =
    // -0.5442708, which becomes 0.4557292.
    const sun_times t = sun_time(0, 0, camera, utc);
    EXPECT_NEAR(t.day_fraction, r.day_fraction, 1e-6f) << r.hour << " " << int(r.area_x);
    EXPECT_NEAR(t.sun_time, r.sun_time, 1e-5f) << r.hour << " " << int(r.area_x);
  }
}

TEST_F(SkyTest, FixedHourBlendsForwardThroughMidnight) {
  enter_domain(23, 0);
  update_sky();  // the first environment applies at once
  ASSERT_FALSE(environment().transition_running);
  EXPECT_NEAR(environment().current.day_fraction, 23.0f / 24, 1e-5f);

  enter_domain(1, 0);
  update_sky();
  ASSERT_TRUE(environment().transition_running);
  // Half of the 5000 ticks, so one of the two hours between 23:00 and 01:00 has passed.
  fixed_tick += 2500;
  update_sky();
  // Halfway between 23:00 and 01:00 forward is midnight, not noon.
  const float halfway = environment().current.day_fraction;
  // Rounding may leave the time just before or just after midnight, so both ends of the day are
  // accepted.
  EXPECT_TRUE(halfway < 0.002f || halfway > 0.998f) << halfway;
  // Now at 3750 of 5000 ticks: three quarters of two hours after 23:00 is 00:30.
  fixed_tick += 1250;
  update_sky();
  EXPECT_NEAR(environment().current.day_fraction, 0.5f / 24, 0.001f);
  fixed_tick += 1251;
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  EXPECT_NEAR(environment().current.day_fraction, 1.0f / 24, 1e-5f);
}

TEST_F(SkyTest, FirstEnvironmentAtOnceLaterOnesOverFiveSeconds) {
  uint8_t environment_record[domain_environment_size] = {};
  const uint8_t extras[domain_extras_size] = {14, 0, 0, 0, 0};
  // The flag makes the domain's own lights count; they are nine floats, four bytes apart.
  environment_record[domain_environment_at::light_flag] = 1;
  for (int i = 0; i < 9; ++i) put_f32le(environment_record + domain_environment_at::lights + 4 * i, 0.5f);
  set_domain_environment(environment_record, extras);
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  EXPECT_FLOAT_EQ(environment().current.ambiant_light[0], 0.5f);

  for (int i = 0; i < 9; ++i) put_f32le(environment_record + domain_environment_at::lights + 4 * i, 0.1f);
  set_domain_environment(environment_record, extras);
  update_sky();
  EXPECT_TRUE(environment().transition_running);
  // No tick has passed since the blend began, so the old value still stands.
  EXPECT_NEAR(environment().current.ambiant_light[0], 0.5f, 1e-3f);
  fixed_tick += 2500;
  update_sky();
  // Halfway from 0.5 to 0.1.
  EXPECT_NEAR(environment().current.ambiant_light[0], 0.3f, 1e-3f);
  fixed_tick += 2500;
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  EXPECT_FLOAT_EQ(environment().current.ambiant_light[0], 0.1f);
}

TEST_F(SkyTest, InstantChangeAndTeleportSkipTheBlend) {
  enter_domain(14, 0);
  update_sky();
  set_instant_environment_change(true);
  enter_domain(20, 0);
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  // Switched off again, so that the teleport alone accounts for the missing blend below.
  set_instant_environment_change(false);

  // The camera already stands in the area named to mark_environment_teleport when the update runs.
  camera.area_x = 7;
  camera.area_y = 9;
  mark_environment_teleport(7, 9);
  enter_domain(8, 0);
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  EXPECT_NEAR(environment().current.day_fraction, 8.0f / 24, 1e-5f);
}

TEST_F(SkyTest, MoonPhaseFollowsTheLunarMonth) {
  fixed_utc = {2019, 1, 0, 21, 0, 0, 0, 0};
  EXPECT_NEAR(sky_now().moon_phase, 0.0f, 1e-4f);
  // 14.765 days later: 4 February 2019, 18:21:36.
  fixed_utc = {2019, 2, 0, 4, 18, 21, 36, 0};
  // 14.765 days are half of a lunar month of 29.53 days, hence phase 0.5.
  EXPECT_NEAR(sky_now().moon_phase, 0.5f, 1e-4f);
}

TEST_F(SkyTest, FogAndCloudsTakeTheLightAway) {
  // 32 is the highest fog level that clamp_domain_extras lets through, and it takes the light away
  // entirely.
  enter_domain(14, 0, 32);
  const sky_state_record fogged = sky_now();
  EXPECT_EQ(fogged.light_colour.x, 0.0f);
  EXPECT_EQ(fogged.light_colour.y, 0.0f);
  EXPECT_EQ(fogged.light_colour.z, 0.0f);
  EXPECT_EQ(fogged.no_sun, 1);

  fresh_sky();
  enter_domain(14, 0, 0);
  // Value and target are set together, so easing toward the target cannot bring the light back.
  clouds().value = clouds().target = 0;
  const sky_state_record clouded = sky_now();
  EXPECT_EQ(clouded.light_colour.x, 0.0f);
  EXPECT_EQ(clouded.moon_strength, 0.0f);

  fresh_sky();
  enter_domain(14, 0, 0);
  const sky_state_record clear = sky_now();
  EXPECT_GT(clear.light_colour.x, 0.5f);
  EXPECT_EQ(clear.no_sun, 0);
}

TEST_F(SkyTest, DepthAndAltitudeFadeTheSky) {
  struct row {
    int8_t level;
    float local_y, depth_factor, sky_alpha;
  };
  // Height in millimetres = level x 65536 + local y.
  const row rows[] = {
      {0, 0, 1, 1},
      {45, 0, 1, 1},                // 2949 m
      {61, 2304, 1, 0.5f},          // 4000 m
      {76, 19265, 1, 0},            // 5000.001 m
      {-8, 0, 0.4879999f, 0.488f},  // 524.288 m below
      {-31, 0, 0, 0},               // 2031 m below
  };
  // One environment serves all rows; only the camera's height changes, so no blend starts between
  // them.
  enter_domain(14, 0);
  for (const row& r : rows) {
    camera.area_z = r.level;
    camera.position.y = r.local_y;
    // Level -8 is 8 x 65536 = 524288 mm below, and the factor 0.488 is 1 - 524.288 / 1024. Upward
    // the sky's alpha falls instead, to 0.5 at 4000 m and 0 at 5000 m, while the depth factor
    // stays 1.
    const sky_state_record s = sky_now();
    EXPECT_NEAR(s.depth_factor, r.depth_factor, 1e-4f) << int(r.level);
    EXPECT_NEAR(s.sky_alpha, r.sky_alpha, 1e-4f) << int(r.level);
    if (r.depth_factor == 0) {
      EXPECT_EQ(s.ambient_colour.x, 0.0f);
      EXPECT_EQ(s.light_colour.x, 0.0f);
    }
  }
}

TEST_F(SkyTest, DomainExtrasAreClamped) {
  struct row {
    uint8_t in[5], out[5];
  };
  // Hour and minute are clamped in their low bits while the bits above are kept: 0x3F holds 31 in
  // its low five bits, which becomes 23, and 0x20 stays, giving 0x37. The cloud byte is one more
  // than two packed digits of at most 9: 0xFF - 1 = 0xFE becomes 0x99, plus 1 is 0x9A. A cloud
  // byte of 0 stays 0.
  const row rows[] = {
      {{14, 30, 10, 0x25, 1}, {14, 30, 10, 0x25, 1}},
      {{30, 62, 200, 0xFF, 0}, {23, 59, 32, 0x9A, 0}},
      {{0x3F, 0xFF, 33, 0xA1, 0}, {0x37, 0xFB, 32, 0x91, 0}},
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    uint8_t extras[5];
    std::memcpy(extras, r.in, 5);
    clamp_domain_extras(extras);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(extras[i], r.out[i]) << "field " << i << " of " << int(r.in[0]);
  }
}

// From 1 toward 0.5 one call moves the value by 1/128, a 64th of the gap, yet from 0.51 it lands
// exactly on 0.5: close to the target the value is set to it.
TEST_F(SkyTest, CloudValueEasesTowardItsTarget) {
  cloud_values c;
  c.value = 1;
  c.target = 0.5f;
  ease_cloud_value(c);
  EXPECT_FLOAT_EQ(c.value, 1 - 1.0f / 128);
  c.value = 0.51f;
  ease_cloud_value(c);
  EXPECT_FLOAT_EQ(c.value, 0.5f);
}

// Four octaves of a noise of 0.2 everywhere: 0.2 x 1.875.
float constant_noise(float) { return 0.375f; }

TEST_F(SkyTest, NoiseVariantsChangeOnceASecondWhenCloudsAreEnabled) {
  // No noise: 0.5^2 x 10 gives variant 3.
  EXPECT_EQ(clouds().noise_upper, 3);
  EXPECT_EQ(clouds().last_second, 0);
  set_cloud_noise_function(constant_noise);
  update_sky();  // same second: nothing
  EXPECT_EQ(clouds().noise_upper, 3);
  // Noise sum 0.2 x 1.875 = 0.375: (0.6875)^2 x 10 gives variant 5.
  fixed_utc.second = 1;
  // The noise sum is moved into the range around 0.5 first: (1 + 0.375) / 2 = 0.6875, squared and
  // times 10 is 4.73, which goes up to 5. Without noise 2.5 goes up to 3.
  update_sky();
  EXPECT_EQ(clouds().noise_upper, 5);
  EXPECT_EQ(clouds().noise_lower, 5);
  EXPECT_FALSE(clouds().noise_changed);  // only the world's environment so far

  set_cloud_noise_function(nullptr);
  // Entering a domain is what lets the next change of variants raise noise_changed; the change
  // above went unreported.
  enter_domain(14, 0);
  fixed_utc.second = 2;
  update_sky();
  EXPECT_EQ(clouds().noise_upper, 3);
  EXPECT_TRUE(clouds().noise_changed);
}

TEST_F(SkyTest, DrawingFormCarriesTheSunAndTheSky) {
  enter_domain(14, 0);
  const sky_state_record s = sky_now();
  // The second argument becomes hidden_fog_density, and light_colour arrives as sun_colour.
  const sky_state d = sky_for_drawing(s, 9.0f);
  EXPECT_EQ(d.sun_light_direction.y, s.sun_light_direction.y);
  EXPECT_EQ(d.sun_colour.x, s.light_colour.x);
  EXPECT_EQ(d.sky_alpha, 1.0f);
  EXPECT_EQ(d.hidden_fog_density, 9.0f);
  EXPECT_EQ(d.night_brightness, 0.0f);
}

}  // namespace
}  // namespace tavrin
