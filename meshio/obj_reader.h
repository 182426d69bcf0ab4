// meshio/obj_reader.h: a Wavefront OBJ file (with its MTL file) into a
// working store.
//
// Only positions ("v "), texture coordinates ("vt "), the material file
// ("mtllib"), material changes ("usemtl") and faces ("f ") are read; every
// other line is ignored. Each "usemtl" line makes a new material whose
// texture is the last "map_Kd" of that material's section in the MTL file.
// Face corners name points and texture coordinates by number (1-based, or
// negative from the end); a corner naming no valid point ends the face,
// which is dropped when it has fewer than 3 corners. Numbers are read
// without regard to the process's locale.
//
// The MTL file and the texture files are named relative to the OBJ file's
// folder; "\" and "/" both separate folders. The process's current folder
// is neither read nor changed. The store grows as lines arrive, up to the
// limits below. Runs on the import thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr uint32_t obj_point_limit = 640000;
inline constexpr uint32_t obj_uv_limit = 20480000;
inline constexpr uint32_t obj_material_limit = 999;
inline constexpr uint32_t obj_face_limit = 640000;
inline constexpr uint32_t obj_corner_limit = 32;
inline constexpr size_t obj_name_limit = 300;     // MTL file and material names
inline constexpr size_t obj_texture_limit = 260;  // map_Kd paths

struct obj_corner {
  uint32_t point = 0;  // 0-based into points
  uint32_t uv = 0;     // 0-based into uvs; 0 when the corner names none
};

struct obj_face {
  uint32_t first_corner = 0;  // into the store's corners
  uint32_t corner_count = 0;  // 3..32 once the face is complete
  uint32_t material = 0;
};

struct obj_import_store {
  std::vector<std::array<float, 3>> points;  // file units
  std::vector<std::array<float, 2>> uvs;     // u and 1 - v
  std::vector<std::string> material_textures;  // map_Kd as written, or empty
  std::vector<obj_face> faces;
  std::vector<obj_corner> corners;
  std::string mtl_path;
  uint32_t current_material = 0;
};

// Fills the store from the file: 0, or -1 with the error text set.
int read_obj_file(obj_import_store& store, std::string_view path, std::string& error);
// The same over bytes in memory, with the OBJ file's folder for the names
// of MTL files.
int read_obj_text(obj_import_store& store, std::string_view bytes, std::string_view folder, std::string& error);

// An integer at text[pos]: an optional '-', then at least one digit; fails
// (false, pos unchanged) at the end, without a digit, or once the number
// reaches 214748364. On success pos is after the last digit.
bool parse_obj_index(std::string_view text, size_t& pos, int32_t& value);

// The last map_Kd path (as written) inside the section of `material` in
// the MTL file; empty when none or the file cannot be opened.
std::string find_mtl_texture(std::string_view material, std::string_view mtl_path);
// The same over an MTL text in memory (the path as written).
std::string find_mtl_texture_in_text(std::string_view material, std::string_view mtl_text);

// Keeps only the points some face names, in their order, renumbering faces.
void drop_unused_obj_points(obj_import_store& store);

// The folder part of a path, up to and including its last "/" or "\"
// (empty when it has none); and a relative name joined to it, with every
// "\" turned into "/". An absolute name is kept as it is.
std::string_view obj_folder_of(std::string_view path);
std::string obj_join_path(std::string_view folder, std::string_view name);

}  // namespace tavrin
