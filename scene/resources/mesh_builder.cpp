/*
 * Turns a mesh blob into vertex bytes ready to draw, with draw groups, texture signatures and
 * joints. build_mesh finds the sections, reserves room for the most triangles the header's totals
 * allow, then walks groups, polygons and triangles in blob order, giving each triangle three
 * vertices of its own. build_state carries the cursors of that walk, so skipping a polygon would
 * shift the texture pairs of those after it. Normals are smoothed as each group is finished;
 * material records and joints follow once all groups exist.
 */
#include "scene/resources/mesh_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "geometry/object_matrix.h"
#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "mesh/material_preset.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/mesh_polygons.h"
#include "mesh/triangulation.h"

namespace tavrin {

namespace {

constexpr float byte_scale = 0.003921568859368563f;  // 1/255
constexpr float point_scale = 0.01f;                 // point units to millimetres
constexpr float largest_short_coordinate = 32767.0f;
constexpr uint32_t opaque_white = 0xFFFFFFFF;
constexpr uint8_t surface_flag_bits = 0xC0;

vec3 get_vec3(const uint8_t* p) { return {get_f32le(p), get_f32le(p + 4), get_f32le(p + 8)}; }
void put_vec3(uint8_t* p, const vec3& v) {
  put_f32le(p, v.x);
  put_f32le(p + 4, v.y);
  put_f32le(p + 8, v.z);
}

// The blob's sections the build reads, found once.
struct blob_sections {
  // Not owned: the section and group record pointers lead into this memory, so the blob must
  // outlive the build.
  const uint8_t* blob = nullptr;
  mesh_layout layout;
  std::vector<mesh_point> points;
  std::vector<uv_pair> uv_pairs;
  std::vector<uint32_t> textured_polygons;
  // One pointer per group, since record sizes differ between runs and group g cannot be found by
  // multiplying.
  std::vector<const uint8_t*> group_records;

