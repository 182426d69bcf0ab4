/*
 * Writes the loaded mesh parts of an export job as one COLLADA document, streamed in document
 * order: asset data and images, effects and materials, geometries, then the scene that places
 * them. The header must come first, then the geometries of each part, then the scene, because each
 * stage closes or refers to what came before. Effects, materials and mesh groups are tied together
 * by number alone, so every pass has to visit the same parts and groups in the same order.
 * collada_counters carries the running numbers from part to part and hands the scene the materials
 * of each geometry. Within a geometry the groups are read twice, first to number the distinct
 * values and then to write the indices.
 */
#include "meshio/collada_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/trace.h"
#include "geometry/math3d.h"
#include "meshio/export_corner.h"
#include "meshio/export_map.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_textures.h"
#include "meshio/obj_numbers.h"
#include "mesh/mesh_blob.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr size_t collada_flush_threshold = 1 << 16;

bool key_is_zero(const std::array<uint8_t, 16>& key) {
  for (uint8_t b : key)
    if (b) return false;
  return true;
}

// Callers test after appending, so the buffer may exceed the threshold by one piece. Whatever
// remains below the threshold is not written here; each caller writes it at its end.
void flush_when_full(export_text_file& file, std::string& text) {
  if (text.size() < collada_flush_threshold) return;
  export_text_write(file, text);
  text.clear();
}

// Only the last two decimal digits are kept, with a leading zero where needed: 7 gives 07.
void append_two_digits(std::string& out, int32_t value) {
  out += char('0' + (value / 10) % 10);
  out += char('0' + value % 10);
}

// The year is padded to four digits, so 987 becomes 0987. The length test comes before the
// subtraction because 4 minus a longer size would wrap to a huge unsigned count. No time zone is
// written.
void append_timestamp(std::string& out, const collada_timestamp& t) {
  const std::string year = std::to_string(t.year);
  out.append(year.size() < 4 ? 4 - year.size() : 0, '0');
  out += year;
  out += '-';
  append_two_digits(out, t.month);
  out += '-';
  append_two_digits(out, t.day);
  out += 'T';
  append_two_digits(out, t.hour);
  out += ':';
  append_two_digits(out, t.minute);
  out += ':';
  append_two_digits(out, t.second);
}

