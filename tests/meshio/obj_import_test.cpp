/*
 * Checks OBJ import in two layers. read_obj_text and read_obj_file fill an obj_import_store with
 * points, texture coordinates and faces in file order, and import_obj_file turns the same kind of
 * file into a meshed_model with integer positions, reversed corners and texture keys. The reader
 * tests inspect the store directly, so odd lines and limits are seen before any conversion. One
 * table of face cases runs twice, in the starting locale and in a German one, and files written by
 * assimp are compared with what tinyobjloader reads from them.
 */
#include "meshio/obj_import.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "mesh/model/meshed_materials.h"
#include "meshio/obj_text_reader.h"
#include "tests/meshio/gltf_fixture.h"
#include "tests/support/file_text.h"

#include <tiny_obj_loader.h>  // its implementation is compiled by obj_writer_test.cpp

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// A scratch folder, emptied when built and deleted with the object. Names must differ between
// tests, and a copy would delete the folder while the first object still uses it.
struct obj_folder {
  fs::path path;
  explicit obj_folder(const std::string& name) : path(fs::temp_directory_path() / name) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~obj_folder() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // path is returned. Binary mode keeps CR LF as written.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// Collects the point numbers of face f, counted from 0. The corners of all faces lie in one list,
// and a face knows its first corner and its count, so after a triangle the next face starts at
// corner 3.
std::vector<uint32_t> face_points(const obj_import_store& s, size_t f) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < s.faces[f].corner_count; ++k) out.push_back(s.corners[s.faces[f].first_corner + k].point);
  return out;
}

// As face_points, for texture coordinates. A corner without a usable coordinate holds 0, the same
// value as a corner naming the first one, so the two cannot be told apart here.
std::vector<uint32_t> face_uvs(const obj_import_store& s, size_t f) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < s.faces[f].corner_count; ++k) out.push_back(s.corners[s.faces[f].first_corner + k].uv);
  return out;
}

// Reads contour 0 alone, in the model's corner order, which is the reverse of the file's.
std::vector<uint32_t> model_corners(const meshed_model& m, int32_t polygon) {
  std::vector<uint32_t> out;
  for (int32_t k = 0; k < meshed_contour_size(m, polygon, 0); ++k) out.push_back(meshed_contour_point(m, polygon, 0, k));
  return out;
}

const std::string three_points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Builds n points and one face that uses them all. The x values differ, so no two points coincide,
// and face numbers run from 1 to n because OBJ counts from 1.
std::string many_corners(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += "v " + std::to_string(k) + " " + std::to_string(k % 7) + " 0\n";
  text += "f";
  for (int k = 1; k <= n; ++k) text += " " + std::to_string(k);
  return text + "\n";
}

std::vector<uint32_t> numbers_up_to(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t k = 0; k < n; ++k) v.push_back(k);
  return v;
}

// One text and what the reader must make of it. The point count includes points that no face uses,
// and uvs may hold fewer entries than faces, since the check runs over the entries given.
struct face_case {
  std::string name, text;
  size_t points;
  std::vector<std::vector<uint32_t>> faces;  // points of each face
  std::vector<std::vector<uint32_t>> uvs;    // uv numbers of each face, when checked
};