  const uint8_t* section(int s) const { return blob + layout.offsets[size_t(s)]; }
  uint64_t section_size(int s) const { return layout.section_size(s); }
};

void read_sections(const uint8_t* blob, blob_sections& s) {
  s.points = mesh_blob_points(blob, s.layout);
  const uint8_t* pairs = s.section(section_uv_pairs);
  s.uv_pairs.resize(size_t(s.section_size(section_uv_pairs) / mesh_uv_pair_size));
  for (size_t i = 0; i < s.uv_pairs.size(); ++i)
    s.uv_pairs[i] = {get_f32le(pairs + i * mesh_uv_pair_size), get_f32le(pairs + i * mesh_uv_pair_size + 4)};
  const uint8_t* list = s.section(section_uv_polygons);
  s.textured_polygons.resize(size_t(s.section_size(section_uv_polygons) / mesh_uv_polygon_size));
  for (size_t i = 0; i < s.textured_polygons.size(); ++i) s.textured_polygons[i] = get_u32le(list + i * mesh_uv_polygon_size);
  const uint8_t* record = s.section(section_groups);
  for (const mesh_group_run& run : mesh_group_runs(s.layout.header, s.layout.extension))
    for (uint64_t i = 0; i < run.count; ++i, record += run.record_size) s.group_records.push_back(record);
}

// Role 0 comes from the group's own record, roles 1 and 2 from optional side sections indexed by
// group number. A section too short for group g leaves that role as it was: group 2 needs three
// whole records.
void fill_texture_signatures(const blob_sections& s, size_t g, group_textures& out) {
  std::memcpy(out.role[0].data(), s.group_records[g] + mesh_group::texture_key, 16);
  if (s.layout.header.has_group_normal && (g + 1) * mesh_group_normal::size <= s.section_size(section_group_normals))
    std::memcpy(out.role[1].data(), s.section(section_group_normals) + g * mesh_group_normal::size, 16);
  if (s.layout.header.has_group_textures && (g + 1) * mesh_group_textures::size <= s.section_size(section_group_textures))
    std::memcpy(out.role[2].data(), s.section(section_group_textures) + g * mesh_group_textures::size + 48, 16);
}

// What the build keeps while it walks the polygons.
struct build_state {
  // Keeps a raw pointer into the vertex array, so that array must not be resized while the state
  // is in use.
  build_state(const blob_sections& sections, built_mesh& built, uint8_t* array, uint32_t size, uint64_t room)
      : s(sections), mesh(built), vertices(array), stride(size), capacity(room) {}
  const blob_sections& s;
  built_mesh& mesh;
  uint8_t* vertices;
  uint32_t stride;
  uint64_t capacity;
  int32_t next_vertex = 0;
  // Counts polygons through the whole blob, not per group, because the textured polygon list is
  // matched against it.
  uint32_t polygon_number = 0;
  size_t textured_cursor = 0;
  size_t uv_cursor = 0;
  std::vector<planar_point> xy;
  std::vector<uv_pair> point_uv;
  std::vector<uint32_t> ring, triangles;
};

// A coordinate of 3276700 scales to exactly 32767 and is moved to 32768; this applies to x and z,
// while y is kept as scaled.
vec3 vertex_position(const mesh_point& p) {
  vec3 v{float(p.x) * point_scale, float(p.y) * point_scale, float(p.z) * point_scale};
  if (v.x == largest_short_coordinate) v.x = 32768.0f;
  if (v.z == largest_short_coordinate) v.z = 32768.0f;
  return v;
}

// Extends the group's radius and box by one polygon. The radius is measured from the origin, not
// from the middle of the box: a point at (300, 400, 0) lies 3 and 4 millimetres out and gives 5.
void widen_group(mesh_draw_group& group, std::span<const mesh_point> points, std::span<const uint32_t> numbers,
                 bool& first_polygon) {
  double farthest = 0;
  int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  for (uint32_t n : numbers) {
    const mesh_point& p = points[n];
    const double x = p.x * 0.01, y = p.y * 0.01, z = p.z * 0.01;
    farthest = std::max(farthest, x * x + y * y + z * z);
    const int32_t c[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], c[k]);
      high[k] = std::max(high[k], c[k]);
    }
  }
  group.radius = std::max(group.radius, float(std::sqrt(farthest)));
  // Without points low and high still hold their starting extremes, which must not reach the box.
  if (numbers.empty()) return;
  for (int k = 0; k < 3; ++k) {
    const float lo = float(low[k]) * point_scale, hi = float(high[k]) * point_scale;
    // The first polygon replaces the box instead of widening it; otherwise the group's starting
    // values would count as a corner.
    group.bounds_min[k] = first_polygon ? lo : std::min(group.bounds_min[k], lo);
    group.bounds_max[k] = first_polygon ? hi : std::max(group.bounds_max[k], hi);
  }
  first_polygon = false;
}

// Appends one triangle at next_vertex; build_polygon has already checked that it fits. Positions,
// texture pairs and the face normal must be in place before triangle_tangent, which reads them
// back from the vertex bytes.
void write_triangle(build_state& b, const uint32_t corner[3], mesh_draw_group& group) {
  uint8_t* first = b.vertices + size_t(b.next_vertex) * b.stride;
  vec3 p[3];
  for (int k = 0; k < 3; ++k) {
    uint8_t* v = first + size_t(k) * b.stride;
    p[k] = vertex_position(b.s.points[corner[k]]);
    put_vec3(v + vertex_static_at::position, p[k]);
    const uv_pair uv = b.point_uv[corner[k]];
    // Position, normal and tangent are written at the static offsets for both layouts, so the two
    // must keep those in common; the texture pair's offset differs.
    const uint32_t uv_at = b.mesh.skinned ? vertex_skinned_at::uv : vertex_static_at::uv;
    put_f32le(v + uv_at, uv.u);
    put_f32le(v + uv_at + 4, uv.v);
    if (!b.mesh.skinned) {
      put_u32le(v + vertex_static_at::colour, opaque_white);
      continue;
    }
    // Skin records are stored per point, not per corner, so the point number finds them.
    const uint8_t* skin = b.s.section(section_skins) + size_t(corner[k]) * mesh_skin::size;
    std::memcpy(v + vertex_skinned_at::bones, skin + mesh_skin::bones, 4);
    std::memcpy(v + vertex_skinned_at::weights, skin + mesh_skin::weights, 16);
  }
  vec3 e1, e2, n;
  vec3_sub(p[1], p[0], e1);
  vec3_sub(p[2], p[0], e2);
  vec3_cross(e1, e2, n);
  vec3_normalize(n);
  for (int k = 0; k < 3; ++k) put_vec3(first + size_t(k) * b.stride + vertex_static_at::normal, n);
  triangle_tangent(first, b.stride);
  b.next_vertex += 3;
  group.vertex_count += 3;
}

