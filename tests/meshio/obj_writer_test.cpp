/*
 * Builds small mesh blobs, runs them through the OBJ and MTL writer and compares the resulting
 * text, mostly in memory. The helpers below turn a job into two strings and pick lines by prefix,
 * so a test can pin one property: numbering, axes, materials or textures. The last test writes
 * real files and has two independent readers, tinyobjloader and Assimp, load them. The macro on
 * this line makes the tinyobjloader header emit its function bodies, so only one source file of a
 * program may define it.
 */
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include "meshio/obj_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "meshio/export_textures.h"
#include "tests/meshio/export_fixture.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

struct obj_texts {
  std::string obj, mtl;
};

// Runs the writer on two in-memory UTF-8 files. The text is taken from their memory after both are
// closed, so closing must leave that memory readable.
obj_texts write_in_memory(const export_job& job, std::u16string_view author = u"Ann") {
  export_text_file obj, mtl;
  open_export_text_memory(obj, export_text_utf8);
  open_export_text_memory(mtl, export_text_utf8);
  write_obj_documents(obj, mtl, job, author);
  close_export_text_file(obj);
  close_export_text_file(mtl);
  return {obj.memory, mtl.memory};
}

// Strips the carriage returns so that expected texts can be written with plain line feeds. A test
// that cares about CR LF has to search the raw text instead.
std::string lf(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// rfind() with position 0 can match only at the start of the line. Callers pass "v  " with both
// spaces, which keeps "vt" and "vn" lines out of the count.
size_t count_lines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  std::istringstream in(lf(text));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// An empty prefix matches at the start of any line, so it returns the whole text split into lines.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(lf(text));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

TEST(ObjWriter, OneUntexturedTriangle) {
  const auto blob = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  const obj_texts t = write_in_memory(job_of({blob}));
  // Checked on the raw text, because lf() in the next comparison would hide missing carriage
  // returns.
  EXPECT_EQ(t.obj.find("\r\n") != std::string::npos, true);
  EXPECT_EQ(lf(t.obj),
            "\n# object: chair\n# format: .obj wavefront\n# tool: Tavrin Veskar\n# author: Ann\n\n"
            "mtllib chair.mtl\n"
            "\no mesh_1\n\n"
            "v  0.0 0.0 -1.0\nv  1.0 0.0 0.0\nv  0.0 0.0 0.0\n\n"
            "vt  1.0 1.0\nvt  0.0 0.0\nvt  1.0 0.0\n\n"
            "vn  0.0 -1.0 -0.0\n"  // the negated y of +0.0 is written as %f gives it
            "\nusemtl material_1\n\n"
            "f  1/1/1 2/2/1 3/3/1\n\n"
            "#end of file\n");
  EXPECT_EQ(lf(t.mtl),
            "\n# materials for object chair\n# format: .mtl wavefront\n\n"
            "newmtl material_1\nKd 1.000000 1.000000 1.000000\nKe 0.000000 0.000000 0.000000\nd 1.000000\n\n"
            "#end of file\n");
}

// The 12 triangles have 36 corners, yet 8 positions and 6 normals are written: equal ones within a
// batch are shared through the face indices.
TEST(ObjWriter, ACubeKeepsOneNormalPerFaceDirection) {
  const obj_texts t = write_in_memory(job_of({cube_fixture().build()}));
  EXPECT_EQ(count_lines(t.obj, "v  "), 8u);
  EXPECT_EQ(count_lines(t.obj, "vn  "), 6u);
  EXPECT_EQ(count_lines(t.obj, "f  "), 12u);
}

TEST(ObjWriter, ASecondPartContinuesTheNumbers) {
  const auto first = cube_fixture().build();
  const auto second = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  // The empty blob in the middle still uses up mesh number 2 but takes no material number, so the
  // third part is mesh_3 with material_2.
  const obj_texts t = write_in_memory(job_of({first, {}, second}));
  EXPECT_NE(t.obj.find("\r\no mesh_1\r\n"), std::string::npos);
  EXPECT_EQ(t.obj.find("o mesh_2"), std::string::npos);  // not loaded
  EXPECT_NE(t.obj.find("\r\no mesh_3\r\n"), std::string::npos);
  EXPECT_EQ(lines_starting(t.obj, "usemtl"), (std::vector<std::string>{"usemtl material_1", "usemtl material_2"}));
  EXPECT_EQ(lines_starting(t.mtl, "newmtl"), (std::vector<std::string>{"newmtl material_1", "newmtl material_2"}));
  const std::vector<std::string> faces = lines_starting(t.obj, "f  ");
  ASSERT_EQ(faces.size(), 13u);
  EXPECT_EQ(faces.back().substr(0, 5), "f  9/");  // positions 9..11, after the cube's 8
}

TEST(ObjWriter, TwoListsAreTwoBatchesThatRepeatSharedPositions) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  // Both groups draw the same three points. Each batch writes its own copies, so the second face
  // starts at position 4 and normal 2 rather than reusing 1 to 3.
  f.groups = {triangle_group(1, 1), triangle_group(1, 0)};
  const obj_texts t = write_in_memory(job_of({f.build()}));
  EXPECT_EQ(count_lines(t.obj, "v  "), 6u);
  EXPECT_EQ(count_lines(t.obj, "vn  "), 2u);
  const std::vector<std::string> faces = lines_starting(t.obj, "f  ");
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[1], "f  4/4/2 5/5/2 6/6/2");
}