const std::vector<face_case>& face_cases() {
  // Negative numbers count back from the last item, so -3 with three points is point 0. A bad
  // point number ends the face there, and a face left with fewer than three corners is dropped: "1
  // 2 3 4" with three points keeps a triangle, "1 4 2 3" keeps nothing. A bad texture number falls
  // back to 0 instead: with two coordinates, 1/2 2/3 3/-1 gives 1, 0, 1. A lone CR also ends a
  // line.
  static const std::vector<face_case> cases = {
      {"forward numbers", three_points + "f 1 2 3\n", 3, {{0, 1, 2}}, {{0, 0, 0}}},
      {"negative numbers", three_points + "f -3 -2 -1\n", 3, {{0, 1, 2}}, {}},
      {"point/texture/normal", three_points + "vt 0 0\nvt 1 0\nvt 0 1\nf 3/1/1 2/2/2 1/3/3\n", 3, {{2, 1, 0}},
       {{0, 1, 2}}},
      {"point//normal", three_points + "vt 0 0\nvt 1 0\nvt 0 1\nf 1//3 2//2 3//1\n", 3, {{0, 1, 2}}, {{0, 0, 0}}},
      {"texture number out of range", three_points + "vt 0 0\nvt 1 0\nf 1/2 2/3 3/-1\n", 3, {{0, 1, 2}},
       {{1, 0, 1}}},
      {"a zero ends the face", three_points + "v 1 1 0\nf 1 2 0 3\n", 4, {}, {}},
      {"a number past the points ends the face", three_points + "f 1 2 3 4\nf 1 4 2 3\n", 3, {{0, 1, 2}}, {}},
      {"repeated points are read", three_points + "f 1 1 2 3\nf 1 2 3 1\n", 3, {{0, 0, 1, 2}, {0, 1, 2, 0}}, {}},
      {"40 corners keep 32", many_corners(40), 40, {numbers_up_to(32)}, {}},
      {"a plus sign is no number", three_points + "f 1 +2 3\n", 3, {}, {}},
      {"the index overflow stop", three_points + "f 1 2 214748364\nf 1 2 0000003\n", 3, {{0, 1, 2}}, {}},
      {"a tab after v is no point", "v\t1 2 3\n" + three_points + "f 1 2 3\n", 3, {{0, 1, 2}}, {}},
      {"blanks and CR LF", "  v 0 0 0  \r\nv 1 0 0\r\nv 0 1 0\rf  1   2\t3  \r\n", 3, {{0, 1, 2}}, {}},
      {"the last line without a line feed", three_points + "f 1 2 3", 3, {{0, 1, 2}}, {}},
      {"other lines ignored", "# v 1 1 1\no thing\ng group\ns 1\nvn 0 0 1\n" + three_points + "F 1 2 3\nf 1 2 3\n",
       3, {{0, 1, 2}}, {}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + three_points + "f 1 2 3\n", 3, {{0, 1, 2}}, {}},
  };
  return cases;
}

void check_face_cases(const char* where) {
  for (const face_case& c : face_cases()) {
    obj_import_store store;
    // Filled beforehand to check that a successful read clears an old message.
    std::string error = "stale";
    ASSERT_EQ(read_obj_text(store, c.text, "", error), 0) << where << c.name << ": " << error;
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(store.points.size(), c.points) << where << c.name;
    // Must be an ASSERT, because face_points and face_uvs index the faces without checking the
    // range.
    ASSERT_EQ(store.faces.size(), c.faces.size()) << where << c.name;
    for (size_t f = 0; f < c.faces.size(); ++f) EXPECT_EQ(face_points(store, f), c.faces[f]) << where << c.name;
    for (size_t f = 0; f < c.uvs.size(); ++f) EXPECT_EQ(face_uvs(store, f), c.uvs[f]) << where << c.name;
  }
}

TEST(ObjReader, FaceCorners) { check_face_cases(""); }