// The stored texture pairs of the polygon, when it is the next textured one.
bool polygon_uvs(build_state& b, size_t corners, std::span<const uv_pair>& uvs) {
  // Empty pairs with true mean an untextured polygon; false means the stored pairs ran out. The
  // cursor waits for the next listed number, so the list has to ascend: with {2, 5}, polygons 0
  // and 1 get nothing, 2 takes the first pairs, and the cursor then rests at 5.
  uvs = {};
  if (b.textured_cursor >= b.s.textured_polygons.size() || b.s.textured_polygons[b.textured_cursor] != b.polygon_number)
    return true;
  ++b.textured_cursor;
  if (b.uv_cursor + corners > b.s.uv_pairs.size()) return false;
  uvs = std::span(b.s.uv_pairs).subspan(b.uv_cursor, corners);
  b.uv_cursor += corners;
  return true;
}

// Checks the point numbers first, as the later steps index by them. The texture pairs are taken
// even if the polygon yields no triangle, which keeps uv_cursor in step for the next one.
bool build_polygon(build_state& b, const mesh_polygon_view& polygon, mesh_draw_group& group, bool& first_polygon) {
  for (uint32_t n : polygon.point_numbers)
    if (n >= b.s.points.size()) return false;
  std::span<const uv_pair> uvs;
  if (!polygon_uvs(b, polygon.point_numbers.size(), uvs)) return false;
  const int32_t exponent =
      polygon_project(b.s.points, polygon.point_numbers, uvs, polygon.contour_sizes, b.xy, b.point_uv, true);
  group.texture_scale_exponent = std::max(group.texture_scale_exponent, exponent);
  widen_group(group, b.s.points, polygon.point_numbers, first_polygon);
  // Joining a hole to the outline repeats two points, so two spare entries per contour are enough:
  // a square with a triangular hole has 7 points, a ring of 9 and 7 triangles.
  b.ring.resize(polygon.point_numbers.size() + 2 * polygon.contour_sizes.size());
  const int32_t length = polygon_bridge_holes(b.xy, polygon.point_numbers, polygon.contour_sizes, b.ring);
  if (length < 3) return true;
  b.triangles.resize(3 * size_t(length - 2));
  const int32_t count = polygon_triangulate(b.xy, std::span(b.ring).first(size_t(length)), b.triangles);
  // The room was computed from the header's totals, so the real triangle count is checked before
  // its vertices are written.
  if (uint64_t(b.next_vertex) + 3 * uint64_t(count) > b.capacity) return false;
  for (int32_t t = 0; t < count; ++t) write_triangle(b, &b.triangles[3 * size_t(t)], group);
  return true;
}

bool build_groups(build_state& b) {
  const std::vector<mesh_group_view> views = mesh_blob_groups(b.s.blob, b.s.layout);
  if (views.size() != b.s.group_records.size()) return false;
  mesh_polygon_reader reader(b.s.blob, b.s.layout);
  b.mesh.groups.resize(views.size());
  b.mesh.texture_signatures.resize(views.size());
  for (size_t g = 0; g < views.size(); ++g) {
    mesh_draw_group& group = b.mesh.groups[g];
    group.first_vertex = b.next_vertex;
    fill_texture_signatures(b.s, g, b.mesh.texture_signatures[g]);
    bool first_polygon = true;
    for (uint32_t i = 0; i < views[g].polygon_count; ++i, ++b.polygon_number) {
      mesh_polygon_view polygon;
      if (!reader.next(polygon)) return false;
      if (!build_polygon(b, polygon, group, first_polygon)) return false;
    }
    // Runs after the group's last triangle and over this group's vertices only, so normals are not
    // blended across a border between groups.
    smooth_group_normals(b.vertices, b.stride, group.first_vertex, b.next_vertex,
                         b.mesh.skinned ? skinned_smoothing_threshold : static_smoothing_threshold);
    if (b.mesh.skinned) apply_seam_normals(b.vertices, group.first_vertex, b.next_vertex);
  }
  return true;
}

