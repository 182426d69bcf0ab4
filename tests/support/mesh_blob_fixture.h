// tests/support/mesh_blob_fixture.h: builds valid mesh containers for tests.
//
// Describe the groups (texture keys, flags, polygons) and the builder
// writes every count, section and record. By default it writes what the
// mesh editor writes: version 1, 21-byte group records, u32 point numbers,
// 12-byte points counted in the extension. short_forms (and version 0,
// which has no other forms) writes 19-byte group records, u16 point
// numbers and 6-byte points (12-byte points counted in the header when
// skinned). Groups with non-zero flags go to list 1, ahead of the others,
// keeping their order; the texture list follows that order.
//
//   auto blob = mesh_blob_naming_textures({key_a, key_b});
//   mesh_blob_fixture f; f.groups = {triangle_group(1000, 1)}; f.build();
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/mesh_blob_layout.h"

namespace tavrin {

using mesh_texture_key = std::array<uint8_t, mesh_texture_key_size>;

// A key whose 16 bytes are all `fill` (0 gives the empty key).
inline mesh_texture_key filled_texture_key(uint8_t fill) {
  mesh_texture_key key;
  key.fill(fill);
  return key;
}

struct fixture_polygon {
  std::vector<std::vector<uint32_t>> contours;  // point numbers; the first is the outline
  bool textured = false;                        // carries one texture pair per corner
};

struct fixture_group {
  mesh_texture_key key{};
  uint8_t flags = 0;  // non-zero: list 1
  std::vector<fixture_polygon> polygons;
  mesh_texture_key normal_key{};                // slot 1
  std::array<mesh_texture_key, 4> slot_keys{};  // slots 2..5
};

inline fixture_polygon fixture_triangle(uint32_t a = 0, uint32_t b = 1, uint32_t c = 2) {
  return fixture_polygon{{{a, b, c}}, false};
}

// A group of `count` triangles over points 0, 1 and 2.
inline fixture_group triangle_group(uint32_t count, uint8_t flags = 0, mesh_texture_key key = {}) {
  fixture_group g;
  g.key = key;
  g.flags = flags;
  g.polygons.assign(count, fixture_triangle());
  return g;
}

struct mesh_blob_fixture {
  uint8_t version = mesh_blob_version_1;
  bool short_forms = false;
  uint32_t radius = 0;
  uint32_t weight = 0;
  uint32_t points = 3;
  // Per point: millimetres in the 6-byte form, point units in the 12-byte
  // form; points past its end are zero.
  std::vector<std::array<int32_t, 3>> coordinates;
  bool skinned = false;  // one skin record (weight 1.0 on bone 0) per point
  std::vector<fixture_group> groups;
  std::vector<uint16_t> surface10_groups, surface43_groups, surface71_groups;
  uint8_t joints = 0;
  uint32_t seams = 0, uv_maps = 0, uv_pins = 0;

  std::vector<uint8_t> build() const;
};

namespace mesh_fixture_detail {

inline void append_u16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  put_u16le(b, v);
  out.insert(out.end(), b, b + 2);
}
inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  put_u32le(b, v);
  out.insert(out.end(), b, b + 4);
}
inline void append_f32(std::vector<uint8_t>& out, float v) {
  uint8_t b[4];
  put_f32le(b, v);
  out.insert(out.end(), b, b + 4);
}
inline void append_zeros(std::vector<uint8_t>& out, size_t n) { out.insert(out.end(), n, 0); }
inline void append_key(std::vector<uint8_t>& out, const mesh_texture_key& key) {
  out.insert(out.end(), key.begin(), key.end());
}
inline bool key_is_set(const mesh_texture_key& key) {
  for (uint8_t b : key)
    if (b) return true;
  return false;
}
inline void append_surfaces(std::vector<uint8_t>& out, const std::vector<uint16_t>& groups,
                            size_t record_size) {
  for (uint16_t g : groups) {
    append_u16(out, g);
    append_zeros(out, record_size - 2);
  }
}

}  // namespace mesh_fixture_detail

