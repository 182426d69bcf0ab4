// Meshes written as GLB files and read back through the glTF importer and
// the model's save, written as COLLADA files and read back through the
// COLLADA importer, and written as OBJ/MTL files and read back by
// tinyobjloader: the same triangles (positions within one container unit,
// 10 micrometres; texture coordinates within 1e-5) with the same material
// colours.
#include <tiny_obj_loader.h>  // its implementation is compiled by obj_writer_test.cpp

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "mesh/model/meshed_model.h"
#include "mesh/model/meshed_save.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_textures.h"
#include "meshio/collada_import.h"
#include "meshio/collada_writer.h"
#include "meshio/glb_import.h"
#include "meshio/glb_writer.h"
#include "meshio/obj_writer.h"
#include "tests/meshio/export_fixture.h"

namespace tavrin {
namespace {

struct read_triangle {
  std::array<std::array<int32_t, 3>, 3> position;
  std::array<std::array<float, 2>, 3> uv;
  std::array<float, 4> colour;
  bool textured;
};

// Every triangle of a blob as the writers see it, with its group's colour
// and whether the group names a base-colour texture.
std::string describe(const read_triangle& t) {
  std::string s;
  for (size_t k = 0; k < 3; ++k)
    s += "(" + std::to_string(t.position[k][0]) + " " + std::to_string(t.position[k][1]) + " " +
         std::to_string(t.position[k][2]) + " / " + std::to_string(t.uv[k][0]) + " " + std::to_string(t.uv[k][1]) + ") ";
  s += "colour " + std::to_string(t.colour[0]) + " " + std::to_string(t.colour[1]) + " " + std::to_string(t.colour[2]) +
       " " + std::to_string(t.colour[3]) + (t.textured ? " textured" : "");
  return s;
}

std::vector<read_triangle> triangles_of(const std::vector<uint8_t>& blob) {
  std::vector<read_triangle> out;
  export_mesh_reader reader;
  EXPECT_TRUE(reader.open(blob.data(), uint32_t(blob.size()), false));
  std::vector<export_corner> corners;
  for (size_t g = 0; g < reader.group_count(); ++g) {
    corners.clear();
    reader.triangulate_group(g, corners);
    const export_group_material& m = reader.material(g);
    bool textured = false;
    for (uint8_t b : m.texture_keys[0]) textured |= b != 0;
    for (size_t c = 0; c + 2 < corners.size(); c += 3) {
      read_triangle t{};
      for (size_t k = 0; k < 3; ++k) {
        for (size_t a = 0; a < 3; ++a) t.position[k][a] = corners[c + k].position_units[a];
        t.uv[k] = {corners[c + k].uv[0], corners[c + k].uv[1]};
      }
      std::copy(std::begin(m.colour), std::end(m.colour), t.colour.begin());
      t.textured = textured;
      out.push_back(t);
    }
  }
  return out;
}

// Texture coordinates are compared on textured triangles only: an
// untextured polygon's are made up from its box in the plane it faces, so
// they follow the axes it is read in (the GLB writer's third axis is
// negated) and are no data of the mesh.
bool corner_matches(const read_triangle& a, size_t i, const read_triangle& b, size_t j) {
  for (size_t k = 0; k < 3; ++k)
    if (std::abs(int64_t(a.position[i][k]) - b.position[j][k]) > 1) return false;
  return !a.textured || (std::fabs(a.uv[i][0] - b.uv[j][0]) <= 1e-5f && std::fabs(a.uv[i][1] - b.uv[j][1]) <= 1e-5f);
}

// The same corners in the same turning order, whichever corner comes first.
bool same_triangle(const read_triangle& a, const read_triangle& b) {
  if (a.textured != b.textured) return false;
  for (size_t k = 0; k < 4; ++k)
    if (std::fabs(a.colour[k] - b.colour[k]) > 0.5f / 255) return false;
  for (size_t shift = 0; shift < 3; ++shift) {
    bool all = true;
    for (size_t i = 0; i < 3 && all; ++i) all = corner_matches(a, i, b, (i + shift) % 3);
    if (all) return true;
  }
  return false;
}

void expect_same_triangles(const std::vector<read_triangle>& expected, std::vector<read_triangle> actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const read_triangle& t : expected) {
    auto found = std::find_if(actual.begin(), actual.end(), [&](const read_triangle& u) { return same_triangle(t, u); });
    if (found == actual.end()) {
      std::string left;
      for (const read_triangle& u : actual) left += "\n  " + describe(u);
      FAIL() << "lost: " << describe(t) << "\nleft:" << left;
    }
    actual.erase(found);
  }
}

// The blob exported as the only part of a GLB file, imported into a model
// and saved again.
std::vector<uint8_t> through_glb(const std::vector<uint8_t>& blob, bool with_texture) {
  export_folder folder;
  export_job job = job_of({blob});
  pack_rotation(quat{0, 0, 0, 1}, job.parts[0].packed_rotation);
  if (with_texture) add_texture(job, key_of(0x5A), 2);
  const std::string path = folder.file("round.glb");
  EXPECT_EQ(write_glb_file(path, job, u"Ann"), 0);
  meshed_model model;
  std::vector<meshed_texture_key> keys;
  std::string error;
  const texture_store keep_all = [](const meshed_texture_key&, const std::vector<uint8_t>&) { return 0; };
  EXPECT_EQ(import_glb(model, path, keep_all, keys, error), 0) << error;
  std::vector<uint8_t> saved;
  EXPECT_EQ(meshed_save_blob(model, saved), 0);
  return saved;
}

// The blob exported as the only part of a COLLADA file (either batching),
// imported into a model and saved again.
std::vector<uint8_t> through_collada(const std::vector<uint8_t>& blob, bool with_texture, uint32_t groups_per_geometry) {
  export_folder folder;
  export_job job = job_of({blob});
  pack_rotation(quat{0, 0, 0, 1}, job.parts[0].packed_rotation);
  if (with_texture) {
    add_texture(job, key_of(0x5A), 2);
    EXPECT_EQ(write_texture_file(job.items.back(), folder.path()), 0);
  }
  const std::string path = folder.file("round.dae");
  EXPECT_EQ(write_collada_file(path, job, u"Ann", groups_per_geometry), 0);
  meshed_model model;
  std::vector<meshed_texture_key> keys;
  std::string error;
  const texture_store keep_all = [](const meshed_texture_key&, const std::vector<uint8_t>&) { return 0; };
  EXPECT_EQ(import_collada_file(model, path, keep_all, keys, error), 0) << error;
  std::vector<uint8_t> saved;
  EXPECT_EQ(meshed_save_blob(model, saved), 0);
  return saved;
}

// The blob exported as the only part of an OBJ file and read back by
// tinyobjloader, turned back into container axes and units.
std::vector<read_triangle> through_obj(const std::vector<uint8_t>& blob, bool with_texture) {
  export_folder folder;
  export_job job = job_of({blob});
  if (with_texture) {
    add_texture(job, key_of(0x5A), 2);
    EXPECT_EQ(write_texture_file(job.items.back(), folder.path()), 0);
  }
  const std::string obj_path = folder.file(job.object_name + ".obj");
  EXPECT_EQ(write_obj_files(obj_path, folder.file(job.object_name + ".mtl"), job, u"Ann"), 0);
  tinyobj::ObjReaderConfig config;
  config.mtl_search_path = folder.path();
  config.triangulate = false;
  tinyobj::ObjReader reader;
  std::vector<read_triangle> out;
  EXPECT_TRUE(reader.ParseFromFile(obj_path, config)) << reader.Error();
  const tinyobj::attrib_t& a = reader.GetAttrib();
  const auto& materials = reader.GetMaterials();
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      EXPECT_EQ(shape.mesh.num_face_vertices[f], 3u);
      read_triangle t{};
      for (size_t k = 0; k < 3; ++k) {
        const tinyobj::index_t index = shape.mesh.indices[3 * f + k];
        const float* v = &a.vertices[3 * size_t(index.vertex_index)];
        const double obj_to_units[3] = {v[0], -double(v[2]), v[1]};  // OBJ's (x, z, -y) back to (x, y, z)
        for (size_t c = 0; c < 3; ++c) t.position[k][c] = int32_t(std::lround(obj_to_units[c] * 100000));
        const float* uv = &a.texcoords[2 * size_t(index.texcoord_index)];
        t.uv[k] = {uv[0], float(1.0 - double(uv[1]))};
      }
      const tinyobj::material_t& m = materials.at(size_t(shape.mesh.material_ids[f]));
      t.colour = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.dissolve};
      t.textured = !m.diffuse_texname.empty();
      out.push_back(t);
    }
  }
  return out;
}

