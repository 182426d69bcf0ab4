// graphics/rt/shading_inputs.h: everything one traced frame hands the
// shading, and the entry the tile workers call.
//
// The records a LINK names are found by descriptor number: vid, iid, tid0,
// tid1 and tid2 hold the descriptor number the resource's pool entry was
// given (vertex_buffer_entry::descriptor, index_buffer_entry::descriptor,
// texture_entry::descriptor; a skinned draw's vid is the descriptor number
// taken for its skinned vertices). A `resource_table` is the frame's
// snapshot of those numbers: made on the render thread when the frame is
// handed over (make_resource_table, then add_vertex_source for every
// skinned buffer), read by the workers while the render thread goes on
// with the next frame. The memory it points into stays valid because
// every release waits until the frame has been traced.
//
// A number that names nothing, or a range beyond its buffer, gives no
// surface: the pixel is shaded as if nothing were there (the tracer never
// reads outside a buffer).
//
// Threads: shade_rows runs on many workers at once over disjoint rows;
// the inputs are read only, the output rows are each written by one worker.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/gpu_records.h"
#include "graphics/rt/ray_scene.h"
#include "graphics/rt/renderer.h"
#include "graphics/rt/texture_build.h"

namespace tavrin {

enum class resource_kind : uint8_t { none = 0, vertices, indices, texture };

// One descriptor number's resource as the shading reads it.
struct resource_source {
  resource_kind kind = resource_kind::none;
  const uint8_t* bytes = nullptr;  // VERTEX_PACKED records, u32 indices, or the texture's mip chain
  uint32_t count = 0;              // vertices or indices
  // Textures: RGBA8 levels, level 0 first; colour premultiplied by alpha;
  // srgb textures hold sRGB-encoded colour, decoded when sampled.
  uint32_t width = 0, height = 0, levels = 0;
  bool srgb = false;
  mip_level level[max_mip_levels] = {};
};

struct resource_table {
  std::vector<resource_source> sources;  // index: descriptor number
};

// The snapshot of every live vertex buffer, index buffer and texture of the renderer.
void make_resource_table(const gfx_renderer& r, resource_table& table);
// A buffer of `count` VERTEX_PACKED records under a descriptor number (skinned vertices).
void add_vertex_source(resource_table& table, uint32_t descriptor, const uint8_t* bytes, uint32_t count);
// The resource under a number, or null when the number names none of that kind.
const resource_source* find_source(const resource_table& table, uint32_t descriptor, resource_kind kind);

struct shading_inputs {
  CONSTANTS constants{};
  const LINK* links = nullptr;
  uint32_t link_count = 0;
  const ENVIRONMENT* environments = nullptr;
  uint32_t environment_count = 0;
  const MATERIAL* materials = nullptr;
  uint32_t material_count = 0;
  const LIGHT* lights = nullptr;
  uint32_t light_count = 0;
  // width x height texels, rows top down: the G-buffer as (LINK index + 1,
  // primitive) pairs, (0, 0) where nothing was rasterised; the depth of
  // the same pass (reversed: 1 at the near plane).
  const uint32_t* gbuffer = nullptr;
  const float* depth = nullptr;
  uint32_t width = 0, height = 0;
  const ray_scene* scene = nullptr;
  const resource_table* resources = nullptr;
  uint32_t frame_clock = 0;  // ms at the start of the frame
  // Outputs, width x height, rows top down: RGBA8 colour (sRGB transfer,
  // alpha = composited alpha) and the object id of every pixel.
  uint8_t* colour = nullptr;
  uint32_t* object_ids = nullptr;
};

// Shades rows first_row .. first_row + row_count - 1 (clamped to the height).
void shade_rows(const shading_inputs& inputs, uint32_t first_row, uint32_t row_count);

// The skinning pass: `count` RIGGED_VERTEX_PACKED records to VERTEX_PACKED
// records through bone matrices (16 floats each, rows, translation in the
// fourth row). A bone number at or beyond bone_count reads as a zero matrix.
void skin_vertices(const uint8_t* rigged, uint32_t count, const float* bones, uint32_t bone_count, uint8_t* out);

}  // namespace tavrin
