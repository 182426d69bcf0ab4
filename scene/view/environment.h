// scene/view/environment.h: the environment of the world around the camera
// and its blend.
//
// World colours (164 bytes, the server's world-wide record; offsets below)
// hold the two land texture signatures, the light, sky, cloud, land and sea
// colours, the land values and the underwater fog level. A domain's
// environment (167 bytes) holds the same groups, each preceded by a flag byte
// that makes it replace the world's; its extras (5 bytes) hold the fixed
// hour and minute, the fog level, the cloud variants and the underground
// byte. Outside any domain both are zero.
//
// Every write of the world colours or of the domain environment sets the
// change flag; every write of the domain environment counts. The render
// thread's update_environment then takes the new target values and blends
// them in over 5 seconds (at once for the first environment, after a
// teleport into the new area, or with the instant-change flag), the time of
// day the short way around midnight.
//
// Threads: the records and the counter are written by any thread under the
// environment lock; the flags are atomics; everything else belongs to the
// render thread.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "scene/movement/position_record.h"

namespace tavrin {

constexpr uint32_t world_colours_size = 164;
constexpr uint32_t domain_environment_size = 167;
constexpr uint32_t domain_extras_size = 5;
constexpr uint32_t environment_blend_ms = 5000;

// World colours.
namespace world_colours_at {
constexpr uint32_t land_texture_1 = 0, land_texture_2 = 16;
constexpr uint32_t ambiant_light = 36, sun_light = 48, moon_light = 60;
constexpr uint32_t sky_color = 72, upper_cloud_color = 84, lower_cloud_color = 96;
constexpr uint32_t land_colour = 108, land_values_1_to_5 = 120, sea_colour = 140, land_values_6_7 = 152;
constexpr uint32_t underwater_fog_level = 160;
}  // namespace world_colours_at

// Domain environment.
namespace domain_environment_at {
constexpr uint32_t land_textures = 0;
constexpr uint32_t light_flag = 36, lights = 37;
constexpr uint32_t sky_flag = 73, sky_colours = 74;
constexpr uint32_t land_flag = 110, land_colour = 111, land_values_1_to_5 = 123, sea_colour = 143,
                   land_values_6_7 = 155, underwater_fog_level = 163;
}  // namespace domain_environment_at

// Domain extras.
namespace domain_extras_at {
constexpr uint32_t fixed_hour = 0, fixed_minute = 1, fog_level = 2, cloud_variants = 3, underground = 4;
}

constexpr uint8_t max_fog_level = 32;
constexpr int32_t max_cloud_variant = 9;

// The first 25 floats, through the underwater fog level, are blended.
struct environment_values {
  float ambiant_light[3] = {}, sun_light[3] = {}, moon_light[3] = {};
  float sky_color[3] = {}, upper_cloud_color[3] = {}, lower_cloud_color[3] = {};
  float sea_colour[3] = {};
  float fog_level = 0;
  float day_fraction = 0, sun_time = 0;
  float underwater_fog_level = 0;
  float land_colour[3] = {}, land_values[7] = {};
  uint8_t fixed_hour = 0, fixed_minute = 0;
};
constexpr int32_t blended_value_count = 25;

// The world's start colours.
std::array<uint8_t, world_colours_size> start_world_colours();

// Writers (any thread).
void set_world_colours(const uint8_t record[world_colours_size]);
// `extras` is clamped: fog level to 32, the fixed hour to 23, the minute to
// 59 and each cloud variant to 9.
void set_domain_environment(const uint8_t environment[domain_environment_size],
                            const uint8_t extras[domain_extras_size]);
// Containers arrived: the land textures are checked again.
void mark_environment_changed();
// The land and domain windows' wish that the next change apply at once.
void set_instant_environment_change(bool on);
// The last teleport went into this area: a change there applies at once.
void mark_environment_teleport(uint8_t area_x, uint8_t area_y);
void clamp_domain_extras(uint8_t extras[domain_extras_size]);

struct environment_state {
  environment_values target, previous, current;
  bool transition_running = false;
  uint32_t end_tick = 0;
  float new_weight = 1;  // weight of the new values in the running blend
  uint8_t cloud_variants = 0, underground = 0;
  bool clouds_enabled = false;
};
// The render thread's state.
environment_state& environment();

// The change counter (tests, the domain window).
int32_t environment_change_count();

// One frame: the camera record of this frame and the frame tick (the UTC
// time from the sky clock).
void update_environment(const position_record& camera, uint32_t tick);

// Back to the start values (module reset); the land texture loader is
// joined first.
void reset_environment_state();

}  // namespace tavrin