// The author up to its first zero character, at most 24 characters, in
// UTF-8 with the characters XML reserves escaped.
std::string escaped_author(std::u16string_view author) {
  const size_t end = author.find(u'\0');
  author = end == std::u16string_view::npos ? author : author.substr(0, end);
  // The cut comes before conversion and escaping, so it cannot split an entity such as the one for
  // an ampersand. The result may therefore be longer than 24 bytes.
  const std::string utf8 = utf16_to_utf8(author.substr(0, 24));
  std::string out;
  // Going byte by byte works because no byte of a multi-byte UTF-8 character equals an ASCII one.
  // Quotes are left alone, so the result suits element text but not an attribute value.
  for (char c : utf8) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string key_hex(const std::array<uint8_t, 16>& key) {
  char hex[32];
  format_key_hex(hex, key.data());
  // The array has no room for a terminating zero, so the length is passed explicitly.
  return std::string(hex, sizeof hex);
}

bool extension_written(const export_item& item) { return item.extension[0] != ' '; }

// A texture an effect may name: a loaded item whose picture file exists,
// so that the image the effect refers to is in the document.
bool texture_in_document(const export_job& job, const std::array<uint8_t, 16>& key) {
  if (key_is_zero(key)) return false;
  const export_item* item = find_loaded_texture(job, key.data());
  return item != nullptr && extension_written(*item);
}

// The conditions here have to agree with texture_in_document, or an effect would refer to an image
// id that is never declared. The library element is written only if at least one image qualifies.
void write_images(export_text_file& file, const export_job& job) {
  std::string text;
  for (const export_item& item : job.items) {
    if (item.kind != export_item_texture || item.state != export_item_loaded || !extension_written(item)) continue;
    const std::string hex = key_hex(item.key);
    text += " <image id=\"t_" + hex + "\"><init_from>tex_" + hex + '.';
    // The extension is a fixed-size array, so it is appended by length and not as a C string.
    text.append(item.extension.data(), item.extension.size());
    text += "</init_from></image>\n";
  }
  if (text.empty()) return;
  export_text_write(file, "<library_images>\n" + text + "</library_images>\n");
}

// The fourth component is a constant 1.0; write_effects_of writes the material's own fourth colour
// value separately, as transparency.
void append_colour(std::string& out, const float* rgb) {
  for (int k = 0; k < 3; ++k) {
    append_fixed6(out, rgb[k]);
    out += ' ';
  }
  out += "1.0";
}

// The references form a chain: the effect's texture names samp_, whose source is surf_, which in
// turn names the image t_ from write_images. All three carry the same key in hex.
void append_sampler_params(std::string& out, const std::string& hex) {
  out += "  <newparam sid=\"surf_" + hex + "\"><surface type=\"2D\"><init_from>t_" + hex +
         "</init_from></surface></newparam>\n";
  out += "  <newparam sid=\"samp_" + hex + "\"><sampler2D><source>surf_" + hex + "</source></sampler2D></newparam>\n";
}

// Writes one effect for every group, even one that yields no triangles, because
// write_collada_geometries also spends a material number on every group. The counter belongs to
// the caller and runs on across parts.
void write_effects_of(export_text_file& file, const export_mesh_reader& reader, const export_job& job,
                      int32_t& effect_number) {
  std::string text;
  for (size_t g = 0; g < reader.group_count(); ++g) {
    const export_group_material& m = reader.material(g);
    const bool base = texture_in_document(job, m.texture_keys[0]);
    const bool normal_map = texture_in_document(job, m.texture_keys[1]);
    const std::string base_hex = base ? key_hex(m.texture_keys[0]) : "";
    const std::string normal_hex = normal_map ? key_hex(m.texture_keys[1]) : "";
    text += " <effect id=\"effect";
    append_decimal(text, effect_number++);
    text += "\"><profile_COMMON>\n";
    if (base) append_sampler_params(text, base_hex);
    if (normal_map) append_sampler_params(text, normal_hex);
    text += "  <technique sid=\"common\"><phong>\n    <emission>  <color>";
    append_colour(text, m.emission);
    text += "</color></emission>\n";
    // A base texture takes the place of the plain colour in the diffuse element; a texture that is
    // not in the document falls back to the colour.
    if (base) {
      text += "    <diffuse>   <texture texture=\"samp_" + base_hex + "\" texcoord=\"UVSET0\" /> </diffuse>\n";
    } else {
      text += "    <diffuse>   <color>";
      append_colour(text, m.colour);
      text += "</color></diffuse>\n";
    }
    // A fourth component of exactly 1 omits the element; any other value is written as it stands,
    // so 0.5 gives 0.500000.
    if (m.colour[3] != 1.0f) {
      text += "    <transparency><float>";
      append_fixed6(text, m.colour[3]);
      text += "</float></transparency>\n";
    }
    text += "  </phong></technique>\n";
    if (normal_map)
      text += "  <extra><technique profile=\"FCOLLADA\"><bump bumptype=\"NORMALMAP\"><texture texture=\"samp_" +
              normal_hex + "\" texcoord=\"UVSET0\"/></bump></technique></extra>\n";
    text += " </profile_COMMON></effect>\n";
    flush_when_full(file, text);
  }
  export_text_write(file, text);
}

// The geometry being gathered: its groups' materials and triangle counts
// and the maps numbering its distinct positions, normals and texture
// coordinates, whose entries are those values in index order. The groups'
// index lists are not kept: the geometry's groups are read a second time
// when its polylists are written, and their corners looked up in the maps
// (the sources must come first in the document).
struct collada_geometry {
  size_t first_group = 0;
  export_mesh_reader::mark start;  // the reader before first_group
  // Entry k belongs to group first_group + k, as in group_materials. Groups without triangles have
  // entries too, which keeps this relation intact.
  std::vector<uint32_t> group_triangles;
  std::vector<int32_t> group_materials;
  export_map position_map, normal_map, uv_map;
  // The total over the gathered groups; while it is 0 there is nothing to emit.
  size_t triangles = 0;
};

// A group's triangles as the document has them (the reader exchanges y and
// z), smoothed within the group.
void read_document_corners(export_mesh_reader& reader, size_t g, std::vector<export_corner>& corners);

// The three map keys of up to corner_keys::capacity corners, side by side
// per map, and the numbers the maps give them.
struct corner_keys {
  static constexpr size_t capacity = 256;
  // Each map's slice of these arrays must have the key size the map was created with: three int32
  // values make 12 bytes, three doubles 24 and two floats 8.
  int32_t positions[3 * capacity];
  double normals[3 * capacity];
  float uvs[2 * capacity];
  uint32_t numbers[3][capacity];
  size_t count = 0;

  // Both the numbering pass and the lookup pass build their keys here, so the same corner gives
  // the same key each time. Quantising the texture coordinates in only one of them would make
  // lookups miss. The caller keeps n within capacity.
  void fill(const export_corner* corners, size_t n) {
    count = n;
    for (size_t i = 0; i < n; ++i) {
      const export_corner& c = corners[i];
      std::memcpy(positions + 3 * i, c.position_units, sizeof c.position_units);
      normals[3 * i] = c.normal.x, normals[3 * i + 1] = c.normal.y, normals[3 * i + 2] = c.normal.z;
      uvs[2 * i] = quantize_uv_coordinate(c.uv[0]);
      uvs[2 * i + 1] = quantize_uv_coordinate(c.uv[1]);
    }
  }
};

// Numbers the corners' positions, normals and pairs in order of first use.
void add_group(collada_geometry& geometry, const std::vector<export_corner>& corners, int32_t material,
               corner_keys& keys) {
  // Corners go through in rounds: 600 of them are handled as 256, 256 and 88.
  for (size_t first = 0; first < corners.size(); first += corner_keys::capacity) {
    keys.fill(corners.data() + first, std::min(corner_keys::capacity, corners.size() - first));
    export_map_number_keys(geometry.position_map, keys.positions, keys.count, keys.numbers[0]);
    export_map_number_keys(geometry.normal_map, keys.normals, keys.count, keys.numbers[1]);
    export_map_number_keys(geometry.uv_map, keys.uvs, keys.count, keys.numbers[2]);
  }
  // Three corners make a triangle. The group is recorded even when the count is 0, so that the
  // lists stay aligned with the reader's groups.
  geometry.triangles += corners.size() / 3;
  geometry.group_triangles.push_back(uint32_t(corners.size() / 3));
  geometry.group_materials.push_back(material);
}

// " p n t" for each corner: the numbers add_group gave its position, normal
// and pair.
void append_corner_numbers(export_text_file& file, std::string& text, collada_geometry& geometry,
                           const export_corner* corners, size_t count, corner_keys& keys) {
  for (size_t first = 0; first < count; first += corner_keys::capacity) {
    keys.fill(corners + first, std::min(corner_keys::capacity, count - first));
    // These calls look up numbers and do not assign new ones: the value arrays are already
    // written, so a new entry would have no value in the document.
    export_map_find_keys(geometry.position_map, keys.positions, keys.count, keys.numbers[0]);
    export_map_find_keys(geometry.normal_map, keys.normals, keys.count, keys.numbers[1]);
    export_map_find_keys(geometry.uv_map, keys.uvs, keys.count, keys.numbers[2]);
    // " %d" for each number, formatted into one piece per round.
    char digits[corner_keys::capacity * 3 * 11];
    char* end = digits;
    // The order of the numbers arrays, position then normal then texture coordinate, must match
    // offsets 0, 1 and 2 of the polylist inputs.
    for (size_t i = 0; i < keys.count; ++i)
      for (const auto& numbers : keys.numbers) {
        *end++ = ' ';
        // The largest uint32_t, 4294967295, has 10 digits, so with the space a number takes at
        // most 11 characters. That is what the buffer is sized for, and why the conversion's error
        // code need not be tested.
        end = std::to_chars(end, end + 10, numbers[i]).ptr;
      }
    text.append(digits, end);
    flush_when_full(file, text);
  }
}

// " 3" once per triangle.
void append_triangle_counts(export_text_file& file, std::string& text, uint32_t triangles) {
  static constexpr size_t per_piece = 1024;
  static const std::string threes = [] {
    std::string s;
    for (size_t k = 0; k < per_piece; ++k) s += " 3";
    return s;
  }();
  // Copying a ready-made run saves appending triangle by triangle: 2500 triangles are written as
  // pieces of 1024, 1024 and 452, with a chance to flush after each.
  for (uint32_t left = triangles; left > 0;) {
    const uint32_t n = std::min(left, uint32_t(per_piece));
    text.append(threes.data(), 2 * size_t(n));
    left -= n;
    flush_when_full(file, text);
  }
}

// The reader must stand just before next_group when this is called, since the mark taken here is
// where write_geometry will rewind to. Clearing the maps restarts the value numbers at 0 for each
// geometry.
void reset_geometry(collada_geometry& geometry, const export_mesh_reader& reader, size_t next_group) {
  geometry.first_group = next_group;
  geometry.start = reader.take_mark();
  geometry.group_triangles.clear();
  geometry.group_materials.clear();
  geometry.triangles = 0;
  export_map_clear(geometry.position_map);
  export_map_clear(geometry.normal_map);
  export_map_clear(geometry.uv_map);
}

// The count here is of single floats, whereas append_accessor counts whole tuples: 5 positions
// give 15 here, and 5 with stride 3 there. The number g keeps the ids unique within the document.
void append_source_start(std::string& text, const char* name, int32_t g, size_t values) {
  text += std::string("<source id=\"") + name;
  append_decimal(text, g);
  text += std::string("\">\n<float_array id=\"") + name + "-array";
  append_decimal(text, g);
  text += "\" count=\"";
  append_decimal(text, int64_t(values));
  text += "\">";
}

void append_accessor(std::string& text, const char* name, int32_t g, size_t count, const char* stride) {
  text += std::string(" <accessor source=\"#") + name + "-array";
  append_decimal(text, g);
  text += "\" count=\"";
  append_decimal(text, int64_t(count));
  text += std::string("\" stride=\"") + stride + "\">";
}

constexpr const char* xyz_params =
    " <param name=\"X\" type=\"float\"/> <param name=\"Y\" type=\"float\"/> <param name=\"Z\" type=\"float\"/>";

void append_input(std::string& text, const char* semantic, const char* source, int32_t g, const char* tail) {
  text += std::string("<input semantic=\"") + semantic + "\" source=\"#" + source;
  append_decimal(text, g);
  text += tail;
}

// The array's type and length must match the map's key exactly, as its size decides how many bytes
// are copied.
template <typename value, size_t n>
void key_values(const export_map& map, int32_t entry, value (&out)[n]) {
  std::memcpy(out, export_map_key(map, entry), sizeof out);
}

// corners: room for one group's corners.
void write_geometry(export_text_file& file, export_mesh_reader& reader, collada_geometry& geometry,
                    int32_t g, std::vector<export_corner>& corners, corner_keys& keys) {
  // The counts are final by now, because every group of the geometry went through add_group first.
  // They are needed up front, as each array states its length before its values.
  const int32_t positions = geometry.position_map.entries_in_use;
  const int32_t normals = geometry.normal_map.entries_in_use;
  const int32_t uvs = geometry.uv_map.entries_in_use;
  std::string text = "<geometry id=\"geom";
  append_decimal(text, g);
  text += "\">\n<mesh>\n";
  append_source_start(text, "mesh-positions", g, 3 * size_t(positions));
  // Writing the entries in ascending order makes an entry's number equal to its place in the
  // array, which is what the polylist indices rely on.
  for (int32_t e = 0; e < positions; ++e) {
    int32_t p[3];
    key_values(geometry.position_map, e, p);
    for (int32_t value : p) append_obj_fixed_number(text, value);
    flush_when_full(file, text);
  }
  text += " </float_array>\n <technique_common>\n";
  append_accessor(text, "mesh-positions", g, size_t(positions), "3");
  text += xyz_params;
  text += "</accessor>\n </technique_common>\n </source>\n";
  append_source_start(text, "mesh-normals", g, 3 * size_t(normals));
  for (int32_t e = 0; e < normals; ++e) {
    double n[3];
    key_values(geometry.normal_map, e, n);
    for (double value : n) append_obj_float_number(text, value);
    flush_when_full(file, text);
  }
  text += "</float_array>\n <technique_common>\n";
  append_accessor(text, "mesh-normals", g, size_t(normals), "3");
  text += xyz_params;
  text += "</accessor>\n </technique_common>\n </source>\n";
  append_source_start(text, "mesh-map-0", g, 2 * size_t(uvs));
  for (int32_t e = 0; e < uvs; ++e) {
    float uv[2];
    key_values(geometry.uv_map, e, uv);
    append_obj_float_number(text, uv[0]);
    // The second coordinate is mirrored, so 0.25 becomes 0.75. The subtraction is done in double,
    // which avoids another rounding to float.
    append_obj_float_number(text, 1.0 - double(uv[1]));
    flush_when_full(file, text);
  }
  text += "</float_array>\n<technique_common>\n";
  append_accessor(text, "mesh-map-0", g, size_t(uvs), "2");
  text += " <param name=\"S\" type=\"float\"/> <param name=\"T\" type=\"float\"/>";
  text += "</accessor>\n  </technique_common>\n  </source>\n<vertices id=\"mesh-vertices";
  append_decimal(text, g);
  text += "\">\n";
  append_input(text, "POSITION", "mesh-positions", g, "\"/>\n");
  text += "</vertices>\n";
  // The first pass left the reader after the geometry's last group. Going back to the mark lets
  // the same groups be triangulated again for their indices.
  reader.rewind(geometry.start);
  for (size_t k = 0; k < geometry.group_triangles.size(); ++k) {
    const uint32_t triangles = geometry.group_triangles[k];
    text += "<polylist material=\"material";
    append_decimal(text, geometry.group_materials[k]);
    text += "\" count=\"";
    append_decimal(text, int64_t(triangles));
    text += "\">\n";
    append_input(text, "VERTEX", "mesh-vertices", g, "\" offset=\"0\"/>\n");
    append_input(text, "NORMAL", "mesh-normals", g, "\" offset=\"1\"/>\n");
    append_input(text, "TEXCOORD", "mesh-map-0", g, "\" offset=\"2\" set=\"0\"/>\n");
    text += "<vcount>";
    append_triangle_counts(file, text, triangles);
    text += "</vcount>\n<p>";
    read_document_corners(reader, geometry.first_group + k, corners);  // every group, to keep the reader's place
    // The number of corners follows the triangle count already written in vcount, 300 corners for
    // 100 triangles, and is capped at what the second reading delivered so that it cannot run past
    // the vector.
    append_corner_numbers(file, text, geometry, corners.data(), std::min(size_t(triangles) * 3, corners.size()),
                          keys);
    text += "</p>\n</polylist>\n";
  }
  text += "</mesh>\n</geometry>\n";
  export_text_write(file, text);
}

// Both passes use this function, and the second depends on it giving the same corners as the
// first, normals included. Smoothing or triangulating differently in one pass would produce keys
// the maps do not hold. The vector is cleared but keeps its capacity for the next group.
void read_document_corners(export_mesh_reader& reader, size_t g, std::vector<export_corner>& corners) {
  corners.clear();
  // Room for the group at once: growing by doubling would hold up to twice
  // the corners, and both blocks while it moves them.
  const uint64_t bound = reader.next_group_corner_bound(g);
  if (corners.capacity() < bound) corners.reserve(size_t(bound));
  reader.triangulate_group(g, corners);
  smooth_corner_normals(corners, 0, corners.size(), reader.skinned());
}

// Groups without triangles never complete a geometry by themselves; they stay gathered and join
// the next group that has some. Otherwise a geometry ends when it has enough groups or the reader
// reports the end of a batch.
bool geometry_due(const export_mesh_reader& reader, const collada_geometry& geometry, size_t g,
                  uint32_t groups_per_geometry) {
  if (geometry.triangles == 0) return false;
  return geometry.group_triangles.size() >= groups_per_geometry || reader.group_ends_batch(g);
}

// Writes the gathered geometry as number G, unless the file is full.
void emit_geometry(export_text_file& file, export_mesh_reader& reader, collada_geometry& geometry,
                   size_t next_group, std::vector<export_corner>& corners, corner_keys& keys,
                   collada_counters& counters, int32_t& written) {
  // Past the limit the geometry is dropped but still reset below, so reading and material
  // numbering carry on. The message is traced once per set of counters, and written does not rise,
  // so the scene does not refer to the dropped geometry.
  if (counters.geometry >= collada_geometry_limit) {
    if (!counters.limit_traced)
      write_trace("mesh export: a COLLADA file would hold more than %d geometries; the rest are left out\n",
                  collada_geometry_limit);
    counters.limit_traced = true;
  } else {
    // The library starts with its first geometry: an empty one is not valid.
    if (counters.geometry == 0) export_text_write(file, "<library_geometries>\n");
    write_geometry(file, reader, geometry, counters.geometry, corners, keys);
    // The list's index is the geometry's number, so this has to go together with the increment
    // below. It is copied here because the reset clears the original.
    counters.geometry_materials.push_back(geometry.group_materials);
    ++counters.geometry;
    ++written;
  }
  reset_geometry(geometry, reader, next_group);
}

// The size is tested before the cast to 32 bits, which would otherwise silently shorten it.
bool open_checked(export_mesh_reader& reader, std::span<const uint8_t> blob) {
  return blob.size() <= UINT32_MAX && reader.open(blob.data(), uint32_t(blob.size()), false, true);
}

}  // namespace

