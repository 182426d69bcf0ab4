// Loading a mesh container into the model. Everything is staged first and
// appended in the last step, so each refusal leaves the model unchanged;
// the staged arrays hand their chunks over as they go, so the container's
// points and polygons are never held twice.
#include "mesh/model/meshed_load.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/bytes.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/mesh_polygons.h"
#include "mesh/model/meshed_materials.h"

namespace tavrin {
namespace {

// What one container adds, numbered from 0 (before the model's counts).
struct staged_container {
  // Seams, and skins unless empty, run parallel to positions: index i is the same point in each
  // array, and commit appends them to the model's arrays on that footing.
  meshed_cow_array<meshed_position> positions;
  meshed_cow_array<meshed_skin> skins;  // empty: the container has no skin records
  meshed_cow_array<uint8_t> seams;
  std::vector<meshed_material> materials;     // one per group
  meshed_cow_array<meshed_polygon> polygons;  // material = group number
  std::vector<meshed_uv_map> uv_maps;         // material = group number
  std::vector<meshed_joint> joints;
  bool female = false;
};

// Fills one material per group with its keys and the parameters found in the group records.
// stage_surfaces adds the rest of the parameters later, and map_materials compares the finished
// result, so both must run before it.
void stage_materials(const uint8_t* blob, uint32_t length, const mesh_layout& l,
                     const std::vector<mesh_group_view>& groups, staged_container& out) {
  const std::vector<uint8_t> keys = mesh_blob_texture_list(blob, length);
  out.materials.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    meshed_material& mat = out.materials[g];
    // The key list is flat: the keys of group g start at g times the group size, and slot s lies s
    // key sizes further on.
    const uint8_t* entry = keys.data() + g * mesh_group_texture_keys_size;
    for (int s = 0; s < meshed_texture_slots; ++s)
      std::memcpy(mat.texture_keys[size_t(s)].data(), entry + size_t(s) * mesh_texture_key_size,
                  mesh_texture_key_size);
    mat.params.group_flags = groups[g].flags;
    // Without this section normal_extra keeps its default, so that materials from such containers
    // still compare equal on it.
    if (l.header.has_group_normal)
      mat.params.normal_extra = get_u32le(blob + l.offsets[section_group_normals] +
                                          g * mesh_group_normal::size + mesh_group_normal::normal_extra);
  }
}

// Cuts the container's single run of polygons into groups by their counts: groups of 2 and 3
// polygons give the material numbers 0, 0, 1, 1, 1. Point numbers are moved past the model's
// points at once, but materials stay group numbers until commit, because it is not yet known which
// groups share an existing material.
void stage_polygons(const uint8_t* blob, const mesh_layout& l, const std::vector<mesh_group_view>& groups,
                    uint32_t first_point, staged_container& out) {
  mesh_polygon_reader reader(blob, l);
  mesh_polygon_view view;
  std::vector<uint32_t> numbers;
  // The count is tested before the reader advances; the other way round, the end of each group
  // would swallow the first polygon of the next.
  for (size_t g = 0; g < groups.size(); ++g)
    for (uint32_t k = 0; k < groups[g].polygon_count && reader.next(view); ++k) {
      meshed_polygon p;
      p.contour_sizes = meshed_list<uint8_t>(view.contour_sizes.data(), view.contour_sizes.size());
      numbers.assign(view.point_numbers.begin(), view.point_numbers.end());
      // With 100 points already in the model, the container's point 0 becomes 100.
      for (uint32_t& n : numbers) n += first_point;
      p.point_numbers = meshed_list<uint32_t>(numbers.data(), numbers.size());
      p.material = uint16_t(g);
      out.polygons.push_back(std::move(p));
    }
}

// The offset on one axis, kept so that the new points stay inside the limits.
int64_t placed_offset(int64_t offset, int64_t lowest, int64_t highest) {
  const int64_t limit = meshed_coordinate_limit;
  if (offset > 0) return std::min(offset, limit - highest);
  return std::max(offset, -(lowest + limit));
}

// Clamps instead of letting the narrowing wrap, which would throw a far point to the opposite
// side.
int32_t to_int32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Stages the positions, then moves them all by one shift, so the shape of the mesh is kept. A
// container with skin records ignores the offset and stays where its own coordinates put it.
void stage_points(const uint8_t* blob, const mesh_layout& l, meshed_position offset, staged_container& out) {
  {
    // The inner block frees the decoded points before the second pass.
    const std::vector<mesh_point> points = mesh_blob_points(blob, l);
    for (const mesh_point& p : points) out.positions.push_back({p.x, p.y, p.z});
  }
  // The empty case has to leave here: low and high would keep their starting extremes, and the
  // subtraction in placed_offset would overflow.
  if (mesh_skin_total(l.header, l.extension) > 0 || out.positions.empty()) return;
  // The extent is measured in 64 bits, as are the shift and the sums below, so nothing overflows
  // before to_int32.
  int64_t low[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, high[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
  for (const meshed_position& p : out.positions) {
    const int64_t c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], c[a]), high[a] = std::max(high[a], c[a]);
  }
  // Each axis is limited by itself, so a point set that hits the limit on x still gets its full
  // offset on y and z.
  const int64_t shift[3] = {placed_offset(offset.x, low[0], high[0]), placed_offset(offset.y, low[1], high[1]),
                            placed_offset(offset.z, low[2], high[2])};
  for (size_t i = 0; i < out.positions.size(); ++i) {
    meshed_position& p = out.positions[i];
    p = {to_int32(p.x + shift[0]), to_int32(p.y + shift[1]), to_int32(p.z + shift[2])};
  }
}

// Gives UVs to the polygons listed in the section; the others keep none. It needs stage_polygons
// first, because the number of pairs to read is the polygon's corner count.
void stage_corner_data(const uint8_t* blob, const mesh_layout& l, staged_container& out) {
  const uint8_t* entries = blob + l.offsets[section_uv_polygons];
  // The pairs have no index of their own and are read in one pass across all entries: if the first
  // listed polygon has 4 corners, the second one starts at pair 4. Skipping an entry without
  // moving this pointer would shift every later UV.
  const uint8_t* pairs = blob + l.offsets[section_uv_pairs];
  std::vector<meshed_uv> uvs;
  for (uint32_t t = 0; t < l.header.uv_polygon_count; ++t) {
    meshed_polygon& p = out.polygons[get_u32le(entries + mesh_uv_polygon_size * t)];
    uvs.resize(p.point_numbers->size());
    for (meshed_uv& uv : uvs) {
      uv = {get_f32le(pairs), get_f32le(pairs + 4)};
      pairs += mesh_uv_pair_size;
    }
    p.corner_data = make_meshed_list(uvs);
  }
}

// Maps 0 to 0.0, 51 to 0.2 and 255 to 1.0.
float byte_fraction(uint8_t b) { return float(b) / 255.0f; }

// The smallest record packs its finish into one byte: bits 0 to 2 are the type, bits 3 and 4 the
// level, bits 6 and 7 the flags. For example 0x91 gives type 1, level 2 and flags 0x80, hence
// smoothness 0.6 and metallic 0.5. Type 0 sets both to 0 whatever the level.
void apply_surface10(const uint8_t* r, meshed_material_params& p) {
  for (int k = 0; k < 4; ++k) p.colour[k] = byte_fraction(r[mesh_surface10::colour + size_t(k)]);
  for (int k = 0; k < 3; ++k) p.emissive[k] = byte_fraction(r[mesh_surface10::emissive + size_t(k)]);
  const uint8_t level_byte = r[mesh_surface10::level];
  const uint8_t type = level_byte & 7, level = (level_byte >> 3) & 3;
  static constexpr float smoothness[4] = {0.1f, 0.4f, 0.6f, 0.9f};
  static constexpr float metallic[4] = {0.0f, 0.0f, 0.5f, 1.0f};
  p.smoothness = type == 0 ? 0.0f : smoothness[level];
  p.metallic = type == 0 ? 0.0f : metallic[level];
  p.surface_flags = level_byte & 0xC0;
  // This record has no such fields; writing 0 keeps values of an earlier record for the same group
  // from showing through.
  p.extra_i8 = 0;
  p.extra_u32 = 0;
}

void read_floats(const uint8_t* at, float* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = get_f32le(at + 4 * size_t(k));
}

// Carries smoothness and metallic as floats, so no level table is needed. Only the top two bits of
// the flag byte are kept, the same two as in apply_surface10.
void apply_surface43(const uint8_t* r, meshed_material_params& p) {
  read_floats(r + mesh_surface43::colour, p.colour, 4);
  read_floats(r + mesh_surface43::emissive, p.emissive, 3);
  p.surface_flags = r[mesh_surface43::flags] & 0xC0;
  p.metallic = get_f32le(r + mesh_surface43::metallic);
  p.smoothness = get_f32le(r + mesh_surface43::smoothness);
  p.extra_u32 = get_u32le(r + mesh_surface43::extra_u32);
  p.extra_i8 = 0;
}

// The fullest of the three records: the flags are a whole 32-bit value and are not masked, and
// extra_i8 is signed, so the byte 0xFF becomes -1.
void apply_surface71(const uint8_t* r, meshed_material_params& p) {
  read_floats(r + mesh_surface71::colour, p.colour, 4);
  read_floats(r + mesh_surface71::emissive, p.emissive, 3);
  p.extra_i8 = int8_t(r[mesh_surface71::extra_i8]);
  p.surface_flags = get_u32le(r + mesh_surface71::surface_flags);
  p.metallic = get_f32le(r + mesh_surface71::metallic);
  p.smoothness = get_f32le(r + mesh_surface71::smoothness);
  p.extra_u32 = get_u32le(r + mesh_surface71::extra_u32);
}

// Applies the three record kinds over the staged materials. The order matters: when a group has
// records of several kinds, the last one applied wins, so 71 overrides 43 and 43 overrides 10. The
// group flags and normal_extra set by stage_materials are not touched.
void stage_surfaces(const uint8_t* blob, const mesh_layout& l, staged_container& out) {
  struct run {
    int section;
    uint64_t count;
    size_t size;
    void (*apply)(const uint8_t*, meshed_material_params&);
  };
  const run runs[] = {{section_surfaces10, l.header.surface10_count, mesh_surface10_size, apply_surface10},
                      {section_surfaces43, l.extension.surface43_count, mesh_surface43_size, apply_surface43},
                      {section_surfaces71, l.extension.surface71_count, mesh_surface71_size, apply_surface71}};
  for (const run& r : runs)
    for (uint64_t i = 0; i < r.count; ++i) {
      const uint8_t* record = blob + l.offsets[r.section] + r.size * i;
      // The group number sits at the same place in all three kinds of record, so it can be read
      // before the kind-specific function runs.
      r.apply(record, out.materials[get_u16le(record + mesh_surface_group)].params);
    }
}

// Weights and bones are stored as two separate runs, so pair k is put together from both.
meshed_skin read_skin(const uint8_t* r) {
  meshed_skin s;
  for (size_t k = 0; k < mesh_skin::pairs; ++k) {
    s.weights[k] = get_f32le(r + mesh_skin::weights + mesh_skin::weight_size * k);
    s.bones[k] = r[mesh_skin::bones + k];
  }
  return s;
}

// A container has either no skin records or exactly one per point. Any other count is refused,
// since the skins could not run parallel to the positions. Leaving out.skins empty is how commit
// learns that the container is unskinned.
bool stage_skins(const uint8_t* blob, const mesh_layout& l, staged_container& out) {
  const uint64_t count = mesh_skin_total(l.header, l.extension);
  if (count == 0) return true;
  if (count != out.positions.size()) return false;
  for (uint64_t i = 0; i < count; ++i) out.skins.push_back(read_skin(blob + l.offsets[section_skins] + mesh_skin::size * i));
  return true;
}

// Turns a list of point numbers into one byte per point: with 5 points, the list 1, 3 becomes 0,
// 1, 0, 1, 0. A repeated number does no harm, while one past the last point refuses the container.
// The positions must be staged already.
bool stage_seams(const uint8_t* blob, const mesh_layout& l, staged_container& out) {
  out.seams.resize(out.positions.size(), 0);
  for (uint32_t i = 0; i < l.extension.seam_count; ++i) {
    const uint32_t p = get_u32le(blob + l.offsets[section_seams] + mesh_seam_size * i);
    if (p >= out.positions.size()) return false;
    out.seams[p] = 1;
  }
  return true;
}

// Reads the UV maps and hands each its share of the common pin run. Anchor and pin points are
// moved past the model's points here; the material stays a group number until commit.
bool stage_uv_maps(const uint8_t* blob, const mesh_layout& l, uint32_t first_point, size_t groups,
                   staged_container& out) {
  const uint32_t count = l.extension.uv_map_count;
  if (count > meshed_max_uv_maps) return false;
  // Without a group, groups - 1 below would wrap and the clamp would let through a number that has
  // no entry in group_material.
  if (count > 0 && groups == 0) return false;
  const uint8_t* pins = blob + l.offsets[section_uv_pins];
  uint64_t pins_left = l.extension.uv_pin_count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = blob + l.offsets[section_uv_maps] + mesh_uv_map_size * i;
    meshed_uv_map map;
    std::memcpy(map.params.data(), r + mesh_uv_map::params, mesh_uv_map::params_size);
    map.anchor = get_u32le(r + mesh_uv_map::anchor) + first_point;
    // A group number past the end is pulled back to the last group: with 3 groups, 9 becomes 2.
    map.material = std::min<uint32_t>(get_u16le(r + mesh_uv_map::group), uint32_t(groups - 1));
    const int16_t pin_count = get_i16le(r + mesh_uv_map::pin_count);
    // The count is signed; zero or less means that the map has no pins and takes nothing from the
    // run.
    if (pin_count > 0) {
      if (uint64_t(pin_count) > pins_left) return false;
      std::vector<meshed_uv_pin> list(static_cast<size_t>(pin_count));
      bool inside = true;
      for (meshed_uv_pin& pin : list) {
        const uint32_t point = get_u32le(pins + mesh_uv_pin::point);
        // Tested on the container's own number, before first_point is added.
        inside &= point < out.positions.size();
        pin = {point + first_point, get_f32le(pins + mesh_uv_pin::u), get_f32le(pins + mesh_uv_pin::v)};
        // The pointer moves on even after a bad pin, so that the next map starts at its own pins.
        pins += mesh_uv_pin_size;
      }
      pins_left -= uint64_t(pin_count);
      // One pin outside the container's points drops the whole pin list of this map, but the map
      // itself is kept and the load goes on.
      if (inside) map.pins = make_meshed_list(std::move(list));
    }
    out.uv_maps.push_back(std::move(map));
  }
  return true;
}