// Text that is no number ends the reading of the line and leaves the rest 0, so "1 abc 3" gives 1,
// 0, 0 and "1,5 2 3" stops at the comma. An infinite, undefined or too large number becomes 0 by
// itself and reading goes on: "1e999 2 3" gives 0, 2, 3.
TEST(ObjReader, NumbersOfPointsAndTextureCoordinates) {
  const struct {
    std::string line;
    std::array<float, 3> point;
  } cases[] = {
      {"v 1 2 3", {1, 2, 3}},
      {"v 1.5 -2.25 3e2", {1.5f, -2.25f, 300}},
      {"v +1.5 .5 -.5", {1.5f, 0.5f, -0.5f}},
      {"v 1 2", {1, 2, 0}},
      {"v 7 ", {7, 0, 0}},
      {"v 1 2 3 4 5", {1, 2, 3}},
      {"v 1 abc 3", {1, 0, 0}},
      {"v 1,5 2 3", {1, 0, 0}},
      {"v inf 2 nan", {0, 2, 0}},
      {"v 1e999 2 3", {0, 2, 3}},
  };
  for (const auto& c : cases) {
    obj_import_store store;
    std::string error;
    ASSERT_EQ(read_obj_text(store, c.line + "\n", "", error), 0) << c.line;
    ASSERT_EQ(store.points.size(), 1u) << c.line;
    EXPECT_EQ(store.points[0], c.point) << c.line;
  }
  obj_import_store store;
  std::string error;
  ASSERT_EQ(read_obj_text(store, "vt 0.25 0.75\nvt 0.5\n", "", error), 0);
  ASSERT_EQ(store.uvs.size(), 2u);
  // The second coordinate is stored as 1 - v, so 0.75 becomes 0.25. A missing one counts as 0 and
  // is stored as 1.
  EXPECT_EQ(store.uvs[0], (std::array<float, 2>{0.25f, 0.25f}));
  EXPECT_EQ(store.uvs[1], (std::array<float, 2>{0.5f, 1.0f}));
}

