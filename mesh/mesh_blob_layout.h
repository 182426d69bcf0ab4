// mesh/mesh_blob_layout.h: the byte layout of the binary mesh container.
//
// A container is a 57-byte header, then (version 1 only) an 84-byte
// extension, then 18 sections in a fixed order, nothing after the last one.
// All values are little-endian and unaligned, records packed. A version-0
// container reads as if every extension field were 0.
//
// This file is the one place that names the container's bytes: header and
// extension field offsets, record sizes and fields, and the section order.
// Section offsets are computed in 64 bits, so no count, however large,
// wraps a section back inside a short blob.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin {

// Header field offsets (57 bytes).
namespace mesh_header {
inline constexpr size_t version = 0;              // u8: 0 or 1 (1 = extension follows)
inline constexpr size_t radius = 1;               // u32: whole millimetres to the farthest point
inline constexpr size_t weight = 5;               // u32
inline constexpr size_t short_groups_1 = 9;       // u32: 19-byte group records of list 1
inline constexpr size_t short_groups_2 = 13;      // u32: 19-byte group records of list 2
inline constexpr size_t polygon_count = 17;       // u32
inline constexpr size_t contour_count = 21;       // u32
inline constexpr size_t short_corner_count = 25;  // u32: u16 point numbers (non-zero selects that form)
inline constexpr size_t short_point_count = 29;   // u16: 6-byte points
inline constexpr size_t point_count = 31;         // u16: 12-byte points
inline constexpr size_t uv_polygon_count = 33;    // u32
inline constexpr size_t uv_count = 37;            // u32: texture-coordinate pairs
inline constexpr size_t surface10_count = 41;     // u32
inline constexpr size_t skin_count = 45;          // u16
inline constexpr size_t joint_count = 47;         // u8
inline constexpr size_t female = 48;              // u8
inline constexpr size_t has_group_normal = 49;    // u8
inline constexpr size_t has_group_textures = 50;  // u8
inline constexpr size_t reserved = 51;            // 6 bytes
inline constexpr size_t size = 57;
}  // namespace mesh_header

// Extension field offsets (84 bytes, version 1 only).
namespace mesh_extension {
inline constexpr size_t groups_1 = 0;          // u32: 21-byte group records of list 1
inline constexpr size_t groups_2 = 4;          // u32: 21-byte group records of list 2
inline constexpr size_t corner_count = 8;      // u32: u32 point numbers
inline constexpr size_t point_count = 12;      // u32: further 12-byte points
inline constexpr size_t skin_count = 16;       // u32: further skin records
inline constexpr size_t seam_count = 20;       // u32
inline constexpr size_t surface43_count = 24;  // u32
inline constexpr size_t surface71_count = 28;  // u32
inline constexpr size_t reserved = 32;         // 44 bytes
inline constexpr size_t uv_map_count = 76;     // u32
inline constexpr size_t uv_pin_count = 80;     // u32
inline constexpr size_t size = 84;
}  // namespace mesh_extension

inline constexpr uint8_t mesh_blob_version_0 = 0;
inline constexpr uint8_t mesh_blob_version_1 = 1;
inline constexpr size_t mesh_blob_min_length_v1 = mesh_header::size + mesh_extension::size;

// material_group records: texture key, polygon count, flags.
namespace mesh_group {
inline constexpr size_t texture_key = 0;  // 16 bytes
inline constexpr size_t polygon_count = 16;  // u16 (short form) or u32
inline constexpr size_t short_flags = 18;
inline constexpr size_t flags = 20;
inline constexpr size_t short_size = 19;
inline constexpr size_t size = 21;
}  // namespace mesh_group

// skin_weight records: four f32 weights, then four one-byte bone numbers.
namespace mesh_skin {
inline constexpr size_t weights = 0;
inline constexpr size_t weight_size = 4;  // f32
inline constexpr size_t bones = 16;
inline constexpr size_t pairs = 4;
inline constexpr size_t size = 20;
inline constexpr uint8_t last_bone = 158;
}  // namespace mesh_skin

// The 10-, 43- and 71-byte surface records begin with their group number.
inline constexpr size_t mesh_surface_group = 0;  // u16