collada_timestamp collada_local_time() {
  const calendar_time now = local_time();
  return {now.year, now.month, now.day, now.hour, now.minute, now.second};
}

collada_node_matrix collada_part_matrix(const export_part& part) {
  quat q;
  unpack_rotation(part.packed_rotation, q);
  mat3 r;
  quat_to_mat3(q, r);
  // N = S M^T S: the rotation transposed with its second and third rows and
  // columns exchanged; the translation as the fourth column.
  static constexpr int swap_axis[3] = {0, 2, 1};
  collada_node_matrix n{};
  // The result is row-major. For example n[1] takes r.m[6] and n[4] takes r.m[2]. The exchange
  // matches the one the reader applies to the corners, so node and mesh share the same axes.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n[size_t(4 * i + j)] = double(r.m[3 * swap_axis[j] + swap_axis[i]]);
  // Millimetres become metres, the unit the header declares: a position of 1000, 2000, 3000 gives
  // 1, 3, 2 in n[3], n[7] and n[11].
  for (int i = 0; i < 3; ++i) n[size_t(4 * i + 3)] = double(part.position_mm[swap_axis[i]]) * 0.001;
  n[15] = 1.0;
  return n;
}

// The header and the geometry pass both take their parts from here, which keeps their numbering in
// step. The results are indices into job.parts, in ascending order.
std::vector<size_t> collada_written_parts(const export_job& job) {
  std::vector<size_t> parts;
  for (size_t i = 0; i < job.parts.size(); ++i) {
    const std::vector<uint8_t>* blob = loaded_part_mesh(job, i);
    if (blob == nullptr) continue;
    if (blob->size() > UINT32_MAX || !mesh_blob_check(blob->data(), uint32_t(blob->size()))) {
      write_trace("mesh export: part %d fails the mesh check and is left out of the COLLADA files\n",
                  int32_t(i + 1));
      continue;
    }
    parts.push_back(i);
  }
  return parts;
}

