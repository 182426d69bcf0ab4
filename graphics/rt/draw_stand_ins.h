// graphics/rt/draw_stand_ins.h: the recording of a draw into the frame's
// scene (acceleration structures, LINK and draw records), not built yet.
// The draw operations check their handles and call it; it records nothing,
// so every frame is an empty (black) frame for now.
#pragma once
#include <cstdint>

#include "graphics/gl/draw_state.h"
#include "graphics/rt/renderer.h"

namespace tavrin {

struct mesh_draw {
  uint32_t vertex_slot = 0;
  int32_t first_vertex = 0, vertex_count = 0;
  uint32_t index_slot = 0;  // 0: none
  int32_t first_index = 0, index_count = 0;
  uint32_t bone_slot = 0;   // skinned draws (the vertices are a land buffer)
  bool skinned = false;
  texture_set textures;
  uint32_t object_id = 0;
};

void record_mesh_draw_stand_in(gfx_renderer& r, const mesh_draw& draw);

// The object id under a window pixel from the last traced frame's id image; nothing yet.
uint32_t read_object_id_stand_in(gfx_renderer& r, int32_t x, int32_t y);

}  // namespace tavrin
