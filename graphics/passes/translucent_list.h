// graphics/passes/translucent_list.h: the list of translucent draws of a
// frame. The object and avatar drawing append one record per translucent
// mesh group, the particle pass one per particle batch; the translucent pass
// sorts references to them back to front and draws them. The sky passes'
// reset empties the list at the start of each main pass and sets the yaw
// matrix of the frame.
//
// Records are copied in and stay in place; only the reference array is
// reordered. The arrays start at 1024 records, double when full and are
// halved by the translucent pass once per frame while 4 x count + 1024 stays
// below the capacity.
//
// Threads: the render thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/front_end.h"
#include "graphics/passes/texture_animation.h"

namespace tavrin {

// The mesh group fields the translucent pass draws with.
struct translucent_group {
  gpu_handle vertices = 0;
  bool rigged = false;
  int32_t first_vertex = 0, vertex_count = 0;
  float colour[4] = {1, 1, 1, 1};
  float emissive[3]{};
  uint32_t flags = 0;
  float metallic = 0, smoothness = 0, translucency = 0;
};

// The material block fields of the part the group belongs to.
struct translucent_block {
  uint8_t flag_byte = 0;        // the part's render flags
  uint8_t emissive[3]{};
  uint32_t flags_word = 0;      // bit 6: the draw raises the stencil
  uint32_t colour = 0xFFFFFFFF; // bytes red, green, blue, alpha (alpha highest)
  texture_animation* animation = nullptr;  // the part's own record (play once changes it)
};
constexpr uint32_t block_stencil_flag = 0x40;

// One particle batch (kind other than 0).
struct particle_batch {
  gpu_handle vertices = 0;
  uint32_t vertex_count = 0, index_count = 0;
  texture_set textures;
  material_record material{};
  texture_animation animation;
};

struct point_xz {
  float x = 0, z = 0;
};

enum translucent_kind : uint8_t { translucent_mesh_group = 0, translucent_particles = 1 };

struct translucent_draw_record {
  // What the sort reads, together in the record's first cache line.
  // Camera space, mesh groups only.
  alignas(64) float box_min[3]{};
  float box_max[3]{};
  float nearest = 0, farthest = 0;
  float yaw_first = 0, yaw_last = 0;  // both -pi when the extent wraps
  int32_t sort_bias = 0;
  point_xz at_first, at_last;  // footprint points at the first and last yaw
  uint8_t kind = translucent_mesh_group;
  uint8_t depth_write = 1;  // 1 when group flag bit 4 is clear
  uint8_t domain_flag_b = 0;
  uint16_t group_index = 0;
  translucent_group group;
  translucent_block block;
  gpu_handle bones = 0;
  uint32_t pick_id = 0xFFFFFF;
  texture_set textures;
  mat4 placement;
  particle_batch batch;
};
static_assert(offsetof(translucent_draw_record, box_min) == 0);
static_assert(offsetof(translucent_draw_record, at_last) + sizeof(point_xz) <= 64);

constexpr int32_t translucent_first_capacity = 1024;

struct translucent_list_state {
  std::vector<translucent_draw_record> records;
  std::vector<translucent_draw_record*> references;
  int32_t count = 0;
  int32_t capacity = 0;
  mat3 yaw;  // the camera-yaw frame of the sort's angles
};
translucent_list_state& translucent_list();

// Appends a copy of `record`, growing both arrays when full.
void add_translucent_record(const translucent_draw_record& record);
// The arrays made anew, empty, at `capacity` records.
void remake_translucent_arrays(int32_t capacity);

}  // namespace tavrin