// The parts are opened twice: once to count the groups, because the effect library may only be
// started if it will hold something, and once to write the effects. The count then gives the
// number of materials.
void write_collada_header(export_text_file& file, std::u16string_view author, const export_job& job,
                          const collada_timestamp& time) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      "<asset>\n <contributor><author>" +
      escaped_author(author) + "</author><authoring_tool>Tavrin Veskar</authoring_tool></contributor>\n <created>";
  append_timestamp(text, time);
  text += "</created>\n <modified>";
  append_timestamp(text, time);
  text += "</modified>\n <unit name=\"meter\" meter=\"1\"/>\n <up_axis>Z_UP</up_axis>\n</asset>\n";
  export_text_write(file, text);
  write_images(file, job);
  const std::vector<size_t> parts = collada_written_parts(job);
  int32_t effects = 0;
  for (size_t i : parts) {
    export_mesh_reader reader;
    if (open_checked(reader, *loaded_part_mesh(job, i))) effects += int32_t(reader.group_count());
  }
  if (effects == 0) return;
  export_text_write(file, "<library_effects>\n");
  int32_t effect_number = 0;
  for (size_t i : parts) {
    export_mesh_reader reader;
    if (open_checked(reader, *loaded_part_mesh(job, i))) write_effects_of(file, reader, job, effect_number);
  }
  text = "</library_effects>\n<library_materials>\n";
  // Material m refers to effect m, one for one, and the polylists use the same number, as
  // counters.material rises over the same groups.
  for (int32_t m = 0; m < effects; ++m) {
    text += " <material id=\"material";
    append_decimal(text, m);
    text += "\"><instance_effect url=\"#effect";
    append_decimal(text, m);
    text += "\"/></material>\n";
  }
  text += "</library_materials>\n";
  export_text_write(file, text);
}