// The position moves past the number on success and stays put on failure. 214748364 is INT32_MAX /
// 10 and is refused although it would fit, while 21474836 is accepted; stopping there keeps the
// next digit from overflowing.
TEST(ObjReader, ParseIndex) {
  const struct {
    std::string text;
    bool ok;
    int32_t value;
    size_t end;
  } cases[] = {
      {"12 ", true, 12, 2},      {"-7/", true, -7, 2},       {"0", true, 0, 1},
      {"+3", false, 0, 0},       {"-", false, 0, 0},         {"", false, 0, 0},
      {"/3", false, 0, 0},       {"21474836", true, 21474836, 8}, {"214748364", false, 0, 0},
      {"999999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    int32_t value = 0;
    EXPECT_EQ(parse_obj_index(c.text, pos, value), c.ok) << c.text;
    EXPECT_EQ(pos, c.end) << c.text;
    // The value is compared after a success alone, as a failed parse makes no promise about it.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ObjReader, MtlTexture) {
  // The last map_Kd of a material wins, even when newmtl names it a second time, so wood ends with
  // third.png. Blanks around a name are dropped, but the name must match in full and in letter
  // case: neither "woodwork" nor "Wood" is "wood". A map_Ka line gives no diffuse texture.
  const std::string mtl =
      "newmtl wood\nmap_Kd first.png\nKd 1 1 1\nmap_Kd  second file.png  \n"
      "newmtl stone\nmap_Ka ambient.png\n"
      "newmtl woodwork\nmap_Kd other.png\n"
      "  newmtl  wood  \nmap_Kd third.png\n"
      "newmtl glass\nmap_Kd\n";
  const struct {
    std::string material, texture;
  } cases[] = {
      {"wood", "third.png"}, {"stone", ""}, {"woodwork", "other.png"}, {"glass", ""}, {"missing", ""}, {"Wood", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_mtl_texture_in_text(c.material, mtl), c.texture) << c.material;
  // A file that cannot be opened and an empty path both mean no texture, not an error.
  EXPECT_EQ(find_mtl_texture("wood", "/no/such/file.mtl"), "");
  EXPECT_EQ(find_mtl_texture("wood", ""), "");
}

TEST(ObjReader, MaterialsFromTheMtlBesideTheFile) {
  obj_folder folder("obj_reader_materials");
  fs::create_directories(folder.path / "sub");
  folder.write("sub/things.mtl", "newmtl a\nmap_Kd a1.png\nmap_Kd tex\\a2.png\nnewmtl b\nmap_Kd b.png\n");
  const std::string obj = folder.write(
      "model.obj", three_points + "f 1 2 3\nmtllib sub\\things.mtl\nusemtl a\nf 1 2 3\nusemtl b\nusemtl a\nf 3 2 1\n");
  obj_import_store store;
  std::string error;
  ASSERT_EQ(read_obj_file(store, obj, error), 0) << error;
  // The backslash in the mtllib line becomes a folder separator, and the path is taken from the
  // OBJ file's folder. Texture names in the store keep their backslashes as written.
  EXPECT_EQ(store.mtl_path, (folder.path / "sub/things.mtl").string());
  // Each usemtl line adds an entry, even for a name used before, so a, b, a gives three. Of a's
  // two map_Kd lines the later one counts.
  EXPECT_EQ(store.material_textures, (std::vector<std::string>{"tex\\a2.png", "b.png", "tex\\a2.png"}));
  ASSERT_EQ(store.faces.size(), 3u);
  // A face before the first usemtl gets number 0, the same as a face after it. The last face gets
  // 2, since usemtl b took number 1 although no face uses it.
  EXPECT_EQ(store.faces[0].material, 0u);
  EXPECT_EQ(store.faces[1].material, 0u);
  EXPECT_EQ(store.faces[2].material, 2u);
}

// Each limit is tested at the largest count allowed and at one more. The faces all reuse the same
// three points, so the face limit is reached without touching the point limit.
TEST(ObjReader, Failures) {
  std::string points;
  for (uint32_t k = 0; k < obj_point_limit; ++k) points += "v 1 2 3\n";
  std::string usemtl;
  for (uint32_t k = 0; k < obj_material_limit; ++k) usemtl += "usemtl m\n";
  std::string faces = three_points;
  for (uint32_t k = 0; k < obj_face_limit; ++k) faces += "f 1 2 3\n";
  const struct {
    std::string name, text, error;
  } cases[] = {
      {"640,000 points", points, ""},
      {"640,001 points", points + "v 0 0 0\n", "error: too many points"},
      {"999 materials", usemtl, ""},
      {"1000 materials", usemtl + "usemtl m\n", "error: too many materials"},
      {"640,000 faces", faces, ""},
      {"640,001 faces", faces + "f 1 2 3\n", "error: too many polygons"},
  };
  for (const auto& c : cases) {
    obj_import_store store;
    std::string error;
    EXPECT_EQ(read_obj_text(store, c.text, "", error), c.error.empty() ? 0 : -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  obj_import_store store;
  std::string error;
  EXPECT_EQ(read_obj_file(store, "/no/such/model.obj", error), -1);
  EXPECT_EQ(error, "error: cannot open file");
}

TEST(ObjReader, Utf16FilesAndLongLines) {
  const std::string text = three_points + "usemtl \xC3\xA9t\xC3\xA9\nf 1 2 3\r\n";
  // The byte-order mark goes in front so that the reader can tell the two byte orders apart. The
  // accented letters lie outside ASCII, so the text is more than bytes padded with zeros.
  std::u16string wide = u"\uFEFF" + utf8_to_utf16(text);
  std::string le, be;
  for (char16_t u : wide) {
    // The letter v, 0x0076, is written as 76 00 in the first text and as 00 76 in the second.
    le += char(u & 0xFF), le += char(u >> 8);
    be += char(u >> 8), be += char(u & 0xFF);
  }
  for (const std::string& bytes : {le, be}) {
    obj_import_store store;
    std::string error;
    ASSERT_EQ(read_obj_text(store, bytes, "", error), 0);
    EXPECT_EQ(store.points.size(), 3u);
    ASSERT_EQ(store.faces.size(), 1u);
    EXPECT_EQ(face_points(store, 0), (std::vector<uint32_t>{0, 1, 2}));
  }
  // A line of more than 1024 characters is cut: its rest is a line of its own.
  obj_text_reader reader;
  // 1030 characters against a limit of 1024 leave 6 for the next line. A line keeps its line feed
  // when it has one, so the rest reads as "xxxxxx\n", while the last line of the text comes back
  // without any.
  const std::string long_line = std::string(1030, 'x') + "\nv 1 2 3";
  reader.open_memory(long_line);
  std::string line;
  ASSERT_TRUE(reader.read_text_line(line));
  EXPECT_EQ(line.size(), obj_text_line_limit);
  ASSERT_TRUE(reader.read_text_line(line));
  EXPECT_EQ(line, "xxxxxx\n");
  ASSERT_TRUE(reader.read_text_line(line));
  EXPECT_EQ(line, "v 1 2 3");
  EXPECT_TRUE(reader.text_reader_at_end());
  EXPECT_FALSE(reader.read_text_line(line));
}

TEST(ObjReader, DropUnusedPoints) {
  obj_import_store store;
  std::string error;
  ASSERT_EQ(read_obj_text(store, "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nf 5 2 4\nf 4 2 1 2\n", "", error), 0);
  // Point 2, counted from 0, is used by no face. Removing it moves 3 to 2 and 4 to 3, so the first
  // face, read as 4, 1, 3, becomes 3, 1, 2. The remaining points keep their order, and repeated
  // corners stay.
  drop_unused_obj_points(store);
  ASSERT_EQ(store.points.size(), 4u);
  EXPECT_EQ(store.points[0][0], 0);
  EXPECT_EQ(store.points[1][0], 1);
  EXPECT_EQ(store.points[2][0], 3);
  EXPECT_EQ(store.points[3][0], 4);
  EXPECT_EQ(face_points(store, 0), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(face_points(store, 1), (std::vector<uint32_t>{2, 1, 0, 1}));
}

// Imports without a texture store; only files without textures.
int import_text(meshed_model& m, const obj_folder& folder, const std::string& text, std::string& error,
                std::vector<meshed_texture_key>& keys, const texture_store& store = {}) {
  // Each call in the same folder overwrites import.obj. The material file and the textures are
  // found because they were written beside it.
  return import_obj_file(m, folder.write("import.obj", text), store, keys, error);
}

TEST(ObjImport, ModelPointsAndPolygons) {
  obj_folder folder("obj_import_model");
  // One file unit is 100000 model units and z changes sign, which mirrors the shape, so corners
  // are reversed to keep each face turned the same way. A model that is too large is shrunk to fit
  // within 3276700, so 50 becomes that and not 5000000, while a small one is not enlarged.
  // Rounding turns 1.26 units into 1. The check for repeated points looks at the first three
  // corners in file order: 1 1 2 3 is skipped, yet 1 2 3 1 is built.
  const struct {
    std::string name, text;
    std::vector<meshed_position> points;
    std::vector<std::vector<uint32_t>> polygons;
  } cases[] = {
      {"one triangle reversed", "v 1 2 3\nv 0 0 0\nv 1 0 0\nf 1 2 3\n",
       {{100000, 200000, -300000}, {0, 0, 0}, {100000, 0, 0}}, {{2, 1, 0}}},
      {"a 100 m cube scaled", "v -50 -50 -50\nv 50 -50 -50\nv 50 50 50\nf 1 2 3\n",
       {{-3276700, -3276700, 3276700}, {3276700, -3276700, 3276700}, {3276700, 3276700, -3276700}}, {{2, 1, 0}}},
      {"a 2 m cube kept", "v -1 -1 -1\nv 1 -1 -1\nv 1 1 1\nf 1 2 3\n",
       {{-100000, -100000, 100000}, {100000, -100000, 100000}, {100000, 100000, -100000}}, {{2, 1, 0}}},
      {"rounding to the nearest unit", "v 0.0000126 -0.0000124 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       {{1, -1, 0}, {100000, 0, 0}, {0, 100000, 0}}, {{2, 1, 0}}},
      {"quad and pentagon in reverse", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\nf 1 2 3 4\nf 1 2 3 4 5\n",
       {{0, 0, 0}, {100000, 0, 0}, {100000, 100000, 0}, {0, 100000, 0}, {-100000, 50000, 0}},
       {{3, 2, 1, 0}, {4, 3, 2, 1, 0}}},
      {"first three sharing a point not built", three_points + "f 1 1 2 3\nf 1 2 3 1\n",
       {{0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}}, {{0, 2, 1, 0}}},
      {"unused points dropped", "v 9 9 9\nv 0 0 0\nv 8 8 8\nv 1 0 0\nv 0 1 0\nf 2 4 5\n",
       {{0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}}, {{2, 1, 0}}},
  };
  for (const auto& c : cases) {
    meshed_model m;
    std::string error;
    std::vector<meshed_texture_key> keys;
    ASSERT_EQ(import_text(m, folder, c.text, error, keys), 0) << c.name << ": " << error;
    ASSERT_EQ(meshed_point_count(m), int32_t(c.points.size())) << c.name;
    for (size_t k = 0; k < c.points.size(); ++k) EXPECT_EQ(meshed_get_point(m, int32_t(k)), c.points[k]) << c.name;
    ASSERT_EQ(meshed_polygon_count(m), int32_t(c.polygons.size())) << c.name;
    for (size_t p = 0; p < c.polygons.size(); ++p) {
      meshed_check_polygon(m, int32_t(p));
      EXPECT_EQ(model_corners(m, int32_t(p)), c.polygons[p]) << c.name;
    }
    // The model has one material more than the file has usemtl lines, so a file without any still
    // gives one.
    EXPECT_EQ(m.live.material_count(), 1u) << c.name;
    EXPECT_TRUE(keys.empty()) << c.name;
  }
}

TEST(ObjImport, TextureCoordinatesAndMaterialsOfPolygons) {
  obj_folder folder("obj_import_uv");
  meshed_model m;
  std::string error;
  std::vector<meshed_texture_key> keys;
  const std::string text = three_points + "vt 0.25 0.75\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\nusemtl a\nusemtl b\nf 1 2 3\n";
  ASSERT_EQ(import_text(m, folder, text, error, keys), 0) << error;
  ASSERT_EQ(meshed_polygon_count(m), 2);
  EXPECT_EQ(m.live.material_count(), 3u);
  // A polygon read before the first usemtl takes material 0, the one that usemtl a opens. The
  // second polygon follows usemtl b and takes 1.
  EXPECT_EQ(meshed_polygon_material(m, 0), 0);
  EXPECT_EQ(meshed_polygon_material(m, 1), 1);
  // Corner 0 is the face's last corner.
  const meshed_uv first = meshed_get_corner_data(m, 0, 0, 0);
  // The last corner is 3/3, whose coordinate is "0 1"; the flip makes its second value 1 - 1 = 0.
  EXPECT_EQ(first.u, 0.0f);
  EXPECT_EQ(first.v, 0.0f);
  const meshed_uv last = meshed_get_corner_data(m, 0, 0, 2);
  // Corner 2 is the file's first corner, 1/1, with 0.25 and 1 - 0.75.
  EXPECT_EQ(last.u, 0.25f);
  EXPECT_EQ(last.v, 0.25f);
  // Corners naming no coordinate take the first one.
  const meshed_uv none = meshed_get_corner_data(m, 1, 0, 1);
  EXPECT_EQ(none.u, 0.25f);
}

TEST(ObjImport, FailureLeavesTheModelUnchanged) {
  obj_folder folder("obj_import_failure");
  meshed_model m;
  std::string error;
  std::vector<meshed_texture_key> keys;
  ASSERT_EQ(import_text(m, folder, three_points + "f 1 2 3\n", error, keys), 0);
  std::string many;
  // The loop runs up to and including the limit, which gives one material too many.
  for (uint32_t k = 0; k <= obj_material_limit; ++k) many += "usemtl x\n";
  EXPECT_EQ(import_text(m, folder, many, error, keys), -1);
  EXPECT_EQ(error, "error: too many materials");
  // The counts are still those of the first import, so a file that fails while being read neither
  // empties nor extends the model.
  EXPECT_EQ(meshed_point_count(m), 3);
  EXPECT_EQ(meshed_polygon_count(m), 1);
}

TEST(ObjImport, DiffuseTexturesStoredOncePerMaterial) {
  obj_folder folder("obj_import_textures");
  fs::create_directories(folder.path / "tex");
  ASSERT_EQ(std::system(("convert -size 4x4 xc:red " + (folder.path / "tex/red.png").string()).c_str()), 0);
  // The backslash in the texture path must work as a folder separator when the image is opened.
  // The second material names an image that does not exist.
  folder.write("m.mtl", "newmtl red\nmap_Kd tex\\red.png\nnewmtl gone\nmap_Kd missing.png\n");
  const std::string text = "mtllib m.mtl\n" + three_points + "usemtl red\nf 1 2 3\nusemtl gone\nusemtl red\nf 3 2 1\n";
  std::vector<std::pair<meshed_texture_key, size_t>> stored;
  const texture_store store = [&](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
    stored.emplace_back(key, bytes.size());
    return 0;
  };
  meshed_model m;
  std::string error;
  std::vector<meshed_texture_key> keys;
  // The current folder plays no part in finding the files.
  const fs::path before = fs::current_path();
  // If the test ran inside the folder, files looked up from the current directory would be found
  // by chance and the check would prove nothing.
  ASSERT_NE(before, folder.path);
  ASSERT_EQ(import_text(m, folder, text, error, keys, store), 0) << error;
  EXPECT_EQ(fs::current_path(), before);
  // The keys follow the usemtl lines red, gone, red. The missing image adds no key and does not
  // fail the import, while red is stored again for its second use, under the same key.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_GT(stored[0].second, 0u);
  EXPECT_EQ(m.live.material_count(), 4u);
  EXPECT_EQ(meshed_get_material(m, 0).keys[0], keys[0]);
  // A material whose image is missing keeps the all-zero key, as does the extra material at the
  // end.
  EXPECT_EQ(meshed_get_material(m, 1).keys[0], meshed_texture_key{});
  EXPECT_EQ(meshed_get_material(m, 2).keys[0], keys[0]);
  EXPECT_EQ(meshed_get_material(m, 3).keys[0], meshed_texture_key{});

  const texture_store failing = [](const meshed_texture_key&, const std::vector<uint8_t>&) { return -1; };
  // A store that refuses a texture fails the whole import, unlike an image that cannot be found.
  EXPECT_EQ(import_text(m, folder, text, error, keys, failing), -1);
  EXPECT_EQ(error, "texture error");
}

// A German locale writes "1,5": the reader must still read "1.5" as 1.5.
TEST(ObjReader, SameResultUnderAGermanLocale) {
  obj_folder folder("obj_reader_locale");
  // setlocale returns null when the locale is not installed. It is then built in the scratch
  // folder, and LOCPATH has to be set before the second attempt because glibc looks there for it.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    const std::string made = "localedef -i de_DE -f UTF-8 " + (folder.path / "de_DE.UTF-8").string();
    ASSERT_EQ(std::system(made.c_str()), 0);
    setenv("LOCPATH", folder.path.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  // Confirms that the decimal comma is in force. Without this the checks below could pass with the
  // locale never applied.
  EXPECT_STREQ(buffer, "1,5");
  check_face_cases("de_DE: ");
  obj_import_store store;
  std::string error;
  ASSERT_EQ(read_obj_text(store, "v 1.5 -0.25 2e-1\nvt 0.25 0.75\n", "", error), 0);
  EXPECT_EQ(store.points[0], (std::array<float, 3>{1.5f, -0.25f, 0.2f}));
  EXPECT_EQ(store.uvs[0], (std::array<float, 2>{0.25f, 0.25f}));
  // The locale belongs to the whole process, so it is put back for the tests that follow, before
  // the folder holding its files is deleted.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}


// OBJ files that assimp writes from a glTF and a COLLADA fixture read with
// the counts that tinyobjloader reads from them.
TEST(ObjReader, FilesWrittenByAssimpReadLikeTinyObjLoader) {
  obj_folder folder("obj_reader_assimp");
  const std::string glb =
      write_glb_fixture(triangle_description({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 0, 2, 3, 0, 3, 4}),
                        "obj_reader_assimp.glb");
  // Two quads on six points that share the edge between points 0 and 1, with a texture coordinate
  // at each corner. The glTF source holds triangles alone, so this one brings in faces of four
  // corners.
  const std::string dae = folder.write("quads.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries>
    <geometry id="q"><mesh>
      <source id="q-pos"><float_array id="q-pos-array" count="18">0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1</float_array>
        <technique_common><accessor source="#q-pos-array" count="6" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <source id="q-uv"><float_array id="q-uv-array" count="12">0 0 1 0 1 1 0 1 0.5 0.5 0.25 0.75</float_array>
        <technique_common><accessor source="#q-uv-array" count="6" stride="2">
          <param name="S" type="float"/><param name="T" type="float"/>
        </accessor></technique_common></source>
      <vertices id="q-vtx"><input semantic="POSITION" source="#q-pos"/></vertices>
      <polylist count="2"><input semantic="VERTEX" source="#q-vtx" offset="0"/>
        <input semantic="TEXCOORD" source="#q-uv" offset="1" set="0"/>
        <vcount>4 4</vcount><p>0 0 1 1 2 2 3 3 0 0 4 4 5 5 1 1</p></polylist>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="scene">
    <node id="n"><instance_geometry url="#q"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)");
  for (const std::string& source : {glb, dae}) {
    SCOPED_TRACE(source);
    const std::string obj = (folder.path / (fs::path(source).stem().string() + ".obj")).string();
    // The output goes to a log file so that the assertion can print it when the export fails.
    const std::string command = "assimp export " + source + " " + obj + " > " + obj + ".log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(obj + ".log");
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // The last argument turns off triangulation. With it on, quads would be split and the corner
    // counts could not match those of the store.
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, obj.c_str(), folder.path.c_str(), false))
        << err;
    // tinyobjloader groups faces by shape, whereas the store has a single list, so the counts are
    // joined in shape order to compare face by face.
    std::vector<uint32_t> corner_counts;
    for (const tinyobj::shape_t& shape : shapes)
      for (unsigned char n : shape.mesh.num_face_vertices) corner_counts.push_back(n);
    obj_import_store store;
    std::string error;
    ASSERT_EQ(read_obj_file(store, obj, error), 0) << error;
    // attrib keeps plain lists of numbers, three to a point and two to a texture coordinate, hence
    // the divisions.
    EXPECT_EQ(store.points.size(), attrib.vertices.size() / 3);
    EXPECT_EQ(store.uvs.size(), attrib.texcoords.size() / 2);
    ASSERT_EQ(store.faces.size(), corner_counts.size());
    // Two empty lists would agree, so this makes sure that there was something to compare.
    ASSERT_FALSE(corner_counts.empty());
    for (size_t f = 0; f < corner_counts.size(); ++f) EXPECT_EQ(store.faces[f].corner_count, corner_counts[f]) << f;
    // Values are compared exactly, not within a tolerance, so both readers must turn the same text
    // into the same float. Number a of point k is at 3 * k + a.
    for (size_t k = 0; k < store.points.size(); ++k)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(store.points[k][a], attrib.vertices[3 * k + size_t(a)]);
  }
}

}  // namespace
}  // namespace tavrin
