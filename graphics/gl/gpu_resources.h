// graphics/gl/gpu_resources.h: the buffers and textures of the raster
// renderer. A handle is one 64-bit value, 0 none:
//   bits 3..  the GL name (for bone buffers the slot number + 1)
//   bits 1..2 the kind (vertex/index buffer, texture, bone buffer)
//   bit  0    left free for the caller's 16-bit index mark
// so any release operation can tell what a handle holds and ignores 0.
//
// Bone buffers are ranges (slots of 192 matrices) of one storage buffer
// that the skinned programs read; the slot's first matrix number goes with
// each draw. Textures are RGBA, sRGB or linear; mipmapped ones keep a full
// chain rebuilt after every write. A 1 x 1 opaque white texture serves the
// four default slots (slot 3 becomes the shadow cascade array while it
// exists).
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

enum gpu_handle_kind : uint64_t { handle_buffer = 0, handle_texture = 1, handle_bones = 2 };

constexpr int32_t bone_slot_matrices = 192;

// The default texture and the bone storage; false when GL refused them.
bool create_gpu_resources();
void release_gpu_resources();

uint64_t create_bone_buffer(int32_t count);  // count 0..192, else a program error
void update_bone_buffer(uint64_t bones, int32_t count, const float* matrices);
// The storage buffer of every bone slot and the first matrix of a handle's slot.
uint32_t bone_storage_buffer();
uint32_t bone_slot_first_matrix(uint64_t bones);

// Count 0 gives 0. A static vertex buffer whose corners share records
// gets a corner index buffer: each corner's index is the first corner with
// the same bytes.
uint64_t create_vertex_buffer(int32_t count, const void* vertices, bool dynamic);
// The corner index buffer of a vertex buffer (the 16-bit mark ignored), 0 none.
uint32_t corner_index_buffer(uint64_t vertices);
uint64_t create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic);
uint64_t create_land_buffer(int32_t count, const void* vertices);
void update_dynamic_buffer(uint64_t buffer, int32_t count, const void* vertices);
// The GL name behind a buffer handle (the 16-bit mark ignored).
uint32_t buffer_name(uint64_t buffer);

uint64_t create_texture(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb);
// Same size only (else a program error); mip levels rebuilt.
void update_texture(uint64_t texture, const rgba_image& image);
// The rectangle must lie inside the texture (else a program error).
void update_texture_region(uint64_t texture, int32_t x, int32_t y, const rgba_image& image);
uint32_t texture_name(uint64_t texture);
// An empty mipmapped linear RGBA texture that can be drawn into.
uint64_t create_render_texture(uint32_t& name, int32_t width, int32_t height);

// Any handle of this file; 0 ignored.
void release_gpu_handle(uint64_t handle);

// The four default slots (white, or the cascade array in slot 3).
uint32_t default_texture(int32_t slot);
uint32_t white_texture();
void set_default_texture(int32_t slot, uint32_t name);

// Live objects, for tests and the resource reports.
struct gpu_resource_counts {
  int32_t buffers = 0, textures = 0, bone_slots = 0;
};
gpu_resource_counts gpu_resource_totals();

}  // namespace tavrin