// The job passed on is empty, so no texture counts as present and each effect gets its plain
// colour. If the blob cannot be opened, effect_number stays as it was.
void write_collada_effects(export_text_file& file, std::span<const uint8_t> blob, int32_t& effect_number) {
  export_mesh_reader reader;
  if (!open_checked(reader, blob)) return;
  write_effects_of(file, reader, export_job{}, effect_number);
}

// Returns how many geometries this part added, which the scene needs to share them out. A blob
// that fails to open advances no counter, in step with the header, which writes no effects for it.
int32_t write_collada_geometries(export_text_file& file, std::span<const uint8_t> blob,
                                 uint32_t groups_per_geometry, collada_counters& counters) {
  export_mesh_reader reader;
  if (!open_checked(reader, blob)) {
    write_trace("mesh export: a part fails the mesh check and is left out of the COLLADA file\n");
    return 0;
  }
  collada_geometry geometry;
  // The second argument is the key size in bytes and must agree with the arrays in corner_keys.
  export_map_create(geometry.position_map, 12, 0, true, true);
  export_map_create(geometry.normal_map, 24, 0, true, true);
  export_map_create(geometry.uv_map, 8, 0, true, true);
  geometry.start = reader.take_mark();
  std::vector<export_corner> corners;
  // The key arrays come to about 14 KiB, so they are allocated once on the heap and reused for all
  // groups.
  const auto keys = std::make_unique<corner_keys>();
  int32_t written = 0;
  for (size_t g = 0; g < reader.group_count(); ++g) {
    read_document_corners(reader, g, corners);
    // The material number rises for every group, whether or not it has triangles, to stay equal to
    // the effect's number.
    add_group(geometry, corners, counters.material++, *keys);
    if (geometry_due(reader, geometry, g, groups_per_geometry))
      emit_geometry(file, reader, geometry, g + 1, corners, *keys, counters, written);
  }
  return written;
}