// 10-byte surface record: bytes divided by 255, then the level byte.
namespace mesh_surface10 {
inline constexpr size_t colour = 2;    // u8 x4
inline constexpr size_t emissive = 6;  // u8 x3
inline constexpr size_t level = 9;     // u8: bits 6..7 flags, 3..4 level, 0..2 type
}  // namespace mesh_surface10

// 43-byte surface record.
namespace mesh_surface43 {
inline constexpr size_t colour = 2;      // f32 x4
inline constexpr size_t emissive = 18;   // f32 x3
inline constexpr size_t flags = 30;      // u8: bits 6..7 are the surface flags
inline constexpr size_t metallic = 31;   // f32
inline constexpr size_t smoothness = 35; // f32
inline constexpr size_t extra_u32 = 39;  // u32
}  // namespace mesh_surface43

// 71-byte surface record (what the editor writes).
namespace mesh_surface71 {
inline constexpr size_t colour = 2;          // f32 x4
inline constexpr size_t emissive = 18;       // f32 x3
inline constexpr size_t extra_i8 = 30;       // i8
inline constexpr size_t surface_flags = 31;  // u32
inline constexpr size_t metallic = 35;       // f32
inline constexpr size_t smoothness = 39;     // f32
inline constexpr size_t extra_u32 = 43;      // u32
inline constexpr size_t reserved = 47;       // 24 bytes, written 0
}  // namespace mesh_surface71

// Joint record.
namespace mesh_joint {
inline constexpr size_t bone = 0;      // u8
inline constexpr size_t parent = 1;    // i8, -1 for the root
inline constexpr size_t shown = 2;     // u8
inline constexpr size_t zero = 3;      // u8
inline constexpr size_t factor = 4;    // f32
inline constexpr size_t position = 8;  // f32 x3, millimetres
}  // namespace mesh_joint

// UV map record, then its pins in section 17.
namespace mesh_uv_map {
inline constexpr size_t pin_count = 0;  // u16 (read as i16)
inline constexpr size_t group = 2;      // u16
inline constexpr size_t params = 4;     // 12 bytes
inline constexpr size_t params_size = 12;
inline constexpr size_t anchor = 16;    // u32 point number
}  // namespace mesh_uv_map

namespace mesh_uv_pin {
inline constexpr size_t point = 0;  // u32
inline constexpr size_t u = 4;      // f32
inline constexpr size_t v = 8;      // f32
}  // namespace mesh_uv_pin

// Group normal record: the texture key of slot 1, then 4 further bytes.
namespace mesh_group_normal {
inline constexpr size_t texture_key = 0;
inline constexpr size_t normal_extra = 16;  // u32, carried unchanged
inline constexpr size_t size = 20;
}  // namespace mesh_group_normal

// Group texture record: the texture keys of slots 2..5.
namespace mesh_group_textures {
inline constexpr size_t texture_keys = 0;
inline constexpr size_t key_count = 4;
inline constexpr size_t size = 64;
}  // namespace mesh_group_textures

inline constexpr size_t mesh_texture_key_size = 16;

// Further record sizes.
inline constexpr size_t mesh_short_point_size = 6;  // i16 x, y, z in millimetres
inline constexpr size_t mesh_point_size = 12;       // i32 x, y, z in point units
inline constexpr size_t mesh_short_point_number_size = 2;
inline constexpr size_t mesh_point_number_size = 4;
inline constexpr size_t mesh_uv_polygon_size = 4;
inline constexpr size_t mesh_uv_pair_size = 8;
inline constexpr size_t mesh_surface10_size = 10;
inline constexpr size_t mesh_surface43_size = 43;
inline constexpr size_t mesh_surface71_size = 71;
inline constexpr size_t mesh_joint_size = 20;
inline constexpr size_t mesh_seam_size = 4;
inline constexpr size_t mesh_uv_map_size = 20;
inline constexpr size_t mesh_uv_pin_size = 12;

// Polygon shape limits: a polygon has 1..17 contours of 2..64 corners.
inline constexpr uint8_t mesh_max_extra_contours = 16;
inline constexpr uint8_t mesh_min_contour_corners = 2;
inline constexpr uint8_t mesh_max_contour_corners = 64;

