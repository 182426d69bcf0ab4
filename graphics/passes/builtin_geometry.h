// graphics/passes/builtin_geometry.h: the geometry of the meshes the
// program builds itself, before any GPU object exists: the UV sphere of the
// globe and the moon, the sky dome, the cloud cone, billboard and screen
// quads, the star quads of the star field, and the fixed index lists of the
// gizmos and of particle quads. builtin_meshes.cpp uploads them.
//
// Pure functions: any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/vertex_layouts.h"

namespace tavrin {

struct static_mesh_data {
  std::vector<vertex_static> vertices;
  std::vector<uint32_t> indices;
};

constexpr int32_t sphere_rows = 48, sphere_columns = 24;
constexpr int32_t sphere_vertex_count = (sphere_rows + 1) * (sphere_columns + 1);  // 1225
constexpr int32_t sphere_index_count = 6912;
constexpr int32_t dome_vertex_count = 425, dome_index_count = 2304;
constexpr int32_t cloud_cone_vertex_count = 144;
constexpr int32_t quad_index_count = 24576;  // 4096 quads of two triangles
constexpr int32_t gizmo_arrow_vertices = 13, gizmo_vertex_count = 39, gizmo_index_count = 144;
constexpr int32_t rotate_gizmo_vertex_count = 396, ring_index_count = 2304;
constexpr int32_t screen_quad_vertex_count = 12;

// Rows of 24 columns plus a seam vertex (theta 0, u 0), radius `radius`.
static_mesh_data build_uv_sphere_data(float radius);
// The sky dome: 17 rows of 25 directions at 1,000,000, greys 128 at the
// poles to 255 at the horizon.
static_mesh_data build_sky_dome_data();
// 24 triangles from a rim of radius 1,000,000 to an apex at 64,000, then
// the same 24 in the other winding (144 vertices).
std::vector<vertex_static> build_cloud_cone_data();
// Six vertices of a square of side `side` facing -z.
std::vector<vertex_static> build_billboard_quad_data(float side);
// Twelve vertices: the rectangle +-half_width x +-half_height, both windings.
std::vector<vertex_static> build_screen_quad_data(float half_width, float half_height);

// distance x normalise(sin a cos b, sin b, cos a cos b).
vec3 direction_from_angles(float distance, float a, float b);
// A star's six corners at `distance`, half size `half_size` (radians), its
// colour from brightness and blue.
void build_star_quad(vertex_static out[6], float distance, float half_size, uint8_t brightness, uint8_t blue);
// Turns the six positions by yaw -longitude and pitch -latitude.
void rotate_star_quad(vertex_static quad[6], float longitude, float latitude);

// The star catalogue's 6-byte records (longitude i16 in pi/16384 steps,
// latitude i16 in pi/65536 steps, brightness, blue) as the star field's
// vertices; a trailing partial record is ignored.
std::vector<vertex_static> build_star_field_data(const uint8_t* catalogue, uint32_t size);
constexpr float star_distance = 512000.0f, star_half_size = 0.0013089969f;

// How near a mesh's surface comes to its origin: the least distance of any
// point of its triangles (three indices each, or three vertices each when
// `indices` is empty).
double nearest_surface_distance(const std::vector<vertex_static>& vertices, const std::vector<uint32_t>& indices);
// The greatest distance of a vertex from the origin.
double farthest_vertex_distance(const std::vector<vertex_static>& vertices);

// Index lists.
std::vector<uint32_t> build_ring_indices();        // 2304: three tubes of 32 segments
std::vector<uint32_t> build_move_gizmo_indices();  // 144: three arrows
std::vector<uint32_t> build_quad_indices();        // 24576

}  // namespace tavrin