// The three spans run in parallel, one entry per part, and must be equally long. The geometry
// counts must be in the order in which the parts were written.
void write_collada_scene(export_text_file& file, std::span<const collada_node_matrix> part_matrices,
                         std::span<const int32_t> part_numbers, std::span<const int32_t> geometries_per_part,
                         const collada_counters& counters) {
  // The closing tag is written only if emit_geometry opened the library, which it does with the
  // first geometry.
  std::string text = counters.geometry > 0 ? "</library_geometries>\n" : "";
  text += "  <library_visual_scenes>\n  <visual_scene id=\"Scene\" name=\"Scene\">\n";
  // This index is not reset between parts, since geometries are numbered through the whole
  // document. Counts of 2, 0 and 1 give the first part geom0 and geom1, the second no node, and
  // the third geom2.
  size_t g = 0;
  for (size_t i = 0; i < part_matrices.size(); ++i) {
    if (geometries_per_part[i] <= 0) continue;
    text += "    <node id=\"mesh";
    append_decimal(text, part_numbers[i]);
    text += "\" type=\"NODE\">\n    <matrix sid=\"transform\">";
    for (double value : part_matrices[i]) {
      text += ' ';
      append_fixed6(text, value);
    }
    text += "</matrix>\n";
    for (int32_t k = 0; k < geometries_per_part[i] && g < counters.geometry_materials.size(); ++k, ++g) {
      text += "    <instance_geometry url=\"#geom";
      append_decimal(text, int64_t(g));
      text += "\">\n      <bind_material><technique_common>\n";
      // The symbol has to equal the material attribute of a polylist in this geometry, and the
      // target the id of a library material. Both use the same number.
      for (int32_t m : counters.geometry_materials[g]) {
        text += "        <instance_material symbol=\"material";
        append_decimal(text, m);
        text += "\" target=\"#material";
        append_decimal(text, m);
        text += "\"/>\n";
      }
      text += "      </technique_common></bind_material>\n    </instance_geometry>\n";
    }
    text += "    </node>\n";
  }
  text +=
      "  </visual_scene>\n  </library_visual_scenes>\n  <scene>\n    <instance_visual_scene url=\"#Scene\"/>\n"
      "  </scene>\n</COLLADA>\n";
  export_text_write(file, text);
}

