/*
 * Writes the loaded parts of an export job as an OBJ text and its MTL text. write_obj_files
 * creates both files, write_obj_documents walks the parts, and write_obj_mesh_part reads one part
 * group by group. A group's material goes straight to the MTL file, while its triangles gather in
 * a batch that shares equal positions, texture coordinates and normals until the reader ends the
 * batch. OBJ numbers run through the whole file, so one set of counters passes through all parts
 * and turns a batch's local numbers into file numbers.
 */
#include "meshio/obj_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "meshio/export_map.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_textures.h"
#include "meshio/obj_numbers.h"
#include "mesh/mesh_blob.h"
#include "platform/file.h"

namespace tavrin {

namespace {

// Text gathers up to 65536 bytes before it is handed to the file.
constexpr size_t obj_flush_threshold = 1 << 16;

bool key_is_zero(const std::array<uint8_t, 16>& key) {
  for (uint8_t b : key)
    if (b) return false;
  return true;
}

// The author up to its first zero character, at most 24 characters.
std::u16string_view author_name(std::u16string_view author) {
  const size_t end = author.find(u'\0');
  author = end == std::u16string_view::npos ? author : author.substr(0, end);
  return author.substr(0, 24);
}

// Numbers in faces are 0-based and local to the batch; write_batch adds the file-wide bases.
// group_ends counts entries of faces, not triangles, and entry k belongs to group first_group + k
// of the part.
struct obj_batch {
  std::vector<uint32_t> faces;        // 9 per triangle: position, uv, normal number per corner
  std::vector<size_t> group_ends;     // where each group's faces end
  size_t first_group = 0;
  std::vector<int32_t> positions;     // 3 per distinct position
  std::vector<float> uvs;             // 2 per distinct texture coordinate
  std::vector<double> normals;        // 3 per distinct normal
  export_map position_map, uv_map, normal_map;
};

// Returns the number already stored for an equal key, or records next and returns it. A caller
// sees that the key was new when it gets next back, and must then append the value so that list
// and map stay in step.
uint32_t number_of(export_map& map, const void* key, uint32_t next) {
  uint32_t value;
  if (export_map_find(key, value, map)) return value;
  export_map_insert(key, next, map);
  return next;
}

void add_group_faces(obj_batch& batch, const std::vector<export_corner>& corners) {
  for (const export_corner& c : corners) {
    const uint32_t p = number_of(batch.position_map, c.position_units, uint32_t(batch.positions.size() / 3));
    if (p == batch.positions.size() / 3) batch.positions.insert(batch.positions.end(), c.position_units, c.position_units + 3);
    // Rounded before the lookup, so coordinates that agree to five decimals share one vt line.
    const float uv[2] = {quantize_uv_coordinate(c.uv[0]), quantize_uv_coordinate(c.uv[1])};
    const uint32_t t = number_of(batch.uv_map, uv, uint32_t(batch.uvs.size() / 2));
    if (t == batch.uvs.size() / 2) batch.uvs.insert(batch.uvs.end(), uv, uv + 2);
    // The map compares 24 bytes, so the components are laid out as three adjacent doubles.
    const double n[3] = {c.normal.x, c.normal.y, c.normal.z};
    const uint32_t v = number_of(batch.normal_map, n, uint32_t(batch.normals.size() / 3));
    if (v == batch.normals.size() / 3) batch.normals.insert(batch.normals.end(), n, n + 3);
    batch.faces.insert(batch.faces.end(), {p, t, v});
  }
  batch.group_ends.push_back(batch.faces.size());
}

void flush_when_full(export_text_file& file, std::string& text) {
  if (text.size() < obj_flush_threshold) return;
  export_text_write(file, text);
  text.clear();
}

void write_batch(export_text_file& obj, const obj_batch& batch, const obj_export_counters& c) {
  std::string text;
  for (size_t i = 0; i < batch.positions.size(); i += 3) {
    text += "v ";
    append_obj_fixed_number(text, batch.positions[i]);
    append_obj_fixed_number(text, batch.positions[i + 2]);
    // The axes change from x, y, z to x, z, -y. This is a rotation, not a mirror, so triangles
    // keep their corner order. Widening before the negation avoids overflow for the lowest
    // int32_t.
    append_obj_fixed_number(text, -int64_t(batch.positions[i + 1]));
    text += '\n';
    flush_when_full(obj, text);
  }
  text += '\n';
  for (size_t i = 0; i < batch.uvs.size(); i += 2) {
    text += "vt ";
    append_obj_float_number(text, batch.uvs[i]);
    append_obj_float_number(text, 1.0 - double(batch.uvs[i + 1]));
    text += '\n';
    flush_when_full(obj, text);
  }
  text += '\n';
  for (size_t i = 0; i < batch.normals.size(); i += 3) {
    text += "vn ";
    // Normals take the same axis change as the positions, or the shading would not match the
    // shape.
    append_obj_float_number(text, batch.normals[i]);
    append_obj_float_number(text, batch.normals[i + 2]);
    append_obj_float_number(text, -batch.normals[i + 1]);
    text += '\n';
    flush_when_full(obj, text);
  }
  // Runs on across the groups, because group_ends holds running totals.
  size_t face = 0;
  for (size_t k = 0; k < batch.group_ends.size(); ++k) {
    text += "\nusemtl material_";
    // Has to give the number that write_obj_mesh_part passed to write_material. With material_base
    // 4, first_group 2 and k 1 the group is 3, and both sides arrive at 8.
    append_decimal(text, int64_t(c.material_base) + int64_t(batch.first_group + k) + 1);
    text += "\n\n";
    for (; face < batch.group_ends[k]; face += 9) {
      text += "f ";
      for (size_t corner = 0; corner < 3; ++corner) {
        text += ' ';
        // OBJ counts from 1: with 100 positions already in the file, local number 0 is written as
        // 101.
        append_decimal(text, int64_t(c.position_base) + batch.faces[face + 3 * corner] + 1);
        text += '/';
        append_decimal(text, int64_t(c.uv_base) + batch.faces[face + 3 * corner + 1] + 1);
        text += '/';
        append_decimal(text, int64_t(c.normal_base) + batch.faces[face + 3 * corner + 2] + 1);
      }
      text += '\n';
      flush_when_full(obj, text);
    }
    text += '\n';
  }
  // Writes what is left below the flush threshold.
  export_text_write(obj, text);
}

// Writes the batch and readies it for the group after it. The bases grow only after write_batch,
// which needs the totals from before this batch. A batch without triangles writes nothing, and its
// groups' materials then stand in the MTL file without a usemtl line.
void end_batch(export_text_file& obj, obj_batch& batch, obj_export_counters& counters, size_t next_group) {
  if (!batch.faces.empty()) {
    write_batch(obj, batch, counters);
    counters.position_base += uint32_t(batch.positions.size() / 3);
    counters.uv_base += uint32_t(batch.uvs.size() / 2);
    counters.normal_base += uint32_t(batch.normals.size() / 3);
  }
  batch.faces.clear();
  batch.group_ends.clear();
  batch.positions.clear();
  batch.uvs.clear();
  batch.normals.clear();
  export_map_clear(batch.position_map);
  export_map_clear(batch.uv_map);
  export_map_clear(batch.normal_map);
  batch.first_group = next_group;
}

void write_texture_line(std::string& text, const char* prefix, const export_item& item) {
  char hex[32];
  format_key_hex(hex, item.key.data());
  text += prefix;
  text += " tex_";
  // The key's 16 bytes make 32 hex digits with no terminator, so the length is given explicitly.
  text.append(hex, sizeof hex);
  text += '.';
  text.append(item.extension.data(), item.extension.size());
  text += '\n';
}

void write_material(export_text_file& mtl, const export_group_material& m, uint32_t number, const export_job& job) {
  std::string text = "newmtl material_";
  append_decimal(text, number);
  text += "\nKd ";
  // The last component is followed by the start of the next line, so "Ke" and then "d" open right
  // after the third number. The fourth colour component becomes d.
  for (int k = 0; k < 3; ++k) append_fixed6(text, m.colour[k]), text += k < 2 ? " " : "\nKe ";
  for (int k = 0; k < 3; ++k) append_fixed6(text, m.emission[k]), text += k < 2 ? " " : "\nd ";
  append_fixed6(text, m.colour[3]);
  text += '\n';
  if (!key_is_zero(m.texture_keys[0]))
    if (const export_item* item = find_loaded_texture(job, m.texture_keys[0].data()))
      write_texture_line(text, "map_Kd", *item);
  if (!key_is_zero(m.texture_keys[1]))
    if (const export_item* item = find_loaded_texture(job, m.texture_keys[1].data())) {
      // The same picture is named under both spellings that OBJ readers use for a bump map.
      write_texture_line(text, "map_bump", *item);
      write_texture_line(text, "bump", *item);
    }
  text += '\n';
  export_text_write(mtl, text);
}

bool batches_fit(const export_mesh_reader& reader) {
  size_t list1 = 0, list2 = 0;
  for (size_t g = 0; g < reader.group_count(); ++g) ++(reader.group_in_list1(g) ? list1 : list2);
  return list1 <= obj_batch_group_limit && list2 <= obj_batch_group_limit;
}

}  // namespace

bool write_obj_mesh_part(export_text_file& obj, export_text_file& mtl, std::span<const uint8_t> blob,
                         obj_export_counters& counters, const export_job& job) {
  export_mesh_reader reader;
  // The size is tested first because the cast to uint32_t would cut a larger one down to a wrong
  // length.
  if (blob.size() > UINT32_MAX || !reader.open(blob.data(), uint32_t(blob.size()), false)) {
    write_trace("mesh export: a part fails the mesh check and is left out of the OBJ file\n");
    return false;
  }
  // Tested before the first write_material, so a refused part adds nothing to the MTL file and
  // leaves the counters as they were.
  if (!batches_fit(reader)) {
    write_trace("mesh export: a part has more than 1024 groups in one list and is left out of the OBJ file\n");
    return false;
  }
  obj_batch batch;
  // The key sizes must match what add_group_faces looks up: three int32_t are 12 bytes, two floats
  // 8 and three doubles 24.
  export_map_create(batch.position_map, 12, 0, true, true);
  export_map_create(batch.uv_map, 8, 0, true, true);
  export_map_create(batch.normal_map, 24, 0, true, true);
  std::vector<export_corner> corners;
  for (size_t g = 0; g < reader.group_count(); ++g) {
    write_material(mtl, reader.material(g), counters.material_base + uint32_t(g) + 1, job);
    corners.clear();
    reader.triangulate_group(g, corners);
    // corners holds one group at a time, so normals are not smoothed across a group border.
    smooth_corner_normals(corners, 0, corners.size(), reader.skinned());
    add_group_faces(batch, corners);
    // Nothing is written after the loop, so the reader has to report the last group as the end of
    // a batch.
    if (reader.group_ends_batch(g)) end_batch(obj, batch, counters, g + 1);
  }
  // Raised after the loop, since g counts from the start of the part and is added to this base
  // throughout.
  counters.material_base += uint32_t(reader.group_count());
  return true;
}

void write_obj_documents(export_text_file& obj, export_text_file& mtl, const export_job& job,
                         std::u16string_view author) {
  const std::string& name = job.object_name;
  export_text_write(obj, "\n# object: " + name + "\n# format: .obj wavefront\n# tool: Tavrin Veskar\n# author: " +
                             utf16_to_utf8(author_name(author)) + "\n\n");
  // OBJ readers find the materials by this name, so the MTL file has to be saved as the object
  // name plus .mtl beside the OBJ file.
  export_text_write(obj, "mtllib " + name + ".mtl\n");
  export_text_write(mtl, "\n# materials for object " + name + "\n# format: .mtl wavefront\n\n");
  obj_export_counters counters;
  for (size_t i = 0; i < job.parts.size(); ++i) {
    const std::vector<uint8_t>* blob = loaded_part_mesh(job, i);
    if (blob == nullptr) continue;
    // Checked ahead of the header, so a part that fails here leaves no empty object in the file.
    if (blob->size() > UINT32_MAX || !mesh_blob_check(blob->data(), uint32_t(blob->size()))) {
      write_trace("mesh export: part %d fails the mesh check and is left out of the OBJ file\n", int32_t(i + 1));
      continue;
    }
    std::string header = "\no mesh_";
    // The number is the part's place in the job, so skipped parts leave gaps.
    append_decimal(header, int64_t(i) + 1);
    header += "\n\n";
    export_text_write(obj, header);
    write_obj_mesh_part(obj, mtl, *blob, counters, job);
  }
  export_text_write(obj, "#end of file\n");
  export_text_write(mtl, "#end of file\n");
}

int32_t write_obj_files(std::string_view obj_path, std::string_view mtl_path, const export_job& job,
                        std::u16string_view author) {
  export_text_file obj, mtl;
  int32_t rc = open_export_text_file(obj, obj_path, export_text_utf8);
  if (rc < 0) {
    write_trace("mesh export: %s cannot be created (%d)\n", obj_path, rc);
    return rc;
  }
  rc = open_export_text_file(mtl, mtl_path, export_text_utf8);
  if (rc < 0) {
    write_trace("mesh export: %s cannot be created (%d)\n", mtl_path, rc);
    // Without the MTL file the export is given up, so the OBJ file just created is closed and then
    // removed.
    close_export_text_file(obj);
    file_delete(obj_path);
    return rc;
  }
  export_text_file_rewind(obj);
  export_text_file_rewind(mtl);
  write_obj_documents(obj, mtl, job, author);
  const int32_t obj_rc = close_export_text_file(obj);
  // Both files are closed before either result is looked at, so a failure of the first does not
  // leave the second open. If both fail, the OBJ file's code is returned.
  const int32_t mtl_rc = close_export_text_file(mtl);
  if (obj_rc < 0) write_trace("mesh export: %s could not be written (%d)\n", obj_path, obj_rc);
  if (mtl_rc < 0) write_trace("mesh export: %s could not be written (%d)\n", mtl_path, mtl_rc);
  return obj_rc < 0 ? obj_rc : mtl_rc;
}

}  // namespace tavrin