inline std::vector<uint8_t> mesh_blob_fixture::build() const {
  using namespace mesh_fixture_detail;
  const bool short_ = short_forms || version == mesh_blob_version_0;
  const bool header_points_12 = short_ && skinned;
  if (version == mesh_blob_version_0 &&
      (!surface43_groups.empty() || !surface71_groups.empty() || seams || uv_maps || uv_pins))
    throw std::logic_error("a version-0 mesh has no extension counts");

  std::vector<const fixture_group*> ordered;
  for (const auto& g : groups)
    if (g.flags) ordered.push_back(&g);
  const uint32_t list1 = uint32_t(ordered.size());
  for (const auto& g : groups)
    if (!g.flags) ordered.push_back(&g);
  const uint32_t list2 = uint32_t(ordered.size()) - list1;

  uint32_t polygons = 0, contours = 0, corners = 0, textured = 0, uv_pairs = 0;
  bool has_normal = false, has_textures = false;
  for (const fixture_group* g : ordered) {
    has_normal |= key_is_set(g->normal_key);
    for (const auto& k : g->slot_keys) has_textures |= key_is_set(k);
    for (const auto& p : g->polygons) {
      uint32_t n = 0;
      for (const auto& c : p.contours) n += uint32_t(c.size());
      ++polygons;
      contours += uint32_t(p.contours.size());
      corners += n;
      if (p.textured) ++textured, uv_pairs += n;
    }
  }

  std::vector<uint8_t> out(version == mesh_blob_version_0 ? mesh_header::size : mesh_blob_min_length_v1, 0);
  uint8_t* h = out.data();
  uint8_t* e = out.data() + mesh_header::size;
  h[mesh_header::version] = version;
  put_u32le(h + mesh_header::radius, radius);
  put_u32le(h + mesh_header::weight, weight);
  put_u32le(h + mesh_header::polygon_count, polygons);
  put_u32le(h + mesh_header::contour_count, contours);
  put_u32le(h + mesh_header::uv_polygon_count, textured);
  put_u32le(h + mesh_header::uv_count, uv_pairs);
  put_u32le(h + mesh_header::surface10_count, uint32_t(surface10_groups.size()));
  h[mesh_header::joint_count] = joints;
  h[mesh_header::has_group_normal] = has_normal;
  h[mesh_header::has_group_textures] = has_textures;
  if (short_) {
    put_u32le(h + mesh_header::short_groups_1, list1);
    put_u32le(h + mesh_header::short_groups_2, list2);
    put_u32le(h + mesh_header::short_corner_count, corners);
    if (header_points_12) {
      put_u16le(h + mesh_header::point_count, uint16_t(points));
      put_u16le(h + mesh_header::skin_count, uint16_t(points));
    } else {
      put_u16le(h + mesh_header::short_point_count, uint16_t(points));
    }
  }
  if (version != mesh_blob_version_0) {
    if (!short_) {
      put_u32le(e + mesh_extension::groups_1, list1);
      put_u32le(e + mesh_extension::groups_2, list2);
      put_u32le(e + mesh_extension::corner_count, corners);
      put_u32le(e + mesh_extension::point_count, points);
      if (skinned) put_u32le(e + mesh_extension::skin_count, points);
    }
    put_u32le(e + mesh_extension::seam_count, seams);
    put_u32le(e + mesh_extension::surface43_count, uint32_t(surface43_groups.size()));
    put_u32le(e + mesh_extension::surface71_count, uint32_t(surface71_groups.size()));
    put_u32le(e + mesh_extension::uv_map_count, uv_maps);
    put_u32le(e + mesh_extension::uv_pin_count, uv_pins);
  }

  for (const fixture_group* g : ordered) {  // section 0
    append_key(out, g->key);
    if (short_) append_u16(out, uint16_t(g->polygons.size()));
    else append_u32(out, uint32_t(g->polygons.size()));
    out.push_back(g->flags);
  }
  for (const fixture_group* g : ordered)  // section 1
    for (const auto& p : g->polygons) out.push_back(uint8_t(p.contours.size() - 1));
  for (const fixture_group* g : ordered)  // section 2
    for (const auto& p : g->polygons)
      for (const auto& c : p.contours) out.push_back(uint8_t(c.size()));
  for (const fixture_group* g : ordered)  // section 3
    for (const auto& p : g->polygons)
      for (const auto& c : p.contours)
        for (uint32_t n : c) short_ ? append_u16(out, uint16_t(n)) : append_u32(out, n);
  for (uint32_t i = 0; i < points; ++i) {  // sections 4 and 5
    const std::array<int32_t, 3> c = i < coordinates.size() ? coordinates[i] : std::array<int32_t, 3>{};
    for (int32_t v : c)
      if (short_ && !header_points_12) append_u16(out, uint16_t(int16_t(v)));
      else append_u32(out, uint32_t(v));
  }
  uint32_t polygon_number = 0;
  for (const fixture_group* g : ordered)  // section 6
    for (const auto& p : g->polygons) {
      if (p.textured) append_u32(out, polygon_number);
      ++polygon_number;
    }
  append_zeros(out, mesh_uv_pair_size * uv_pairs);  // section 7
  append_surfaces(out, surface10_groups, mesh_surface10_size);
  append_surfaces(out, surface43_groups, mesh_surface43_size);
  append_surfaces(out, surface71_groups, mesh_surface71_size);
  if (skinned)  // section 11
    for (uint32_t i = 0; i < points; ++i) {
      append_f32(out, 1.0f);
      append_zeros(out, mesh_skin::size - mesh_skin::weight_size);
    }
  append_zeros(out, mesh_joint_size * joints);
  if (has_normal)
    for (const fixture_group* g : ordered) {
      append_key(out, g->normal_key);
      append_zeros(out, mesh_group_normal::size - mesh_texture_key_size);
    }
  if (has_textures)
    for (const fixture_group* g : ordered)
      for (const auto& k : g->slot_keys) append_key(out, k);
  append_zeros(out, mesh_seam_size * seams + mesh_uv_map_size * uv_maps + mesh_uv_pin_size * uv_pins);
  return out;
}

// A mesh written as the editor writes it with one group per key, in this
// order (all in list 2), each group one triangle: the mesh that names
// these textures, a key named twice being named twice.
inline std::vector<uint8_t> mesh_blob_naming_textures(const std::vector<mesh_texture_key>& keys) {
  mesh_blob_fixture f;
  for (const auto& key : keys) f.groups.push_back(triangle_group(1, 0, key));
  return f.build();
}

}  // namespace tavrin