// ---- Material records ------------------------------------------------------

void apply_surface10(const uint8_t* r, mesh_draw_group& g) {
  for (int k = 0; k < 4; ++k) g.colour[k] = float(r[mesh_surface10::colour + size_t(k)]) * byte_scale;
  for (int k = 0; k < 3; ++k) g.emissive[k] = float(r[mesh_surface10::emissive + size_t(k)]) * byte_scale;
  // One byte serves twice: its top two bits become the flags, and the whole byte selects the
  // preset. 0x85 gives flags 0x80.
  const uint8_t material = r[mesh_surface10::level];
  g.flags = material & surface_flag_bits;
  const material_preset preset = material_preset_values(material);
  g.smoothness = preset.smoothness;
  g.metallic = preset.metallic;
  g.translucency = 0;
  g.sort_bias = 0;
}

// Common to both float records: colour fills bytes 2 to 17 and emissive 18 to 29, so what differs
// between them begins at byte 30.
void read_colours(const uint8_t* r, mesh_draw_group& g) {
  for (int k = 0; k < 4; ++k) g.colour[k] = get_f32le(r + 2 + 4 * size_t(k));
  for (int k = 0; k < 3; ++k) g.emissive[k] = get_f32le(r + 18 + 4 * size_t(k));
}

void apply_surface43(const uint8_t* r, mesh_draw_group& g) {
  read_colours(r, g);
  g.flags = r[30] & surface_flag_bits;
  g.sort_bias = 0;
  g.metallic = get_f32le(r + 31);
  g.smoothness = get_f32le(r + 35);
  g.translucency = get_f32le(r + 39);
}

void apply_surface71(const uint8_t* r, mesh_draw_group& g) {
  read_colours(r, g);
  // Byte 30 is a signed sort bias here, and the flags are a full 32-bit word kept unmasked, which
  // puts the floats four bytes later than in apply_surface43.
  g.sort_bias = int8_t(r[30]);
  g.flags = get_u32le(r + 31);
  g.metallic = get_f32le(r + 35);
  g.smoothness = get_f32le(r + 39);
  g.translucency = get_f32le(r + 43);
}

bool apply_surfaces(const blob_sections& s, int section, size_t record_size, void (*apply)(const uint8_t*, mesh_draw_group&),
                    std::vector<mesh_draw_group>& groups) {
  // Applies each whole record to the group it names. A group named twice keeps the later values,
  // and a number beyond the groups refuses the blob.
  const uint8_t* r = s.section(section);
  const uint64_t count = s.section_size(section) / record_size;
  for (uint64_t i = 0; i < count; ++i, r += record_size) {
    const uint16_t group = get_u16le(r + mesh_surface_group);
    if (group >= groups.size()) return false;
    apply(r, groups[group]);
  }
  return true;
}

// ---- Joints ---------------------------------------------------------------

bool build_joints(const blob_sections& s, built_mesh& mesh) {
  const uint32_t count = s.layout.header.joint_count;
  // A static mesh or a count of zero is no failure; mesh.joints stays empty.
  if (!mesh.skinned || count == 0) return true;
  if (count > mesh_joint_limit || uint64_t(count) * mesh_joint_size > s.section_size(section_joints)) return false;
  std::vector<joint_matrix_record> records(count);
  const uint8_t* r = s.section(section_joints);
  for (uint32_t i = 0; i < count; ++i, r += mesh_joint_size) {
    joint_matrix_record& j = records[i];
    j.joint = r[mesh_joint::bone];
    j.parent = int8_t(r[mesh_joint::parent]);
    mat4_identity(j.matrix);
    // The stored position goes in negated and in reverse order: (1, 2, 3) becomes the translation
    // (-3, -2, -1).
    j.matrix.m[12] = -get_f32le(r + mesh_joint::position + 8);
    j.matrix.m[13] = -get_f32le(r + mesh_joint::position + 4);
    j.matrix.m[14] = -get_f32le(r + mesh_joint::position);
  }
  std::vector<mat4> matrices(count);
  if (!build_object_matrix(records, matrices)) return false;
  mesh_joints& joints = mesh.joints.emplace_back();
  joints.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    joints.joints[i].joint = records[i].joint;
    joints.joints[i].parent = records[i].parent;
    std::memcpy(joints.joints[i].matrix, records[i].matrix.m, 64);
    std::memcpy(joints.matrices[i].data(), matrices[i].m, 64);
  }
  return true;
}

