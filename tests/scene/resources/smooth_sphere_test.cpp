// The normals of a smooth sphere beside assimp's GenSmoothNormals at the
// same angle, on the very triangles the builder made.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "scene/resources/mesh_builder.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

// A sphere is built by the mesh builder, and its smoothed normals are compared with those assimp
// computes. The builder's output triangles, not the source polygons, are written out as OBJ text,
// so both sides smooth the same geometry and differences in splitting quads cannot matter. The
// comparison goes by vertex index, so the order of vertices has to survive the trip through the
// importer.
constexpr double pi = 3.14159265358979323846;
constexpr uint32_t rings = 12, segments = 24;

// A UV sphere of 1000 mm: the poles, then rings of points; quads between
// rings, triangles at the poles.
std::vector<uint8_t> sphere_blob() {
  mesh_blob_fixture f;
  // Coordinates are in hundredths of a millimetre, so a radius of 1000 mm is 100000.
  f.coordinates.push_back({0, 100000, 0});
  for (uint32_t r = 1; r < rings; ++r) {
    const double phi = pi * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double theta = 2 * pi * s / segments;
      f.coordinates.push_back({int32_t(std::lround(100000 * std::sin(phi) * std::cos(theta))),
                               int32_t(std::lround(100000 * std::cos(phi))),
                               int32_t(std::lround(100000 * std::sin(phi) * std::sin(theta)))});
    }
  }
  f.coordinates.push_back({0, -100000, 0});
  f.points = uint32_t(f.coordinates.size());
  const uint32_t south = f.points - 1;
  // Point 0 is the north pole and ring 1 starts at 1, so at(2, 3) is 1 + 24 + 3 = 28. The
  // remainder closes each ring: at(1, 24) is point 1 again.
  auto at = [](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  fixture_group g;
  for (uint32_t s = 0; s < segments; ++s) {
    // Neighbouring polygons run along their shared edge in opposite directions, here from s + 1 to
    // s and in the quad below from s to s + 1. All faces thus point the same way; a flipped one
    // would spoil the averaged normals.
    g.polygons.push_back(fixture_polygon{{{0, at(1, s + 1), at(1, s)}}, false});
    for (uint32_t r = 1; r + 1 < rings; ++r)
      g.polygons.push_back(fixture_polygon{{{at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)}}, false});
    g.polygons.push_back(fixture_polygon{{{south, at(rings - 1, s), at(rings - 1, s + 1)}}, false});
  }
  f.groups = {g};
  return f.build();
}

vec3 read_vec3(const uint8_t* p) { return {get_f32le(p), get_f32le(p + 4), get_f32le(p + 8)}; }

TEST(SmoothSphere, NormalsMatchAssimpGenSmoothNormals) {
  const std::vector<uint8_t> blob = sphere_blob();
  built_mesh mesh;
  ASSERT_TRUE(build_mesh(blob.data(), uint32_t(blob.size()), mesh));
  // The poles give 2 * 24 triangles and the 10 bands of quads 2 * 24 * 10, so 528 triangles and
  // 1584 vertices.
  ASSERT_EQ(mesh.vertex_count, int32_t(3 * (2 * segments + 2 * segments * (rings - 2))));

  std::string obj;
  char line[160];
  for (int32_t i = 0; i < mesh.vertex_count; ++i) {
    const vec3 p = read_vec3(mesh.static_vertices.data() + size_t(i) * vertex_static_size);
    // Nine significant digits bring a float back unchanged from text, which the exact position
    // checks below rely on.
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    obj += line;
  }
  for (int32_t t = 0; t < mesh.vertex_count / 3; ++t) {
    // OBJ indices start at 1. Each triangle names its own three vertices, so none are shared and
    // the order is kept.
    std::snprintf(line, sizeof line, "f %d %d %d\n", 3 * t + 1, 3 * t + 2, 3 * t + 3);
    obj += line;
  }
  Assimp::Importer importer;
  // The builder's threshold is a cosine, while assimp takes an angle in degrees.
  const float degrees = float(std::acos(double(static_smoothing_threshold)) * 180 / pi);
  importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, degrees);
  // Smoothing is the only step requested: joining identical vertices would break the match by
  // index. The hint names the format, as memory has no file extension. The scene belongs to the
  // importer, which must outlive its use.
  const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), aiProcess_GenSmoothNormals, "obj");
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 1u);
  const aiMesh* reference = scene->mMeshes[0];
  ASSERT_EQ(reference->mNumVertices, uint32_t(mesh.vertex_count));
  ASSERT_NE(reference->mNormals, nullptr);
  for (int32_t i = 0; i < mesh.vertex_count; ++i) {
    const uint8_t* v = mesh.static_vertices.data() + size_t(i) * vertex_static_size;
    const vec3 p = read_vec3(v + vertex_static_at::position), n = read_vec3(v + vertex_static_at::normal);
    // Equal positions prove that index i means the same vertex on both sides before the normals
    // are compared with a tolerance.
    ASSERT_EQ(p.x, reference->mVertices[i].x) << i;
    ASSERT_EQ(p.z, reference->mVertices[i].z) << i;
    EXPECT_NEAR(n.x, reference->mNormals[i].x, 1e-4) << i;
    EXPECT_NEAR(n.y, reference->mNormals[i].y, 1e-4) << i;
    EXPECT_NEAR(n.z, reference->mNormals[i].z, 1e-4) << i;
  }
}

}  // namespace
}  // namespace tavrin::test
