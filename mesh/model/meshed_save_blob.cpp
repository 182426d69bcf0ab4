// Writing the tidied model as a version-1 mesh container, section by section.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/model/meshed_save.h"

namespace tavrin {
namespace {

bool key_is_set(const meshed_texture_key& key) {
  for (uint8_t b : key)
    if (b) return true;
  return false;
}

// Compares bit patterns instead of values: -0.0 differs from 0.0, and a NaN equals another with
// the same bits. An emissive value of -0.0 therefore makes material_params_are_default return
// false.
bool float_is(float value, float expected) { return std::memcmp(&value, &expected, sizeof value) == 0; }

// The counts that size the container.
struct save_counts {
  uint64_t materials = 0, polygons = 0, contours = 0, corners = 0, points = 0;
  uint64_t uv_polygons = 0, uv_pairs = 0, surfaces = 0, skins = 0, joints = 0, seams = 0;
  uint64_t uv_maps = 0, pins = 0;
  bool group_normal = false, group_textures = false;

  // Adds up in 64 bits, so an oversized model gives a large total that meshed_save_blob can refuse
  // instead of a wrapped small one. The sum has to match what write_sections emits byte for byte,
  // because the buffer is allocated from it and blob_writer checks no bounds.
  uint64_t length() const {
    return mesh_blob_min_length_v1 + mesh_group::size * materials + polygons + contours +
           mesh_point_number_size * corners + mesh_point_size * points + mesh_uv_polygon_size * uv_polygons +
           mesh_uv_pair_size * uv_pairs + mesh_surface71_size * surfaces + mesh_skin::size * skins +
           mesh_joint_size * joints + (group_normal ? mesh_group_normal::size * materials : 0) +
           (group_textures ? mesh_group_textures::size * materials : 0) + mesh_seam_size * seams +
           mesh_uv_map_size * uv_maps + mesh_uv_pin_size * pins;
  }
};

// Each condition here has its twin in write_sections: a list counted under one test must be
// written under the same test. Change both together, or later sections shift and the writer can
// run past the buffer.
save_counts count_model(const meshed_model_image& image) {
  save_counts c;
  c.materials = image.material_count();
  c.polygons = image.polygon_count();
  c.points = image.point_count();
  for (const meshed_polygon& p : image.polygons) {
    c.contours += p.contour_sizes->size();
    c.corners += p.point_numbers->size();
    if (p.corner_data) c.uv_polygons += 1, c.uv_pairs += p.corner_data->size();
  }
  for (const meshed_material& mat : image.materials) {
    c.surfaces += !material_params_are_default(mat.params);
    // One material with this key is enough to turn the section on; it then holds a record for all
    // materials, which is why length() multiplies by the material count.
    c.group_normal |= key_is_set(mat.texture_keys[1]);
    c.group_textures |= key_is_set(mat.texture_keys[5]);
  }
  c.skins = image.skinned ? c.points : 0;
  c.joints = image.skinned && image.custom_joints ? image.joints.size() : 0;
  for (uint8_t s : image.seams) c.seams += s != 0;
  c.uv_maps = image.uv_maps.size();
  for (const meshed_uv_map& map : image.uv_maps) c.pins += map.pins ? map.pins->size() : 0;
  return c;
}

// Writes forward through the container.
class blob_writer {
 public:
  // Keeps a raw pointer into the vector's storage, so the vector must already have its final
  // length and must not be resized while the writer is in use.
  explicit blob_writer(std::vector<uint8_t>& out) : at_(out.data()) {}
  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) { put_u16le(at_, v), at_ += 2; }
  void u32(uint32_t v) { put_u32le(at_, v), at_ += 4; }
  void i32(int32_t v) { put_i32le(at_, v), at_ += 4; }
  void f32(float v) { put_f32le(at_, v), at_ += 4; }
  void bytes(const void* p, size_t n) { std::memcpy(at_, p, n), at_ += n; }
  void zeros(size_t n) { at_ += n; }  // the buffer starts zero-filled

