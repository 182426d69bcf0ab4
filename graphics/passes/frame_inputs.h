// graphics/passes/frame_inputs.h: what the sky passes and the frame
// lighting read from the scene each frame: the sky state, the current
// domain's fog, the camera's place and the lights in view. The scene lives
// in a higher floor; the program's assembly sets the sources here. Until
// the sky of the scene exists, sky_state_stand_in gives a fixed open sky at
// noon (sun 35 degrees high, moon below the horizon, fog density 0).
//
// Threads: the render thread only; the sources are set before the engine
// starts.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin {

struct sky_state {
  float fog_density = 0, hidden_fog_density = 0;
  vec3 fog_colour, hidden_fog_colour;
  vec3 sky_colour;
  float sky_alpha = 1;
  vec3 hidden_sky_colour;
  vec3 ambient_colour;
  vec3 sun_colour;
  vec3 sun_light_direction;  // pointing from the sun
  vec3 sun_disc_direction;   // pointing from the body
  vec3 moon_disc_direction;
  vec3 moon_light_direction;  // shades the moon disc
  mat3 sun_orientation, moon_orientation;
  float sun_disc_colour[4] = {1, 1, 1, 1};
  float night_brightness = 0;
  mat4 star_transform;
  bool sky_hidden = false;
};

// The fog part of the current domain's environment.
struct domain_fog {
  uint32_t flags = 0;  // 0x8000: custom fog
  uint8_t colour[3] = {255, 255, 255};
  uint8_t density = 0;  // high nibble used
};
constexpr uint32_t custom_fog_flag = 0x8000;

// One light of the light table, as the frame lighting converts it.
struct table_light {
  vec3 position, direction;
  uint8_t cone = 0;
  uint8_t colour[3]{};
  uint8_t intensity = 0;
  uint16_t range = 0;
};

struct frame_inputs {
  sky_state sky;
  domain_fog environment;
  vec3 camera_position;
  float camera_yaw = 0;
  uint8_t camera_area[2]{};
  int8_t camera_level = 0;
  bool lighting_on = true;
};

struct frame_input_sources {
  // The frame's inputs (sky_state_stand_in's sky when unset).
  void (*read_inputs)(frame_inputs& out) = nullptr;
  // The light table's records in order (none when unset).
  void (*read_lights)(std::vector<table_light>& out) = nullptr;
  // Empties the light table and builds it around the camera's cell.
  void (*reset_lights)(const uint8_t area[2], int8_t level) = nullptr;
};

void set_frame_input_sources(const frame_input_sources& sources);
const frame_input_sources& frame_sources();

// The fixed noon sky (named stand-in of the scene's sky).
sky_state sky_state_stand_in();
frame_inputs read_frame_inputs();

}  // namespace tavrin