TEST(ObjWriter, PositionsAreMetresInObjAxes) {
  // Coordinates are hundred-thousandths of a metre, and (x, y, z) is written as (x, z, -y). The
  // first point therefore becomes 150000 / 100000 = 1.5, then 5 / 100000 = 0.00005, then 250000 /
  // 100000 = 2.5.
  const auto blob = triangle_fixture({150000, -250000, 5}, {0, 0, 0}, {100000, 100000, 100000}).build();
  const std::vector<std::string> v = lines_starting(write_in_memory(job_of({blob})).obj, "v  ");
  EXPECT_NE(std::find(v.begin(), v.end(), "v  1.5 0.00005 2.5"), v.end());
}

TEST(ObjWriter, MapLinesOnlyForLoadedTextures) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  fixture_group loaded = triangle_group(1, 0, key_of(0xA1));
  loaded.normal_key = key_of(0xB2);
  f.groups = {loaded, triangle_group(1, 0, key_of(0xC3))};
  export_job job = job_of({f.build()});
  add_texture(job, key_of(0xA1), 0, "jpg");
  add_texture(job, key_of(0xB2), 1, "png");
  add_texture(job, key_of(0xC3), 1, "png");
  // Acts on the texture added last, key 0xC3, so it must stay behind the add_texture() calls. An
  // item that is only requested gets no map line.
  job.items.back().state = export_item_requested;
  const std::string a1(32, 'a'), b2 = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
  const std::string mtl = lf(write_in_memory(job).mtl);
  // The colour texture yields one line, the normal texture two with the same file name. The match
  // runs on into material_2, which proves that nothing else stands between them.
  EXPECT_NE(mtl.find("d 1.000000\nmap_Kd tex_a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1.jpg\nmap_bump tex_" + b2 +
                     ".png\nbump tex_" + b2 + ".png\n\nnewmtl material_2\n"),
            std::string::npos)
      << mtl;
  EXPECT_EQ(mtl.find("c3c3"), std::string::npos);
}

TEST(ObjWriter, MaterialsFromGroupBoundRecords) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  f.groups = {triangle_group(1), triangle_group(1), triangle_group(1)};
  // Group 0 gets one kind of surface record, group 2 the other and group 1 none, so the middle
  // material must show the defaults: white, no emission, opaque.
  f.surface10_groups = {0};
  f.surface71_groups = {2};
  auto blob = f.build();
  // The index counts records of one kind, not groups: record 0 of the second kind belongs to group
  // 2. Byte colours are divided by 255, so 51 gives 0.2 and the fourth byte, 102, gives d 0.4; the
  // float record is written unchanged.
  set_surface10(blob, 0, {255, 0, 51, 102}, {0, 255, 0}, 0);
  set_surface71(blob, 0, {0.25f, 0.5f, 0.75f, 0.125f}, {1, 0, 0.5f}, 1, 0);
  const std::vector<std::string> lines = lines_starting(write_in_memory(job_of({blob})).mtl, "");
  const std::vector<std::string> expected = {"Kd 1.000000 0.000000 0.200000", "Ke 0.000000 1.000000 0.000000",
                                             "d 0.400000", "Kd 1.000000 1.000000 1.000000",
                                             "Ke 0.000000 0.000000 0.000000", "d 1.000000",
                                             "Kd 0.250000 0.500000 0.750000", "Ke 1.000000 0.000000 0.500000",
                                             "d 0.125000"};
  std::vector<std::string> got;
  for (const std::string& line : lines)
    if (line.rfind("Kd", 0) == 0 || line.rfind("Ke", 0) == 0 || line.rfind("d ", 0) == 0) got.push_back(line);
  EXPECT_EQ(got, expected);
}

// The first group's polygon yields no triangle. Its usemtl line must stay and use up material_1,
// otherwise the second group would no longer get material_2.
TEST(ObjWriter, AGroupWithoutTrianglesKeepsItsUsemtlLine) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  fixture_group flat;
  flat.polygons = {fixture_polygon{{{0, 1}}, false}};
  f.groups = {flat, triangle_group(1)};
  const std::string obj = lf(write_in_memory(job_of({f.build()})).obj);
  EXPECT_NE(obj.find("\nusemtl material_1\n\n\n\nusemtl material_2\n\nf  "), std::string::npos) << obj;
}

