// graphics/rt/draw_recording.h: a draw does not draw under the tracer; it
// records the object into the frame's scene:
//   - the mesh structure of its triangles (blas_cache.h for static meshes;
//     skinned meshes are skinned and built anew every frame);
//   - an instance placing it (unless render flag 2), whose mask is, for a
//     static mesh, render_flags AND 0x60 when not 0, else 0x10 when the
//     flags hold 0x10, else 1; for a skinned mesh 1;
//   - a LINK telling the shading where its vertices, indices, textures,
//     material, environment and lights are (the instance's id is its index);
//   - a draw record for the G-buffer pass (count 0 with flags 2 or 4: not
//     rasterised).
// Then render_flags = render_flags AND 4.
//
// Every handle was checked live by the operation; a texture slot that names
// nothing, a range argument against the 0x7FFFFFFF conventions, a negative
// range or a base vertex other than 0 is a program error.
//
// Threads: the render thread.
#pragma once
#include <cstdint>

#include "graphics/gl/draw_state.h"
#include "graphics/rt/renderer.h"

namespace tavrin {

constexpr int32_t unused_range = 0x7FFFFFFF;

struct mesh_draw {
  uint32_t vertex_slot = 0;  // a land-buffer slot for skinned draws
  int32_t first_vertex = 0, vertex_count = 0;
  uint32_t index_slot = 0;  // 0: none
  int32_t first_index = 0, index_count = 0;
  uint32_t bone_slot = 0;
  bool skinned = false;
  texture_set textures;
  uint32_t object_id = 0;
};

void record_mesh_draw(gfx_renderer& r, const mesh_draw& draw);

// The index of the frame's record equal to the current one: the last
// record when it is equal byte for byte, else a new record appended.
uint32_t add_environment(gfx_renderer& r);
uint32_t add_material(gfx_renderer& r);
// The first of the current lights in the frame's light table: copied there
// when they changed since the last draw; an empty set keeps the last start.
uint32_t add_lights(gfx_renderer& r);

// The instance mask of a static mesh drawn under `render_flags`.
uint8_t static_instance_mask(uint32_t render_flags);

}  // namespace tavrin
