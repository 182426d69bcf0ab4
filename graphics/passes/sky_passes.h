// graphics/passes/sky_passes.h: the steps that open the world part of the
// draw callback: the frame's fog, the sky dome, moon, stars and sun, the
// frame's ambient and sun light, the light table turned into the shaders'
// lights, and the resets of the light table and the translucent list that
// the frame's object drawing fills again. They run in the main pass only;
// draw_schedule.cpp gives their order and the depth and stencil states
// around them. Values come from frame_inputs.h, meshes from
// builtin_meshes.h.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/gl/shader_constants.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/translucent_list.h"

namespace tavrin {

constexpr float fog_start = 31.25f, no_fog_end = 1e11f;
constexpr float sky_body_distance = 250000.0f;
constexpr float moon_visible_below = 0.47f, sun_visible_below = 0.2f;
constexpr int32_t shader_light_limit = 128;  // the lights the shaders' frame record holds

struct fog_values {
  float start, end;
  vec3 colour;
  float exponent;
};
// The fog of a sky state and a domain environment.
fog_values frame_fog(const sky_state& sky, const domain_fog& environment);

// The shaders' record of one light of the table.
shader_light to_shader_light(const table_light& light);

void set_frame_fog();
// The sky is drawn before this frame's light table goes up, with lights
// that the last frame set, all taken from the last table. When no light
// of that table comes within reach of any sky mesh, they are cleared for
// the sky: it shades the same without them, in the pixel program without
// the light loop. The ray tracer keeps its lights.
void clear_lights_out_of_sky_reach();
// How near any sky mesh comes to the camera: the dome and cloud cone
// around it, the sun and moon at `sky_body_distance`, the stars around
// their own centre.
double sky_nearest_distance(const frame_inputs& in);
void draw_sky_dome();
void draw_moon();
void draw_stars();
void draw_sun();
void set_sky_lighting();
void upload_light_table();
void reset_light_table();
void reset_translucent_list();

}  // namespace tavrin