void put_uv_pairs(std::vector<uint8_t>& blob, const std::vector<std::array<float, 2>>& pairs) {
  uint8_t* at = blob.data() + section_offset_of(blob, section_uv_pairs);
  for (const auto& p : pairs) {
    put_f32le(at, p[0]);
    put_f32le(at + 4, p[1]);
    at += mesh_uv_pair_size;
  }
}

// A tetrahedron (faces far from coplanar, so the import merges none of
// them into quads) in one coloured group, and one textured triangle away
// from it in a second group.
std::vector<uint8_t> tetrahedron_and_textured_triangle(bool short_forms) {
  mesh_blob_fixture f;
  f.short_forms = short_forms;
  f.points = 7;
  const int32_t unit = short_forms ? 1 : 100;  // 6-byte points are millimetres
  f.coordinates = {{0, 0, 0},          {1000 * unit, 0, 0},   {0, 1000 * unit, 0}, {0, 0, 1000 * unit},
                   {3000 * unit, 0, 5}, {4000 * unit, 7, 0}, {3000 * unit, 1234 * unit, -2500 * unit}};
  fixture_group solid;
  solid.polygons = {fixture_triangle(0, 2, 1), fixture_triangle(0, 1, 3), fixture_triangle(0, 3, 2),
                    fixture_triangle(1, 2, 3)};
  fixture_group textured;
  textured.key = key_of(0x5A);
  textured.polygons = {fixture_polygon{{{4, 5, 6}}, true}};
  f.groups = {solid, textured};
  f.surface10_groups = {0, 1};
  std::vector<uint8_t> blob = f.build();
  set_surface10(blob, 0, {200, 100, 50, 255}, {0, 0, 0}, 0);
  set_surface10(blob, 1, {10, 250, 128, 255}, {0, 0, 0}, 0);
  put_uv_pairs(blob, {{0.25f, 0.75f}, {0.125f, 0.5f}, {0.875f, 0.0625f}});
  return blob;
}