bool stage_joints(const uint8_t* blob, const mesh_layout& l, staged_container& out) {
  if (l.header.joint_count > meshed_max_joints) return false;
  for (uint32_t i = 0; i < l.header.joint_count; ++i) {
    const uint8_t* r = blob + l.offsets[section_joints] + mesh_joint_size * i;
    meshed_joint j;
    j.bone = r[mesh_joint::bone];
    // Read as signed, so the byte 0xFF becomes -1.
    j.parent = int8_t(r[mesh_joint::parent]);
    j.shown = r[mesh_joint::shown];
    j.zero = r[mesh_joint::zero];
    j.factor = get_f32le(r + mesh_joint::factor);
    read_floats(r + mesh_joint::position, j.position, 3);
    out.joints.push_back(j);
  }
  return true;
}

// Maps each staged material to an equal existing one or a new slot; loads
// the new ones' textures. -1 when a texture is missing.
int map_materials(meshed_model& m, const mesh_layout& l, staged_container& staged,
                  std::vector<uint16_t>& group_material, std::vector<meshed_material>& added) {
  // Read through const, so that comparing does not make the live image take its own copy of shared
  // chunks.
  const auto& existing = std::as_const(m.live.materials);
  for (meshed_material& mat : staged.materials) {
    size_t same = 0;
    while (same < existing.size() && !material_keys_and_params_equal(existing[same], mat)) ++same;
    if (same < existing.size()) {
      group_material.push_back(uint16_t(same));
      continue;
    }
    group_material.push_back(uint16_t(existing.size() + added.size()));
    // Key slots 0, 1 and 5 feed GPU textures 0, 1 and 2. The last two are loaded only when the
    // header says that the container has them.
    if (load_material_texture(m, mat.texture_keys[0], 0, mat.textures[0]) < 0) return -1;
    if (l.header.has_group_normal && load_material_texture(m, mat.texture_keys[1], 1, mat.textures[1]) < 0)
      return -1;
    if (l.header.has_group_textures && load_material_texture(m, mat.texture_keys[5], 2, mat.textures[2]) < 0)
      return -1;
    added.push_back(std::move(mat));
  }
  return 0;
}

