// graphics/passes/texture_refresh.h: keeps the texture levels of object
// parts in step with their distance from the camera, one area in 64 per
// frame, and asks the download side again for textures that never arrived
// in the areas around a given area when the client core requests it.
//
// The area table's slots and parts live higher up: app/ binds the walk over
// one area in `texture_refresh_hooks`; this layer chooses the areas and the
// distance each group's levels are chosen for.
//
// Threads: the render thread; the re-request is written by the client
// core's timer step (release) and taken here (acquire).
#pragma once

#include <cstdint>

namespace tavrin {

struct texture_refresh_hooks {
  int32_t (*area_count)() = nullptr;
  uint16_t (*area_key)(int32_t area_index) = nullptr;  // x in the low byte, y in the high
  // Stores each part's camera distance and moves its groups' levels to
  // `texture_level_distance` of it.
  void (*refresh_area)(int32_t area_index) = nullptr;
  // Queues a container request (kind 1) for every part and group texture
  // of the area that is not loaded.
  void (*rerequest_area)(int32_t area_index) = nullptr;
  // Takes the client core's re-request (clearing its byte first); false when
  // none is set. Unset, the request of `request_texture_rerequest` is taken.
  bool (*take_rerequest)(uint16_t& centre_area, int32_t& radius) = nullptr;
};

void set_texture_refresh_hooks(const texture_refresh_hooks& hooks);

// The distance a group's texture levels are chosen for: inside the group's
// bounding sphere 1.0; beyond 1152000 infinitely far (1.0e24).
float texture_level_distance(float camera_distance, float bounding_radius);
// The larger of the wrapped differences of the areas' x and y bytes (0..128).
int32_t area_distance(uint16_t a, uint16_t b);

// Written by the client core: ask again around `centre_area` (radius 0 or 1).
void request_texture_rerequest(uint16_t centre_area, int32_t radius);

// Visits the areas frame_counter, frame_counter + 64, ... of the table.
void refresh_area_texture_levels(int32_t frame_counter);
void refresh_area_texture_levels();
void rerequest_area_textures();

}  // namespace tavrin