 private:
  uint8_t* at_;
};

// What clamping changed, one trace line per kind and save.
struct clamp_notes {
  uint32_t coordinates = 0, weights = 0, bones = 0;
};

// Counts a coordinate as clamped only when its value changes: 3,300,000 becomes 3,276,800 and is
// noted, while exactly 3,276,800 passes unnoted.
int32_t clamp_coordinate(int32_t v, clamp_notes& notes) {
  const int32_t c = std::clamp(v, -meshed_coordinate_limit, meshed_coordinate_limit);
  notes.coordinates += c != v;
  return c;
}

// Works on a copy, so the model keeps its own bones and weights and only the container gets the
// corrected ones.
meshed_skin clamp_skin(meshed_skin s, clamp_notes& notes) {
  for (size_t k = 0; k < 4; ++k) {
    if (s.bones[k] > mesh_skin::last_bone) {
      // Zeroing the weight together with the bone means the weight test below finds nothing to
      // change, so a dropped bone is noted once and not also as a clamped weight.
      s.bones[k] = 0, s.weights[k] = 0.0f;
      notes.bones += 1;
    }
    const float w = s.weights[k];
    // NaN needs its own case because std::clamp compares with <, which is false for NaN, and would
    // hand it back unchanged.
    const float c = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f);
    if (!float_is(c, w)) s.weights[k] = c, notes.weights += 1;
  }
  return s;
}

// Fills the fixed part directly by offset. The radius and weight fields stay 0 here;
// meshed_save_blob stores them after the sections are written.
void write_header(std::vector<uint8_t>& out, const save_counts& c, uint32_t list1, uint32_t list2,
                  uint8_t female) {
  uint8_t* h = out.data();
  uint8_t* e = h + mesh_header::size;
  h[mesh_header::version] = mesh_blob_version_1;
  put_u32le(h + mesh_header::polygon_count, uint32_t(c.polygons));
  put_u32le(h + mesh_header::contour_count, uint32_t(c.contours));
  put_u32le(h + mesh_header::uv_polygon_count, uint32_t(c.uv_polygons));
  put_u32le(h + mesh_header::uv_count, uint32_t(c.uv_pairs));
  h[mesh_header::joint_count] = uint8_t(c.joints);
  h[mesh_header::female] = female;
  h[mesh_header::has_group_normal] = c.group_normal;
  h[mesh_header::has_group_textures] = c.group_textures;
  put_u32le(e + mesh_extension::groups_1, list1);
  put_u32le(e + mesh_extension::groups_2, list2);
  put_u32le(e + mesh_extension::corner_count, uint32_t(c.corners));
  put_u32le(e + mesh_extension::point_count, uint32_t(c.points));
  put_u32le(e + mesh_extension::skin_count, uint32_t(c.skins));
  put_u32le(e + mesh_extension::seam_count, uint32_t(c.seams));
  put_u32le(e + mesh_extension::surface71_count, uint32_t(c.surfaces));
  put_u32le(e + mesh_extension::uv_map_count, uint32_t(c.uv_maps));
  put_u32le(e + mesh_extension::uv_pin_count, uint32_t(c.pins));
}