// The only step that writes to the model. It runs after every check and texture load has passed,
// and has no refusal of its own.
void commit(meshed_model& m, staged_container& staged, const std::vector<uint16_t>& group_material,
            std::vector<meshed_material>& added) {
  meshed_model_image& image = m.live;
  const bool container_skinned = !staged.skins.empty();
  // The first skinned container gives the points already present the default skin. This must come
  // before the flag is set, which it tests, and before the append, or the fill would overwrite the
  // container's skins.
  if (!image.skinned && container_skinned) image.skins.fill(meshed_default_skin());
  image.skinned = image.skinned || container_skinned;
  image.positions.append(std::move(staged.positions));
  if (image.skinned && container_skinned)
    image.skins.append(std::move(staged.skins));
  else
    image.skins.resize(image.positions.size(), image.skinned ? meshed_default_skin() : meshed_skin{});
  image.seams.append(std::move(staged.seams));
  for (size_t i = 0; i < staged.polygons.size(); ++i) {
    meshed_polygon& p = staged.polygons[i];
    // Here the group number finally becomes a model material number.
    p.material = group_material[p.material];
  }
  image.polygons.append(std::move(staged.polygons));
  // UV maps are taken only by a model that has none; otherwise the container's maps are dropped.
  if (image.uv_maps.empty()) {
    for (meshed_uv_map& map : staged.uv_maps) {
      map.material = group_material[map.material];
      image.uv_maps.push_back(std::move(map));
    }
  }
  for (meshed_material& mat : added) image.materials.push_back(std::move(mat));
  // The larger joint set wins as a whole; sets are not merged, and on a tie the model keeps its
  // own.
  if (staged.joints.size() > image.joints.size()) {
    image.joints = staged.joints;
    image.custom_joints = 1;
  }
  if (staged.female) image.female = 1;
}

}  // namespace