// A fan of triangles around a centre with the rim points alternately high
// and low, so no two neighbours lie near one plane, in one group without a
// surface record.
std::vector<uint8_t> zigzag_fan() {
  mesh_blob_fixture f;
  const uint32_t spokes = 12;
  f.points = spokes + 1;
  f.coordinates.push_back({0, 0, 0});
  for (uint32_t i = 0; i < spokes; ++i) {
    const double angle = 2 * 3.14159265358979 * i / spokes;
    f.coordinates.push_back({int32_t(std::lround(150000 * std::cos(angle))),
                             int32_t(std::lround(150000 * std::sin(angle))), int32_t(i % 2 ? 90000 : -90000)});
  }
  fixture_group g;
  for (uint32_t i = 0; i < spokes; ++i) g.polygons.push_back(fixture_triangle(0, 1 + i, 1 + (i + 1) % spokes));
  f.groups = {g};
  return f.build();
}

// The cube with its base-colour texture and one texture pair per corner,
// each face mapping the whole picture.
std::vector<uint8_t> textured_cube() {
  mesh_blob_fixture f = cube_fixture();
  f.groups[0].key = key_of(0x5A);
  for (fixture_polygon& p : f.groups[0].polygons) p.textured = true;
  std::vector<uint8_t> blob = f.build();
  std::vector<std::array<float, 2>> pairs;
  for (int face = 0; face < 6; ++face)
    for (const std::array<float, 2>& uv : {std::array<float, 2>{0, 0}, {0, 1}, {1, 1}, {1, 0}}) pairs.push_back(uv);
  put_uv_pairs(blob, pairs);
  return blob;
}