void write_sections(std::vector<uint8_t>& out, const meshed_model_image& image, const save_counts& c,
                    clamp_notes& notes) {
  blob_writer w(out);
  // Only moves the position past the fixed part, so what write_header stored there survives.
  w.zeros(mesh_blob_min_length_v1);
  std::vector<uint32_t> per_material(image.material_count(), 0);
  // No section stores a polygon's material; it follows from polygon order and these counts. With
  // counts 3 and 2, polygons 0 to 2 belong to material 0 and polygons 3 and 4 to material 1. This
  // is why meshed_prepare_save must have grouped the polygons first. A material number out of
  // range is left uncounted.
  for (const meshed_polygon& p : image.polygons)
    if (p.material < per_material.size()) per_material[p.material] += 1;
  for (size_t i = 0; i < image.materials.size(); ++i) {  // section 0
    w.bytes(image.materials[i].texture_keys[0].data(), mesh_texture_key_size);
    w.u32(per_material[i]);
    w.u8(image.materials[i].params.group_flags);
  }
  // Stores the number of contours beyond the outer one: a polygon without holes gives 0, one with
  // two holes gives 2. The contour sizes follow as section 2.
  for (const meshed_polygon& p : image.polygons) w.u8(uint8_t(p.contour_sizes->size() - 1));  // section 1
  for (const meshed_polygon& p : image.polygons) w.bytes(p.contour_sizes->data(), p.contour_sizes->size());
  for (const meshed_polygon& p : image.polygons)  // section 3
    for (uint32_t n : *p.point_numbers) w.u32(n);
  for (const meshed_position& p : image.positions) {  // section 5
    w.i32(clamp_coordinate(p.x, notes));
    w.i32(clamp_coordinate(p.y, notes));
    w.i32(clamp_coordinate(p.z, notes));
  }
  // Lists the numbers of the polygons that carry corner data. Section 7 then holds their pairs in
  // the same order, with no further marking of where one polygon ends.
  for (size_t i = 0; i < image.polygons.size(); ++i)  // section 6
    if (image.polygons[i].corner_data) w.u32(uint32_t(i));
  for (const meshed_polygon& p : image.polygons)  // section 7
    if (p.corner_data)
      for (const meshed_uv& uv : *p.corner_data) w.f32(uv.u), w.f32(uv.v);
  for (size_t i = 0; i < image.materials.size(); ++i) {  // section 10
    const meshed_material_params& p = image.materials[i].params;
    // Materials with default parameters get no record, so each record starts with its material
    // number.
    if (material_params_are_default(p)) continue;
    w.u16(uint16_t(i));
    for (float v : p.colour) w.f32(v);
    for (float v : p.emissive) w.f32(v);
    w.u8(uint8_t(p.extra_i8));
    w.u32(p.surface_flags);
    w.f32(p.metallic);
    w.f32(p.smoothness);
    w.u32(p.extra_u32);
    // Skips the reserved tail, which is still zero, so that the next record starts at its
    // full-size step.
    w.zeros(mesh_surface71_size - mesh_surface71::reserved);
  }
  if (c.skins)  // section 11
    for (const meshed_skin& skin : image.skins) {
      const meshed_skin s = clamp_skin(skin, notes);
      for (float v : s.weights) w.f32(v);
      w.bytes(s.bones, 4);
    }
  // Bounded by the count and not by image.joints.size(), since the count is 0 unless the model is
  // skinned and has custom joints.
  for (uint64_t j = 0; j < c.joints; ++j) {  // section 12
    const meshed_joint& joint = image.joints[j];
    w.u8(joint.bone);
    w.u8(uint8_t(joint.parent));
    w.u8(joint.shown);
    // A filler byte that makes the leading bytes four, so the floats start at offset 4 of the
    // record.
    w.u8(0);
    w.f32(joint.factor);
    for (float v : joint.position) w.f32(v);
  }
  if (c.group_normal)  // section 13
    for (const meshed_material& mat : image.materials) {
      w.bytes(mat.texture_keys[1].data(), mesh_texture_key_size);
      w.u32(mat.params.normal_extra);
    }
  if (c.group_textures)  // section 14
    for (const meshed_material& mat : image.materials)
      for (int s = 2; s <= 5; ++s) w.bytes(mat.texture_keys[size_t(s)].data(), mesh_texture_key_size);
  for (size_t i = 0; i < image.seams.size(); ++i)  // section 15
    if (image.seams[i]) w.u32(uint32_t(i));
  for (const meshed_uv_map& map : image.uv_maps) {  // section 16
    // The pins of all maps lie back to back in section 17, and these counts are what divides them:
    // counts 2 and 3 give the first two pins to map 0 and the next three to map 1.
    w.u16(uint16_t(map.pins ? map.pins->size() : 0));
    w.u16(uint16_t(map.material));
    w.bytes(map.params.data(), map.params.size());
    w.u32(map.anchor);
  }
  for (const meshed_uv_map& map : image.uv_maps)  // section 17
    if (map.pins)
      for (const meshed_uv_pin& pin : *map.pins) w.u32(pin.point), w.f32(pin.u), w.f32(pin.v);
}