// The reset comes first, so a refused container leaves an empty model, not the earlier one.
int32_t meshed_open_blob(meshed_model& m, const uint8_t* blob, uint32_t length) {
  meshed_reset(m);
  return meshed_load_blob(m, blob, length, meshed_position{});
}

int32_t meshed_load_blob(meshed_model& m, const uint8_t* blob, uint32_t length, meshed_position offset) {
  mesh_layout l;
  if (!blob || !mesh_blob_check(blob, length) || !mesh_blob_layout(blob, length, l)) return -1;
  const std::vector<mesh_group_view> groups = mesh_blob_groups(blob, l);
  // The points come from the short section when it has any, else from the twelve-byte ones; the
  // two counts are not added.
  const uint64_t points = l.header.short_point_count > 0 ? l.header.short_point_count
                                                         : mesh_twelve_byte_point_total(l.header, l.extension);
  const meshed_model_image& image = std::as_const(m.live);
  // Summed in 64 bits, so large counts cannot wrap past the limit. Every group counts as a new
  // material here, although map_materials may later share some: a model close to the limit can
  // refuse a container whose materials would all have been shared.
  if (image.point_count() + points > meshed_max_points ||
      uint64_t(image.polygon_count()) + l.header.polygon_count > meshed_max_polygons ||
      image.material_count() + groups.size() > meshed_max_materials)
    return -1;

  staged_container staged;
  // Taken before anything is appended; it is the number the container's point 0 will have.
  const uint32_t first_point = image.point_count();
  // Order matters: corner data needs the polygons, surfaces need the materials, and skins, seams
  // and UV maps are checked against the staged positions.
  stage_materials(blob, length, l, groups, staged);
  stage_polygons(blob, l, groups, first_point, staged);
  stage_points(blob, l, offset, staged);
  stage_corner_data(blob, l, staged);
  stage_surfaces(blob, l, staged);
  if (!stage_skins(blob, l, staged) || !stage_seams(blob, l, staged) ||
      !stage_uv_maps(blob, l, first_point, groups.size(), staged) || !stage_joints(blob, l, staged))
    return -1;
  staged.female = blob[mesh_header::female] != 0;

  std::vector<uint16_t> group_material;
  std::vector<meshed_material> added;
  if (map_materials(m, l, staged, group_material, added) < 0) return -1;  // added textures drop here
  commit(m, staged, group_material, added);
  return 0;
}

}  // namespace tavrin
