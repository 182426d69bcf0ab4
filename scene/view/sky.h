// scene/view/sky.h: the sky step of the frame and what the drawing reads
// from it.
//
// update_sky runs in the update callback after the camera: it moves the
// environment on (update_environment), eases the cloud value, computes the
// frame's sky state and, once a second, lets the day's noise choose the
// cloud variants. The sky passes, the frame lighting, the land and the
// cloud layers then read the frame's sky state (current_sky_state), its form
// for the sky passes (sky_for_drawing) and the land materials.
//
// sky_sources: what the step reads from the rest of the client, set by the
// program's assembly; unset, the camera stands at the origin of area (0, 0),
// no option is worn, no zone bit is set and the camera is over land.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "scene/view/sun_and_moon.h"

namespace tavrin {

struct sky_sources {
  bool (*camera_record)(position_record& out) = nullptr;
  // Worn options (bit 0x8000: the worn fog) and the worn fog byte.
  void (*worn_fog)(uint32_t& options, uint8_t& fog) = nullptr;
  uint8_t (*fog_setting)() = nullptr;
  uint16_t (*zone_bits)() = nullptr;  // the previous frame's
  bool (*over_sea)() = nullptr;
};
void set_sky_sources(const sky_sources& sources);

void update_sky();

const sky_state_record& current_sky_state();
// True once update_sky ran since the last reset.
bool sky_computed();

// The frame's sky in the form of the sky passes.
sky_state sky_for_drawing(const sky_state_record& s, float underwater_fog_level);
// The land materials from the environment's land colour and values and the
// installed land textures (two layers while the land transition runs).
// Before the first environment: the default material with the built-in ground texture.
land_materials sky_land_materials();

// The environment, the land textures, the cloud values and the frame's sky
// state back to their start (module reset).
void reset_sky();

}  // namespace tavrin
