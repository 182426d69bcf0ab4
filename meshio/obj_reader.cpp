// meshio/obj_reader.cpp: OBJ lines into the working store, and the diffuse
// textures of the MTL file.
#include "meshio/obj_reader.h"

#include <charconv>
#include <cmath>
#include <new>

#include "meshio/obj_text_reader.h"

namespace tavrin {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

int fail(std::string& error, const char* text) {
  error = text;
  return -1;
}

// What "%f" reads, without the locale: blanks, an optional sign, a decimal
// number with fraction and exponent. False (pos unchanged) when there is no
// number; a number that is not finite reads as 0.
bool read_float(std::string_view text, size_t& pos, float& value) {
  size_t at = pos;
  skip_text_blanks(text, at);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // from_chars accepts a minus sign itself, so without this test "--1" would read as 1.
  if (at < text.size() && text[at] == '-') return false;  // "+-1" is no number
  double v = 0;
  const char* first = text.data() + at;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
  if (end == first) return false;
  pos = size_t(end - text.data());
  // A number out of range, such as 1e999, still moves pos past its text, so the next number on the
  // line is read from the right place.
  if (ec != std::errc() || !std::isfinite(v)) v = 0;
  const float f = float(negative ? -v : v);
  // 1e300 is finite as a double but too large for a float, hence the second test.
  value = std::isfinite(f) ? f : 0.0f;
  return true;
}

// Up to N numbers after the keyword, the missing ones 0.
template <size_t N>
void read_floats(std::string_view line, size_t keyword, std::array<float, N>& out) {
  size_t pos = keyword;
  // read_float leaves its target alone on failure, so zeros set here survive from the first
  // unreadable number on: "v 1 x 3" gives 1, 0, 0.
  out.fill(0.0f);
  for (size_t k = 0; k < N; ++k)
    if (!read_float(line, pos, out[k])) return;
}

// The rest of a line after its keyword and blanks, at most `limit`
// characters, trimmed.
std::string_view rest_after(std::string_view line, size_t keyword, size_t limit) {
  // keyword must not exceed the line's length, or substr throws; callers ensure it by matching the
  // prefix first.
  size_t pos = keyword;
  skip_text_blanks(line, pos);
  return trim_text_blanks(line.substr(pos, limit));
}

// A face number against `count` entries: -n is count - n, n is n - 1; -1
// for 0 and numbers outside the entries.
int64_t resolve_obj_number(int32_t n, size_t count) {
  // With 10 entries, -1 and 10 both give 9, while 0 and 11 give -1. The sum is done in 64 bits so
  // that no number can wrap into range.
  const int64_t r = n < 0 ? int64_t(count) + n : int64_t(n) - 1;
  return r >= 0 && r < int64_t(count) ? r : -1;
}

// Corners are appended to the shared list as they are read, and the face is added only once it
// proves to have three or more. Numbers resolve against the points and texture coordinates read so
// far, so a negative number counts back from this line and a face cannot name a point that comes
// later.
void read_face(obj_import_store& store, std::string_view line) {
  obj_face face;
  face.first_corner = uint32_t(store.corners.size());
  face.material = store.current_material;
  size_t pos = 2;
  while (face.corner_count < obj_corner_limit) {
    skip_text_blanks(line, pos);
    int32_t n = 0;
    if (!parse_obj_index(line, pos, n)) break;
    const int64_t point = resolve_obj_number(n, store.points.size());
    if (point < 0) break;
    obj_corner corner;
    corner.point = uint32_t(point);
    if (pos < line.size() && line[pos] == '/') {
      ++pos;
      int32_t t = 0;
      // In "7/3/5" this reads 3. In "7//5" it fails on the second slash and uv stays 0. Either way
      // the loop below skips the rest of the group, normal number included.
      if (parse_obj_index(line, pos, t)) {
        const int64_t uv = resolve_obj_number(t, store.uvs.size());
        if (uv >= 0) corner.uv = uint32_t(uv);
      }
    }
    store.corners.push_back(corner);
    ++face.corner_count;
    while (pos < line.size() && !is_text_blank(line[pos])) ++pos;
  }
  if (face.corner_count < 3) {
    // Takes back the corners of the abandoned face. Left in place, they would make
    // drop_unused_obj_points keep points that no face uses.
    store.corners.resize(face.first_corner);
    return;
  }
  store.faces.push_back(face);
}

// One trimmed line: 0, or -1 with the error text.
int read_obj_line(obj_import_store& store, std::string_view line, std::string_view folder, std::string& error) {
  // The blank is part of the keyword, which keeps "vt" and "vn" lines out of this branch.
  if (starts_with(line, "v ")) {
    if (store.points.size() >= obj_point_limit) return fail(error, "error: too many points");
    std::array<float, 3> p;
    read_floats(line, 1, p);
    store.points.push_back(p);
  } else if (starts_with(line, "vt ")) {
    if (store.uvs.size() >= obj_uv_limit) return fail(error, "error: too many uv");
    std::array<float, 2> t;
    read_floats(line, 2, t);
    // v is flipped here once, so later code can use the stored pair directly. The OBJ writer
    // applies the same 1 - v on the way out.
    store.uvs.push_back({t[0], 1.0f - t[1]});
  } else if (starts_with(line, "mtllib")) {
    store.mtl_path = obj_join_path(folder, rest_after(line, 6, obj_name_limit));
  } else if (starts_with(line, "usemtl")) {
    if (store.material_textures.size() >= obj_material_limit) return fail(error, "error: too many materials");
    // The MTL file is searched at once with the path known so far, so a usemtl line ahead of its
    // mtllib line gets no texture. Repeating a name makes another material with its own index.
    store.material_textures.push_back(find_mtl_texture(rest_after(line, 6, obj_name_limit), store.mtl_path));
    store.current_material = uint32_t(store.material_textures.size() - 1);
  } else if (starts_with(line, "f ")) {
    // Counts stored faces, so lines dropped by read_face do not use up the limit.
    if (store.faces.size() >= obj_face_limit) return fail(error, "error: too many polygons");
    read_face(store, line);
  }
  return 0;
}

void empty_store(obj_import_store& store) { store = obj_import_store{}; }

// Stops at the first failing line. After a limit error the store keeps what was read up to then,
// whereas running out of memory empties it.
int read_obj_lines(obj_import_store& store, obj_text_reader& reader, std::string_view folder, std::string& error) {
  try {
    std::string line;
    while (reader.read_text_line(line)) {
      std::string_view text = line;
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      if (read_obj_line(store, trim_text_blanks(text), folder, error) < 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    empty_store(store);
    return fail(error, "error: out of memory");
  }
  return 0;
}

}  // namespace

bool parse_obj_index(std::string_view text, size_t& pos, int32_t& value) {
  size_t at = pos;
  if (at >= text.size()) return false;
  const bool negative = text[at] == '-';
  if (negative) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  int32_t n = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    n = n * 10 + (text[at] - '0');
    // Testing after each digit prevents overflow: n is at most 214748363 before the next step,
    // which gives at most 2147483639, still below the int32_t maximum.
    if (n >= 214748364) return false;
    ++at;
  }
  value = negative ? -n : n;
  pos = at;
  return true;
}

std::string_view obj_folder_of(std::string_view path) {
  // "models/a.obj" gives "models/" and "a.obj" gives an empty view. The result points into path,
  // which must stay alive while it is used.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string obj_join_path(std::string_view folder, std::string_view name) {
  std::string path;
  if (name.empty() || (name[0] != '/' && name[0] != '\\')) path = folder;
  path += name;
  // Runs over the joined path, so separators from the folder are converted too: "models\" with
  // "tex\a.png" gives "models/tex/a.png".
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

int read_obj_file(obj_import_store& store, std::string_view path, std::string& error) {
  // Emptied before the open, so the store holds nothing from an earlier file even when this one
  // cannot be opened.
  empty_store(store);
  obj_text_reader reader;
  if (reader.open(path) < 0) return fail(error, "error: cannot open file");
  error.clear();
  return read_obj_lines(store, reader, obj_folder_of(path), error);
}

// Only the OBJ text comes from memory; its usemtl lines still open the MTL file by path.
int read_obj_text(obj_import_store& store, std::string_view bytes, std::string_view folder, std::string& error) {
  empty_store(store);
  error.clear();
  obj_text_reader reader;
  reader.open_memory(bytes);
  return read_obj_lines(store, reader, folder, error);
}

namespace {

// Reads to the end instead of stopping at the first match, so a later map_Kd replaces an earlier
// one, also across two sections of the same name. Both names were cut at obj_name_limit and
// trimmed by rest_after, so overlong names still compare equal.
std::string find_mtl_texture_with(std::string_view material, obj_text_reader& reader) {
  std::string result;
  std::string line;
  bool inside = false;
  while (reader.read_text_line(line)) {
    const std::string_view text = trim_text_blanks(line);
    if (starts_with(text, "newmtl"))
      inside = rest_after(text, 6, obj_name_limit) == material;
    else if (inside && starts_with(text, "map_Kd"))
      result = rest_after(text, 6, obj_texture_limit);
  }
  return result;
}

}  // namespace

std::string find_mtl_texture(std::string_view material, std::string_view mtl_path) {
  // The path is empty until an mtllib line has been read.
  if (mtl_path.empty()) return {};
  obj_text_reader reader;
  if (reader.open(mtl_path) < 0) return {};
  return find_mtl_texture_with(material, reader);
}

std::string find_mtl_texture_in_text(std::string_view material, std::string_view mtl_text) {
  obj_text_reader reader;
  reader.open_memory(mtl_text);
  return find_mtl_texture_with(material, reader);
}

// Has to run before the points are scaled, since a stray unused point far away would otherwise
// shrink the whole model. Each corner's point must be a valid index, which read_face ensures.
void drop_unused_obj_points(obj_import_store& store) {
  constexpr uint32_t unused = 0xFFFFFFFF;
  std::vector<uint32_t> new_number(store.points.size(), unused);
  for (const obj_corner& c : store.corners) new_number[c.point] = 0;
  uint32_t kept = 0;
  for (size_t i = 0; i < store.points.size(); ++i) {
    if (new_number[i] == unused) continue;
    // With four points of which 0 and 3 are used, the new numbers are 0 and 1. kept never passes
    // i, so the points can be moved down in place.
    new_number[i] = kept;
    store.points[kept++] = store.points[i];
  }
  store.points.resize(kept);
  for (obj_corner& c : store.corners) c.point = new_number[c.point];
}

}  // namespace tavrin
