// scene/view/sun_and_moon.h: the sky state of one frame: where the area's
// clock puts the sun and the moon, the moon's phase, the colours of the
// light, the sky and the clouds, and how much of the sky and the light is
// left underground.
//
// The sun time runs from local noon (0) over one day (1); the world's 256
// areas from east to west span one day, and local noon comes at 14:00 UTC
// minus the camera's longitude. A fixed hour of the domain replaces the
// clock and the longitude.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "platform/clock.h"
#include "scene/movement/position_record.h"
#include "scene/view/environment.h"

namespace tavrin {

struct sky_state_record {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t millisecond = 0;
  uint32_t day_number = 0;  // days since 1 January 1901
  float day_fraction = 0, sun_angle = 0, moon_angle = 0;
  mat4 star_rotation;
  vec3 camera_position;
  quat sun_rotation;
  mat3 sun_matrix;
  vec3 sun_light_direction;  // pointing from the sun
  quat moon_rotation;        // before its phase
  float fog_level = 0;
  vec3 sky_colour, upper_cloud_colour, lower_cloud_colour, ambient_colour;  // linear
  vec3 light_colour, light_direction;
  uint8_t light_is_sun = 0;
  float sun_disc_colour[4] = {};  // the last one the disc's alpha
  mat3 moon_matrix;
  vec3 moon_light_direction;
  vec3 moon_disc_direction;  // with the phase
  float moon_phase = 0;      // 0 full, 0.5 new
  float moon_strength = 0;   // after clouds and fog
  vec3 hidden_sky_colour;
  uint8_t sky_hidden = 0;
  float sky_alpha = 0;
  float depth_factor = 0;
  uint8_t no_sun = 0;       // no light from the sun or the moon reaches the land
  uint8_t underground = 0;  // the environment's underground byte
};

struct sun_times {
  float day_fraction = 0, sun_time = 0;
};

// The day fraction and sun time for a fixed hour and minute (hour byte 0:
// the UTC time and the camera's east-west position).
sun_times sun_time(uint8_t hour_byte, uint8_t minute_byte, const position_record& camera, const calendar_time& utc);

// What the frame's sky state depends on besides the environment values.
struct sky_inputs {
  float cloud_value = 1;
  uint32_t worn_options = 0;  // bit 0x8000: the worn fog
  uint8_t worn_fog = 0;       // low four bits used
  uint8_t fog_setting = 0;
  position_record camera;
  uint16_t zone_bits = 0;  // of the previous frame's object drawing
  bool over_sea = false;
  calendar_time utc{};
};
constexpr uint32_t worn_fog_option = 0x8000;

// `linear_colour`: each component to the power 2.2, times `factor`, clamped to [0, 4].
vec3 linear_colour(const float colour[3], float factor);

void compute_sky_state(sky_state_record& out, const sky_inputs& in, bool transition_running,
                       const environment_values& current);

}  // namespace tavrin
