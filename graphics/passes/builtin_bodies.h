// graphics/passes/builtin_bodies.h: the two built-in avatar bodies, made at
// engine start from program resources: a skeleton (3050, 3150: joint
// records of 72 bytes) and body parts (even numbers 3000-3006 and
// 3100-3124: 32-byte vertex records; the next odd number: 12-byte corner
// records, three to a triangle), each a u32 count, a packing byte and the
// records. A part becomes one skinned vertex buffer and one index buffer;
// a vertex that its corners give two texture coordinates is split.
//
// Threads: the render thread only (load_builtin_bodies calls the front
// end); build_skinned_part is a pure function.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/front_end.h"
#include "graphics/vertex_layouts.h"

namespace tavrin {

constexpr int32_t body_joint_limit = 160, body_part_entries = 13;
constexpr int32_t skeleton_resource[2] = {3050, 3150};

struct body_joint_record {  // 72 bytes in the resource
  uint32_t joint = 0;
  int32_t parent = -1;
  mat4 matrix;
};

struct body_part_entry {
  uint32_t unused = 0;
  int32_t index_count = 0;
  gpu_handle vertices = 0;  // 0: no such part
  gpu_handle indices = 0;
};

struct builtin_body {
  uint32_t joint_count = 0;
  body_joint_record joints[body_joint_limit];
  mat4 joint_matrices[body_joint_limit];
  body_part_entry parts[body_part_entries];
};

builtin_body& builtin_body_record(int32_t index);  // 0 or 1

// Loads the skeleton, then the parts (record 0: 3000, 3002, 3004, 3006 into
// entries 0, 1, 5, 10; record 1: 3100 + 2k into entry k).
void load_builtin_body(builtin_body& body, bool full);
void load_body_skeleton(builtin_body& body, int32_t resource_id);
void load_body_part(int32_t resource_id, body_part_entry& entry);
void load_builtin_bodies();

struct body_vertex_record {  // 32 bytes in the resource
  float position[3];
  uint8_t bones[4];
  float weights[4];
};
struct body_corner_record {  // 12 bytes in the resource
  uint32_t vertex;
  float u, v;
};

// Skinned vertices with normals from the triangles, one vertex per
// (position, texture coordinate); indices = one per corner. A corner naming
// a vertex that does not exist is a program error.
void build_skinned_part(const std::vector<body_vertex_record>& points, const std::vector<body_corner_record>& corners,
                        std::vector<vertex_skinned>& vertices, std::vector<uint32_t>& indices);

// Decoding of the packed records.
std::vector<body_vertex_record> read_body_vertices(const uint8_t* bytes, uint32_t count);
std::vector<body_corner_record> read_body_corners(const uint8_t* bytes, uint32_t count);

void forget_builtin_bodies();

}  // namespace tavrin