// ---- Smoothing --------------------------------------------------------------

void average_cluster(uint8_t* vertices, uint32_t stride, std::span<const int32_t> cluster) {
  vec3 normal, tangent;
  for (int32_t v : cluster) {
    const uint8_t* at = vertices + size_t(v) * stride;
    vec3_add(normal, get_vec3(at + vertex_static_at::normal), normal);
    vec3_add(tangent, get_vec3(at + vertex_static_at::tangent), tangent);
  }
  vec3_normalize(normal);
  // Opposed tangents can cancel to zero length, which has no direction; the vertices then keep
  // their own tangents.
  const bool has_tangent = vec3_length(tangent) > 0;
  if (has_tangent) vec3_normalize(tangent);
  for (int32_t v : cluster) {
    uint8_t* at = vertices + size_t(v) * stride;
    put_vec3(at + vertex_static_at::normal, normal);
    if (has_tangent) put_vec3(at + vertex_static_at::tangent, tangent);
  }
}

// The buffers the clustering reuses from run to run.
struct cluster_scratch {
  std::vector<int32_t> pending, cluster, rest;
};

// Splits a run of vertices at one position into clusters of close normals.
void smooth_run(uint8_t* vertices, uint32_t stride, cluster_scratch& scratch, float threshold) {
  // Consumes scratch.pending: each round seeds a cluster with the first vertex left, grows it, and
  // hands the remainder to the next round.
  std::vector<int32_t>& run = scratch.pending;
  std::vector<int32_t>& cluster = scratch.cluster;
  std::vector<int32_t>& rest = scratch.rest;
  while (!run.empty()) {
    cluster.assign(1, run.front());
    rest.assign(run.begin() + 1, run.end());
    // Passes repeat until one adds nothing, because a late member may reach vertices already
    // turned down. With threshold 0.694 and normals at 0, 80 and 40 degrees in one plane, the
    // first pass rejects 80 (cosine 0.17) and takes 40 (0.77); the second takes 80 through 40.
    for (bool added = true; added;) {
      added = false;
      size_t kept = 0;  // the vertices not taken this pass stay in order at the front
      for (size_t i = 0; i < rest.size(); ++i) {
        const vec3 n = get_vec3(vertices + size_t(rest[i]) * stride + vertex_static_at::normal);
        bool close = false;
        for (int32_t c : cluster)
          if (vec3_dot_f32(n, get_vec3(vertices + size_t(c) * stride + vertex_static_at::normal)) > threshold) {
            close = true;
            break;
          }
        if (close) {
          cluster.push_back(rest[i]);
          added = true;
        } else {
          rest[kept++] = rest[i];
        }
      }
      rest.resize(kept);
    }
    // Averages are written only once the cluster is closed, so the comparisons within a run see
    // the original face normals. A lone vertex keeps its own.
    if (cluster.size() > 1) average_cluster(vertices, stride, cluster);
    run.swap(rest);
  }
}

// The vertices of one group chained by identical position bytes: a table
// of chain heads by the bytes' hash, and per vertex the next vertex of its
// chain, in vertex order.
class position_chains {
 public:
  // tail_ takes its size from next_, which works because next_ is declared before it; members are
  // initialised in declaration order.
  position_chains(const uint8_t* vertices, uint32_t stride, int32_t first, int32_t end)
      : vertices_(vertices), stride_(stride), first_(first), next_(size_t(end - first), -1), tail_(next_.size(), -1) {
    // A power of two lets a mask pick the slot, and at least half the slots stay empty, so probing
    // comes to an end: 9 vertices need 18 slots and get 32.
    size_t slots = 16;
    while (slots < 2 * next_.size()) slots *= 2;
    heads_.assign(slots, -1);
    for (int32_t v = first; v < end; ++v) add(v);
  }

