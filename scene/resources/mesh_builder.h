// scene/resources/mesh_builder.h: the drawable form of a mesh blob: one
// vertex array with three vertices per triangle (static or skinned layout),
// one draw group per material group with its vertex range, material values,
// texture scale, radius and bounds, the three texture signatures of every
// group, and the joints of a rigged mesh.
//
// Normals: each triangle's face normal, then smoothed per group over the
// vertices of identical position whose normals are close (cosine above
// 0.694 static, 0.34 skinned), closeness taken transitively.
//
// The blob has passed mesh_blob_check. Content comes from other users: a
// contour or point number out of range, a material record naming a group
// that does not exist, more than 160 joint records, a joint parent out of
// range or a vertex count beyond the layout's limit refuses it (false).
// Download thread; no shared state.
#pragma once
#include <cstdint>

#include "scene/resources/built_resources.h"

namespace tavrin {

constexpr float static_smoothing_threshold = 0.694f;
constexpr float skinned_smoothing_threshold = 0.34f;
constexpr uint64_t skinned_vertex_limit = uint64_t(1) << 25;
constexpr uint64_t static_vertex_limit = 44739243;

bool build_mesh(const uint8_t* blob, uint32_t length, built_mesh& mesh);

// Tangent of a textured triangle, written to its three vertices (stride:
// the layout's size).
void triangle_tangent(uint8_t* first_vertex, uint32_t stride);

// Smooths the normals (and tangents) of vertices [first, end).
void smooth_group_normals(uint8_t* vertices, uint32_t stride, int32_t first, int32_t end, float threshold);

// The seam normals shared with the built-in bodies, for skinned groups.
void apply_seam_normals(uint8_t* vertices, int32_t first, int32_t end);

}  // namespace tavrin