// The counters start at zero, as the header's effect number does, so materials and effects agree
// from the first group on.
void write_collada_document(export_text_file& file, const export_job& job, std::u16string_view author,
                            uint32_t groups_per_geometry, const collada_timestamp& time) {
  write_collada_header(file, author, job, time);
  collada_counters counters;
  std::vector<collada_node_matrix> matrices;
  std::vector<int32_t> numbers, geometries;
  for (size_t i : collada_written_parts(job)) {
    geometries.push_back(write_collada_geometries(file, *loaded_part_mesh(job, i), groups_per_geometry, counters));
    matrices.push_back(collada_part_matrix(job.parts[i]));
    // The number is the part's place in the job, not among the written ones: if the second of
    // three parts is left out, the nodes are mesh1 and mesh3.
    numbers.push_back(int32_t(i + 1));
  }
  write_collada_scene(file, matrices, numbers, geometries, counters);
}

int32_t write_collada_file(std::string_view path, const export_job& job, std::u16string_view author,
                           uint32_t groups_per_geometry) {
  export_text_file file;
  int32_t rc = open_export_text_file(file, path, export_text_utf8);
  if (rc < 0) {
    write_trace("mesh export: %s cannot be created (%d)\n", path, rc);
    return rc;
  }
  export_text_file_rewind(file);
  write_collada_document(file, job, author, groups_per_geometry, collada_local_time());
  // The result of closing is the only one tested after the file is opened, so it decides whether
  // the export counts as written.
  rc = close_export_text_file(file);
  if (rc < 0) {
    write_trace("mesh export: %s could not be written (%d)\n", path, rc);
    // A failed file is deleted so that no incomplete document is left behind; the caller still
    // receives the code from closing.
    file_delete(path);
  }
  return rc;
}

}  // namespace tavrin