void trace_clamps(const clamp_notes& notes) {
  if (notes.coordinates)
    write_trace("warning: mesh save: %u coordinates clamped to the mesh limits\n", notes.coordinates);
  if (notes.weights) write_trace("warning: mesh save: %u skin weights clamped to 0..1\n", notes.weights);
  if (notes.bones) write_trace("warning: mesh save: %u skin bones above 158 dropped\n", notes.bones);
}

// The squared distance in square millimetres that the radius compares.
float square_distance(const meshed_position& p) {
  const float x = float(p.x) * 0.01f, y = float(p.y) * 0.01f, z = float(p.z) * 0.01f;
  return x * x + y * y + z * z;
}

// Measures the clamped coordinates, so the stored radius fits the points in the container and not
// the wider ones in the model. The notes are thrown away because write_sections has already
// counted the same clamps.
uint32_t clamped_radius(const meshed_model_image& image) {
  clamp_notes ignored;
  float largest = 0.0f;
  for (const meshed_position& p : image.positions) {
    const meshed_position c{clamp_coordinate(p.x, ignored), clamp_coordinate(p.y, ignored),
                            clamp_coordinate(p.z, ignored)};
    largest = std::max(largest, square_distance(c));
  }
  return uint32_t(std::sqrt(largest));
}

}  // namespace

// Leaves out group_flags and normal_extra, which are saved in sections 0 and 13; only the values
// of the section 10 record decide whether that record is needed.
bool material_params_are_default(const meshed_material_params& p) {
  for (float v : p.colour)
    if (!float_is(v, 1.0f)) return false;
  for (float v : p.emissive)
    if (!float_is(v, 0.0f)) return false;
  return p.extra_i8 == 0 && p.surface_flags == 0 && p.metallic == 0.0f && p.smoothness == 0.0f &&
         p.extra_u32 == 0;
}

// Truncates to whole millimetres: a farthest point at (300, 400, 0) is 3 mm and 4 mm off, giving
// 5, and 5.9 would also give 5. No points give 0. Unlike clamped_radius, coordinates are taken as
// they are.
uint32_t points_radius(const meshed_position* positions, size_t count) {
  float largest = 0.0f;
  for (size_t i = 0; i < count; ++i) largest = std::max(largest, square_distance(positions[i]));
  return uint32_t(std::sqrt(largest));
}

// The tidying changes the live model even when the save is refused afterwards.
int32_t meshed_save_blob(meshed_model& m, std::vector<uint8_t>& out) {
  out.clear();
  uint32_t list1 = 0, list2 = 0;
  meshed_prepare_save(m, list1, list2);
  const meshed_model_image& image = m.live;
  const save_counts counts = count_model(image);
  // Tested before allocating; below this limit the length also fits the 32-bit type used for the
  // check.
  if (counts.length() >= meshed_blob_length_limit) {
    write_trace("error: mesh save: the container would take %u bytes or more\n", uint32_t(meshed_blob_length_limit));
    return -1;
  }
  // Zero filling is required, since blob_writer::zeros skips bytes without writing them.
  out.assign(counts.length(), 0);
  write_header(out, counts, list1, list2, image.female);
  clamp_notes notes;
  write_sections(out, image, counts, notes);
  trace_clamps(notes);
  put_u32le(out.data() + mesh_header::radius, clamped_radius(image));
  const auto length = uint32_t(out.size());
  if (!mesh_blob_check(out.data(), length)) {
    write_trace("error: mesh save: the model does not make a valid container\n");
    out.clear();
    return -1;
  }
  // Computed from the container's own bytes, so it has to wait until the sections are in place and
  // the check has passed.
  put_u32le(out.data() + mesh_header::weight, mesh_blob_weight(out.data(), length));
  return 0;
}

}  // namespace tavrin