TEST(ObjWriter, BothPointFormsAreNumberedSixByteFirst) {
  // The short form counts millimetres, so 1000 is written as 1.0, while the 12-byte form keeps
  // hundred-thousandths.
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {1000, 0, 0}, {0, 1000, 0});  // millimetres
  f.short_forms = true;
  auto blob = f.build();
  // One 12-byte point after the 6-byte points, counted in the header.
  const uint64_t at = section_offset_of(blob, section_points);
  // The triangle uses point indices 0 to 2. If the 12-byte point were numbered first, index 0
  // would mean this one and a position with x = 10.0 would appear.
  const uint8_t far_point[12] = {0x40, 0x42, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // x = 1000000
  blob.insert(blob.begin() + long(at), far_point, far_point + 12);
  // The data pointer is taken after the insert, which may have moved the buffer.
  put_u16le(blob.data() + mesh_header::point_count, 1);
  const std::vector<std::string> v = lines_starting(write_in_memory(job_of({blob})).obj, "v  ");
  EXPECT_EQ(v, (std::vector<std::string>{"v  0.0 0.0 -1.0", "v  1.0 0.0 0.0", "v  0.0 0.0 0.0"}));
}

TEST(ObjWriter, ABlobThatFailsTheCheckIsLeftOut) {
  auto broken = cube_fixture().build();
  // One missing byte is enough for the whole part to be skipped. As with an empty blob, the next
  // part keeps its own mesh number, 2, but gets the first material number.
  broken.pop_back();
  const auto good = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  const obj_texts t = write_in_memory(job_of({broken, good}));
  EXPECT_EQ(t.obj.find("o mesh_1"), std::string::npos);
  EXPECT_NE(t.obj.find("o mesh_2"), std::string::npos);
  EXPECT_EQ(lines_starting(t.mtl, "newmtl"), std::vector<std::string>{"newmtl material_1"});
}

TEST(ObjWriter, FilesReadBackWithTinyObjLoaderAndAssimp) {
  export_folder folder;
  mesh_blob_fixture f = cube_fixture();
  // Adds a textured triangle to the cube as a second group, so the first part has 13 faces and two
  // materials and the second part one of each.
  f.groups.push_back(triangle_group(1, 0, key_of(0x44)));
  export_job job = job_of({f.build(), triangle_fixture({150000, -250000, 5}, {0, 0, 0}, {0, 0, 100000}).build()});
  add_texture(job, key_of(0x44), 2);
  ASSERT_EQ(write_texture_file(job.items.back(), folder.path()), 0);
  const std::string obj_path = folder.file("chair.obj"), mtl_path = folder.file("chair.mtl");
  ASSERT_EQ(write_obj_files(obj_path, mtl_path, job, u"Ann \"the\" builder"), 0);
  // The file opens directly with the blank CR LF line, so there is no byte order mark in front of
  // it.
  EXPECT_EQ(read_text(obj_path).substr(0, 3), "\r\n#");

  tinyobj::ObjReaderConfig config;
  config.mtl_search_path = folder.path();
  // Keeps the reader from splitting faces, so the count below is the number of f lines in the
  // file.
  config.triangulate = false;
  tinyobj::ObjReader reader;
  ASSERT_TRUE(reader.ParseFromFile(obj_path, config)) << reader.Error();
  const auto& attrib = reader.GetAttrib();
  size_t triangles = 0;
  for (const auto& shape : reader.GetShapes()) triangles += shape.mesh.num_face_vertices.size();
  EXPECT_EQ(triangles, 12u + 1u + 1u);
  EXPECT_EQ(reader.GetShapes().size(), 2u);
  EXPECT_EQ(reader.GetMaterials().size(), 3u);
  // Every cube corner is at +-1 m; the second part's first point is (1.5, 0.00005, 2.5).
  const auto& cube = reader.GetShapes()[0].mesh;
  // The cube's group comes first in the first shape, so its 12 triangles own the first 36 indices.
  for (size_t i = 0; i < 36; ++i) {
    const int v = cube.indices[i].vertex_index;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::abs(attrib.vertices[3 * size_t(v) + size_t(k)]), 1.0f);
  }
  bool found = false;
  for (size_t v = 0; v + 2 < attrib.vertices.size(); v += 3)
    found |= attrib.vertices[v] == 1.5f && attrib.vertices[v + 1] == 0.00005f && attrib.vertices[v + 2] == 2.5f;
  EXPECT_TRUE(found);
  // Material 1 is the cube part's textured group; its file name is "tex_", 32 hex digits and a
  // four-character extension.
  EXPECT_EQ(reader.GetMaterials()[1].diffuse_texname.size(), 4 + 32 + 4u);

  const std::string info = command_output("assimp info '" + obj_path + "' 2>&1");
  EXPECT_EQ(assimp_info_field(info, "Faces:"), "14") << info;
  EXPECT_EQ(assimp_info_field(info, "Minimum point"), "(-1.000000 -1.000000 -1.000000)") << info;
  // The largest x and z come from the second part's first point, the largest y from the cube, so
  // the box is right only if both parts were loaded.
  EXPECT_EQ(assimp_info_field(info, "Maximum point"), "(1.500000 1.000000 2.500000)") << info;
}

}  // namespace
}  // namespace tavrin