// A square of 4 m with a square hole of 1 m, tilted out of every axis
// plane, and a second group of the same shape in list 1.
std::vector<uint8_t> squares_with_holes() {
  mesh_blob_fixture f;
  f.points = 16;
  for (int copy = 0; copy < 2; ++copy) {
    const int32_t lift = copy * 700000;
    for (const auto& xy : {std::array<int32_t, 2>{-200000, -200000}, {200000, -200000}, {200000, 200000},
                           {-200000, 200000}, {-50000, -50000}, {-50000, 50000}, {50000, 50000}, {50000, -50000}})
      f.coordinates.push_back({xy[0], xy[1] + xy[0] / 3, lift + xy[1] / 2 - xy[0] / 5});
  }
  fixture_group below, above;
  below.polygons = {fixture_polygon{{{0, 1, 2, 3}, {4, 5, 6, 7}}, false}};
  above.polygons = {fixture_polygon{{{8, 9, 10, 11}, {12, 13, 14, 15}}, false}};
  above.flags = 1;
  f.groups = {below, above};
  return f.build();
}

struct round_trip_case {
  const char* name;
  std::vector<uint8_t> blob;
  bool textured;
  size_t triangles;
};

std::vector<round_trip_case> round_trip_cases() {
  return {{"12-byte points", tetrahedron_and_textured_triangle(false), true, 5},
          {"6-byte points", tetrahedron_and_textured_triangle(true), true, 5},
          {"zigzag fan", zigzag_fan(), false, 12},
          {"cube", cube_fixture().build(), false, 12},
          {"textured cube", textured_cube(), true, 12},
          {"squares with holes in two lists", squares_with_holes(), false, 16}};
}

TEST(ExportRoundTrip, GlbGivesTheSameTrianglesAndColours) {
  for (const round_trip_case& c : round_trip_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<read_triangle> before = triangles_of(c.blob);
    ASSERT_EQ(before.size(), c.triangles);
    const std::vector<uint8_t> after = through_glb(c.blob, c.textured);
    ASSERT_FALSE(after.empty());
    expect_same_triangles(before, triangles_of(after));
  }
}

// The COLLADA import takes an effect's texture, not its colour.
std::vector<read_triangle> without_colours(std::vector<read_triangle> triangles) {
  for (read_triangle& t : triangles) t.colour = {1, 1, 1, 1};
  return triangles;
}

TEST(ExportRoundTrip, ColladaGivesTheSameTriangles) {
  for (const round_trip_case& c : round_trip_cases()) {
    for (uint32_t k : {collada_groups_per_geometry, collada_small_groups_per_geometry}) {
      SCOPED_TRACE(std::string(c.name) + ", groups per geometry " + std::to_string(k));
      const std::vector<read_triangle> before = triangles_of(c.blob);
      ASSERT_EQ(before.size(), c.triangles);
      const std::vector<uint8_t> after = through_collada(c.blob, c.textured, k);
      ASSERT_FALSE(after.empty());
      expect_same_triangles(without_colours(before), without_colours(triangles_of(after)));
    }
  }
}

TEST(ExportRoundTrip, ObjGivesTheSameTrianglesAndColours) {
  for (const round_trip_case& c : round_trip_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<read_triangle> before = triangles_of(c.blob);
    ASSERT_EQ(before.size(), c.triangles);
    expect_same_triangles(before, through_obj(c.blob, c.textured));
  }
}

}  // namespace
}  // namespace tavrin