  // The vertex after v at its position, or -1.
  int32_t next(int32_t v) const { return next_[size_t(v - first_)]; }
  // Whether v is the first vertex at its position.
  bool starts_chain(int32_t v) const { return tail_[size_t(v - first_)] >= 0; }

 private:
  const uint8_t* position(int32_t v) const { return vertices_ + size_t(v) * stride_ + vertex_static_at::position; }

  // Hashes the 12 position bytes, not the float values, so 0.0 and -0.0 count as different
  // positions. The last shift mixes high bits into the low ones, which alone pick the slot.
  static uint64_t hash(const uint8_t* p) {
    uint64_t h = 14695981039346656037ull;
    for (int k = 0; k < 12; ++k) h = (h ^ p[k]) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  // Linear probing over chain heads: an empty slot makes v the head of a new chain, a head with
  // other bytes sends the search one slot on, and equal bytes append v behind the chain's last
  // vertex.
  void add(int32_t v) {
    const size_t mask = heads_.size() - 1;
    for (size_t slot = size_t(hash(position(v))) & mask;; slot = (slot + 1) & mask) {
      const int32_t head = heads_[slot];
      if (head < 0) {
        heads_[slot] = v;
        tail_[size_t(v - first_)] = v;
        return;
      }
      if (std::memcmp(position(head), position(v), 12) != 0) continue;
      int32_t& last = tail_[size_t(head - first_)];
      next_[size_t(last - first_)] = v;
      last = v;
      return;
    }
  }

  const uint8_t* vertices_;
  uint32_t stride_;
  int32_t first_;
  std::vector<int32_t> heads_;
  std::vector<int32_t> next_;
  std::vector<int32_t> tail_;  // for a chain's first vertex: its last vertex; -1 for the others
};

}  // namespace

// Solves for the direction in which u grows along the surface. The layout is recognised by the
// stride alone. The normals must already be stored, as the fallback is made from them.
void triangle_tangent(uint8_t* first, uint32_t stride) {
  const uint32_t uv_at = stride == vertex_skinned_size ? vertex_skinned_at::uv : vertex_static_at::uv;
  vec3 p[3];
  float u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    const uint8_t* at = first + size_t(k) * stride;
    p[k] = get_vec3(at + vertex_static_at::position);
    u[k] = get_f32le(at + uv_at);
    v[k] = get_f32le(at + uv_at + 4);
  }
  vec3 e1, e2;
  vec3_sub(p[1], p[0], e1);
  vec3_sub(p[2], p[0], e2);
  const float du1 = u[1] - u[0], du2 = u[2] - u[0], dv1 = v[1] - v[0], dv2 = v[2] - v[0];
  const float r = 1.0f / (du1 * dv2 - du2 * dv1);
  vec3 t;
  // Texture corners on one line give a zero divisor, hence an infinite or undefined r. The tangent
  // is then the normal with its components rotated: (0, 0, 1) gives (0, 1, 0).
  if (!std::isfinite(r)) {
    const vec3 n = get_vec3(first + vertex_static_at::normal);
    t = {n.y, n.z, n.x};
  } else {
    vec3 a, b;
    vec3_scale(e1, dv2, a);
    vec3_scale(e2, dv1, b);
    vec3_sub(a, b, t);
    vec3_scale(t, r, t);
  }
  vec3_normalize(t);
  for (int k = 0; k < 3; ++k) put_vec3(first + size_t(k) * stride + vertex_static_at::tangent, t);
}

