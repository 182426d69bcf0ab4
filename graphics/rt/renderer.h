// graphics/rt/renderer.h: the one record of the ray-traced renderer,
// `gfx_renderer`, and the frame state beside it that the front-end
// operations write and the frame loop reads.
//
// Handles: vertex buffers slot + 0x10000, index buffers + 0x20000, land
// buffers + 0x30000, bone buffers + 0x40000 (first slot 1 each), textures
// the slot itself (slot 0: the default white texture of the first frame).
//
// Memory: every buffer and texture lives in the record's heap allocators
// (gpu_memory.h). Nothing is freed while a frame that may read it is being
// traced: releases go on the release lists of the frame being recorded,
// which the frame loop empties once that frame has been traced.
//
// Threads: the render thread only, except present_interval (any thread).
#pragma once
#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/gl/render_camera.h"
#include "graphics/rt/blas_cache.h"
#include "graphics/rt/buffer_pool.h"
#include "graphics/rt/descriptor_pool.h"
#include "graphics/rt/gpu_memory.h"
#include "graphics/rt/gpu_records.h"
#include "graphics/rt/release_lists.h"
#include "graphics/rt/slot_pool.h"

namespace tavrin {

constexpr uint64_t vertex_handle_base = 0x10000, index_handle_base = 0x20000, land_handle_base = 0x30000,
                   bone_handle_base = 0x40000;
constexpr uint32_t frame_slots = 3;
constexpr int32_t max_bone_matrices = 260;
constexpr uint16_t start_pipeline_key = 0x304;

struct vertex_buffer_entry {
  gpu_allocation allocation;
  uint32_t count = 0;  // records, at least 1
  uint32_t byte_width = 0;
  uint32_t descriptor = 0;
  blas_cache blas;  // the mesh structures of its drawn ranges
  uint8_t dynamic = 0;
};

struct index_buffer_entry {
  gpu_allocation allocation;
  uint32_t byte_width = 0;
  uint32_t descriptor = 0;
  uint32_t serial = 0;  // from 1; 0 stands for no index buffer
};

struct bone_buffer_entry {
  gpu_allocation allocation;  // count 4 x 4 matrices
};

struct land_buffer_entry {
  gpu_allocation allocation;  // count 64-byte records
  uint32_t count = 0;
  gpu_allocation constants;  // 256 bytes: count, then zeros
};

struct texture_entry {
  gpu_allocation allocation;  // the mip chain, level 0 first (texture_build.h)
  uint32_t descriptor = 0;
  uint32_t width = 0, height = 0;
  uint32_t levels = 0;
  uint8_t dynamic = 0, mipmapped = 0, srgb = 0;
};

// The window of the object-id image read back around the mouse.
struct pick_window {
  int32_t top = 0, left = 0;
  uint32_t height = 0, width = 0;
};

// One placed mesh of the frame's scene (64 bytes, as the instance records
// of the GPU interfaces): the first three rows of the transposed world
// matrix, the LINK index (24 bits) and the mask (8 bits), and the mesh
// structure as 1 + its position in the frame's structure list.
struct instance_record {
  float transform[12];
  uint32_t id_and_mask;  // LINK index in the low 24 bits, mask in the high 8
  uint32_t contribution_and_flags;  // always 0
  uint64_t structure;
};
static_assert(sizeof(instance_record) == 64 && offsetof(instance_record, id_and_mask) == 48 &&
              offsetof(instance_record, structure) == 56);

// What the G-buffer pass needs of a draw; count 0: not rasterised.
struct draw_record {
  const uint8_t* vertices = nullptr;  // 48-byte vertices
  const uint32_t* indices = nullptr;  // null without index buffer
  uint32_t vertex_bytes = 0, index_bytes = 0;
  uint32_t count = 0;
  uint16_t pipeline_key = 0;
};

// Vertices made for one frame (skinned draws) under their descriptor number.
struct frame_vertex_source {
  uint32_t descriptor = 0;
  const uint8_t* bytes = nullptr;
  uint32_t count = 0;
};

constexpr size_t constants_image_bytes = 464;

struct gfx_renderer {
  uint32_t width = 0, height = 0;
  float user_hdr_contrast = 0;
  uint8_t hdr_active = 0, hdr_wanted = 0, pbr_reflexions = 0;
  uint32_t frame_index = 0;
  uint64_t fence_values[frame_slots] = {0, 0, 0};
  uint64_t next_fence_value = 1;
  gpu_heap_allocator default_heap, upload_heap, readback_heap;
  gpu_buffer_pool as_buffer_pool, scratch_buffer_pool, compacted_as_pool;
  frame_release_lists release_lists[frame_slots];
  descriptor_pool descriptors;
  uint8_t sky_block[48] = {};
  float background_color[3] = {0, 0, 0};
  uint8_t constants[constants_image_bytes] = {};
  // The frame's scene; reset at the start of every frame, grown never shrunk.
  std::vector<instance_record> instances;
  uint32_t instance_count = 0;
  std::vector<std::shared_ptr<const mesh_bvh>> frame_structures;  // what the instances place
  std::vector<frame_vertex_source> skinned_sources;
  std::vector<LINK> links;
  uint32_t link_count = 0;
  std::vector<draw_record> draw_list;
  uint32_t draw_count = 0;
  std::vector<table_material> materials;
  uint32_t material_count = 0;
  std::vector<table_environment> environments;
  uint32_t environment_count = 0;
  std::vector<shader_light> lights;
  uint32_t light_block_start = 0, light_fill = 0;
  pick_window pick_windows[frame_slots];
  bool first_frame_done = false;
  // The state the next draws record.
  table_material current_material{};
  table_environment current_environment{};
  shader_light current_lights[max_current_lights] = {};
  uint32_t current_light_count = 0;
  uint16_t pipeline_key = start_pipeline_key;
  uint32_t blas_generation = 0;
  uint32_t frame_clock = 0;  // ms, taken at the start of the frame
  // Resources behind the handles.
  slot_pool<vertex_buffer_entry> vertex_buffers;
  slot_pool<index_buffer_entry> index_buffers;
  slot_pool<land_buffer_entry> land_buffers;
  slot_pool<bone_buffer_entry> bone_buffers;
  slot_pool<texture_entry> textures;
  uint32_t index_serial = 0;
};

// What the front-end operations write beside the record.
struct renderer_frame_state {
  render_camera camera;
  uint32_t render_flags = 0;
  uint8_t lights_changed = 0;
  uint8_t shadows_on = 0;
  mat4 world_matrix;  // the transpose of the last matrix set
  uint32_t projection_builds = 0;
};

// The record of the running renderer (a program error when none runs).
gfx_renderer& renderer();
bool renderer_exists();
renderer_frame_state& renderer_state();
// Made by the start, gone at the stop.
void make_renderer();
void drop_renderer();

// The allocators and pools (the thread's first step) and their end.
void create_pools(gfx_renderer& r);
void release_pools(gfx_renderer& r);

// Perspective of pi/4 over width / height with the current depth range; the frustum planes.
void update_projection(gfx_renderer& r);

// Queue on the release lists of the frame being recorded (the record is zeroed).
void release_after_frame(gfx_renderer& r, gpu_allocation& allocation);
void descriptor_release_after_frame(gfx_renderer& r, uint32_t index);
void buffer_release_after_frame(gfx_renderer& r, gpu_buffer_range& range);

// The per-frame scene and current state back to empty (start of each frame).
void reset_frame_scene(gfx_renderer& r);

}  // namespace tavrin