// The sections in file order.
enum mesh_section : int {
  section_groups,          // group records: list 1 short, list 1, list 2 short, list 2
  section_contour_counts,  // one byte per polygon: contours - 1
  section_contour_sizes,   // one byte per contour: corners
  section_point_numbers,   // u16 x short_corner_count, then u32 x corner_count
  section_short_points,
  section_points,
  section_uv_polygons,
  section_uv_pairs,
  section_surfaces10,
  section_surfaces43,
  section_surfaces71,
  section_skins,
  section_joints,
  section_group_normals,
  section_group_textures,
  section_seams,
  section_uv_maps,
  section_uv_pins,
  mesh_section_count
};
static_assert(mesh_section_count == 18);

// The header and extension fields, decoded.
struct mesh_blob_header {
  uint8_t version = 0;
  uint32_t radius = 0;
  uint32_t weight = 0;
  uint32_t short_groups_1 = 0;
  uint32_t short_groups_2 = 0;
  uint32_t polygon_count = 0;
  uint32_t contour_count = 0;
  uint32_t short_corner_count = 0;
  uint16_t short_point_count = 0;
  uint16_t point_count = 0;
  uint32_t uv_polygon_count = 0;
  uint32_t uv_count = 0;
  uint32_t surface10_count = 0;
  uint16_t skin_count = 0;
  uint8_t joint_count = 0;
  uint8_t female = 0;
  uint8_t has_group_normal = 0;
  uint8_t has_group_textures = 0;
};

struct mesh_blob_extension {
  uint32_t groups_1 = 0;
  uint32_t groups_2 = 0;
  uint32_t corner_count = 0;
  uint32_t point_count = 0;
  uint32_t skin_count = 0;
  uint32_t seam_count = 0;
  uint32_t surface43_count = 0;
  uint32_t surface71_count = 0;
  uint32_t uv_map_count = 0;
  uint32_t uv_pin_count = 0;
};

// Header, extension and the 19 section offsets (offsets[k] is where
// section k starts, offsets[18] the end of the container).
struct mesh_layout {
  mesh_blob_header header;
  mesh_blob_extension extension;
  std::array<uint64_t, mesh_section_count + 1> offsets{};

  uint64_t section_size(int section) const { return offsets[section + 1] - offsets[section]; }
  uint64_t end() const { return offsets[mesh_section_count]; }
};

// Derived totals, in 64 bits so that no sum of counts wraps.
uint64_t mesh_group_total(const mesh_blob_header& h, const mesh_blob_extension& e);
uint64_t mesh_list1_group_total(const mesh_blob_header& h, const mesh_blob_extension& e);
uint64_t mesh_twelve_byte_point_total(const mesh_blob_header& h, const mesh_blob_extension& e);
uint64_t mesh_skin_total(const mesh_blob_header& h, const mesh_blob_extension& e);
uint64_t mesh_corner_total(const mesh_blob_header& h, const mesh_blob_extension& e);

// The size in bytes of each section, from the counts.
std::array<uint64_t, mesh_section_count> mesh_section_sizes(const mesh_blob_header& h,
                                                            const mesh_blob_extension& e);

// The group records in section order: list 1 in the 19-byte then the
// 21-byte form, then list 2 likewise. Polygons belong to the groups in
// this order.
struct mesh_group_run {
  uint64_t count;
  size_t record_size;  // mesh_group::short_size or mesh_group::size
  bool list1;
};
inline constexpr int mesh_group_run_count = 4;
std::array<mesh_group_run, mesh_group_run_count> mesh_group_runs(const mesh_blob_header& h,
                                                                 const mesh_blob_extension& e);
// The polygon count of one group record of the given size.
uint32_t mesh_group_polygon_count(const uint8_t* record, size_t record_size);

// Decodes the header and the extension (zero for version 0; any other
// version byte reads the extension). False when the blob is too short for
// them.
bool mesh_blob_read_header(const uint8_t* blob, uint32_t length, mesh_blob_header& header,
                           mesh_blob_extension& extension);

// mesh_blob_read_header, then the section offsets. It does not compare the
// end with the blob's length: mesh_blob_check does.
bool mesh_blob_layout(const uint8_t* blob, uint32_t length, mesh_layout& layout);

}  // namespace tavrin