// Each position's vertices are clustered on their own, so the positions
// may be taken in any order; within one position the vertex order is kept.
void smooth_group_normals(uint8_t* vertices, uint32_t stride, int32_t first, int32_t end, float threshold) {
  if (end - first < 2) return;
  // Built once and valid throughout, because smoothing changes normals and tangents but not
  // positions.
  const position_chains chains(vertices, stride, first, end);
  cluster_scratch scratch;
  for (int32_t v = first; v < end; ++v) {
    if (!chains.starts_chain(v) || chains.next(v) < 0) continue;
    scratch.pending.clear();
    for (int32_t w = v; w >= 0; w = chains.next(w)) scratch.pending.push_back(w);
    smooth_run(vertices, stride, scratch, threshold);
  }
}

namespace {

// The seam tables shared with the built-in bodies: {position, normal}
// pairs. Their values belong to the body resources, which do not carry
// them yet; with empty tables no vertex changes.
struct seam_entry {
  float position[3];
  float normal[3];
};
constexpr std::span<const seam_entry> seam_tables[3] = {};

bool in_seam_band(float y) { return (y > 140.0f && y < 152.0f) || (y > 1623.0f && y < 1714.0f); }

}  // namespace

// Compares positions by exact float equality and steps by the skinned size, so it must not be
// given static vertices.
void apply_seam_normals(uint8_t* vertices, int32_t first, int32_t end) {
  for (int32_t v = first; v < end; ++v) {
    uint8_t* at = vertices + size_t(v) * vertex_skinned_size;
    const vec3 p = get_vec3(at + vertex_static_at::position);
    if (!in_seam_band(p.y)) continue;
    for (std::span<const seam_entry> table : seam_tables)
      for (const seam_entry& e : table)
        if (e.position[0] == p.x && e.position[1] == p.y && e.position[2] == p.z)
          put_vec3(at + vertex_static_at::normal, {e.normal[0], e.normal[1], e.normal[2]});
  }
}

// The output is reset first and filled as the build goes, so after false it may be incomplete.
bool build_mesh(const uint8_t* blob, uint32_t length, built_mesh& mesh) {
  mesh = built_mesh{};
  blob_sections s;
  s.blob = blob;
  if (!mesh_blob_layout(blob, length, s.layout) || s.layout.end() > length) return false;
  const mesh_blob_header& h = s.layout.header;
  const mesh_blob_extension& e = s.layout.extension;
  read_sections(blob, s);
  mesh.skinned = mesh_skin_total(h, e) > 0 ? 1 : 0;
  if (mesh.skinned && mesh_skin_total(h, e) < s.points.size()) return false;
  // Vertices for the most triangles possible: a polygon yields corners + 2 x contours - 4, so a
  // plain square gives 4 + 2 - 4 = 2 triangles, 6 vertices. Signed, because inconsistent counts
  // can make it negative.
  const int64_t room = 3 * (int64_t(mesh_corner_total(h, e)) + 2 * int64_t(h.contour_count) - 4 * int64_t(h.polygon_count));
  if (room < 0 || uint64_t(room) >= (mesh.skinned ? skinned_vertex_limit : static_vertex_limit)) return false;
  const uint32_t stride = mesh.skinned ? vertex_skinned_size : vertex_static_size;
  std::vector<uint8_t>& vertices = mesh.skinned ? mesh.skinned_vertices : mesh.static_vertices;
  // Sized to its full length here, since build_state keeps a pointer into it. Fewer triangles may
  // be written; vertex_count then marks the used part.
  vertices.assign(size_t(room) * stride, 0);
  build_state b(s, mesh, vertices.data(), stride, uint64_t(room));
  b.xy.resize(s.points.size());
  b.point_uv.resize(s.points.size());
  if (!build_groups(b)) return false;
  // Needs the groups to exist. Where a group appears in several sections, the last one applied
  // wins: 71 over 43 over 10.
  if (!apply_surfaces(s, section_surfaces10, mesh_surface10_size, apply_surface10, mesh.groups)) return false;
  if (!apply_surfaces(s, section_surfaces43, mesh_surface43_size, apply_surface43, mesh.groups)) return false;
  if (!apply_surfaces(s, section_surfaces71, mesh_surface71_size, apply_surface71, mesh.groups)) return false;
  if (!build_joints(s, mesh)) return false;
  mesh.vertex_count = b.next_vertex;
  mesh.header_byte_48 = blob[mesh_header::female];
  return true;
}

}  // namespace tavrin
