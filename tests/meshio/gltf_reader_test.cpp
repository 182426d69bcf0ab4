/*
 * Feeds GLB files to the glTF reader and checks the points, triangles, materials and skins it
 * returns, or the exact text with which it refuses a file. Tests start from the one-triangle
 * description of the fixture header, change some members and have it written to the temporary
 * folder. Valid files go through read_ok, which also asks tinygltf to accept them, while broken
 * ones skip that check. Several tests depend on the numbering: points are counted in the order the
 * triangles first name them, and equal corners of one material share a point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <iterator>
#include <limits>

#include "meshio/gltf_model.h"
#include "tests/meshio/gltf_fixture.h"

namespace tavrin {
namespace {

using nlohmann::json;

// Three distinct corners, so none of them are welded. The first, (1, 2, 3), is read back as (1, 2,
// -3) when no transform applies.
const std::vector<float> one_triangle = {1, 2, 3, 4, 2, 3, 1, 5, 3};

struct read_result {
  int rc = 0;
  std::string error;
  gltf_model model;
};

// Pass false for valid_gltf when the fixture breaks glTF on purpose, since tinygltf's verdict says
// nothing useful there.
read_result read_fixture(const json& description, const std::string& name, bool valid_gltf) {
  const std::string path = write_glb_fixture(description, name);
  if (valid_gltf) {
    EXPECT_TRUE(tinygltf_accepts(path)) << name;
  }
  read_result r;
  r.rc = gltf_read_glb(path, r.model, r.error);
  return r;
}

// Adds a skin on nodes 1..n named `names` to a one-triangle description,
// with JOINTS_0 (u8) and WEIGHTS_0 (f32) per vertex.
json skinned(std::vector<std::string> names, std::vector<uint32_t> joints, std::vector<float> weights) {
  json d = triangle_description(one_triangle);
  json& g = d["gltf"];
  json joint_nodes = json::array();
  for (size_t k = 0; k < names.size(); ++k) {
    g["nodes"].push_back({{"name", names[k]}});
    // Node 0 carries the mesh, so joint k is node k + 1.
    joint_nodes.push_back(k + 1);
  }
  g["nodes"][0]["skin"] = 0;
  g["skins"] = {{{"joints", joint_nodes}}};
  g["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = 1;
  g["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = 2;
  // The triangle has no indices, so accessor 0 and view 0 are its positions and the joints and
  // weights take 1 and 2. A caller that adds indices has to use 3.
  g["accessors"].push_back({{"bufferView", 1}, {"componentType", 5121}, {"count", 3}, {"type", "VEC4"}});
  g["accessors"].push_back({{"bufferView", 2}, {"componentType", 5126}, {"count", 3}, {"type", "VEC4"}});
  d["views"].push_back({{"u8", joints}});
  d["views"].push_back({{"f32", weights}});
  return d;
}

TEST(GltfReader, RefusedFilesGiveTheirText) {
  struct row {
    std::string name;
    // A function, so that a description is built when its row runs.
    std::function<json()> make;
    std::string error;
  };
  // Most rows spoil one thing, so the expected text belongs to that fault. In stride_past_view,
  // for example, three 12-byte vertices at a stride of 16 need 2 * 16 + 12 = 44 bytes, but the
  // view has 36.
  const std::vector<row> rows = {
      {"length_off_by_one", [] { json d = triangle_description(one_triangle); d["length_delta"] = 1; return d; },
       "file truncated"},
      {"no_bin", [] { json d = triangle_description(one_triangle); d["no_bin"] = true; return d; }, "bad JSON chunk2"},
      {"no_asset", [] { json d = triangle_description(one_triangle); d["gltf"].erase("asset"); return d; },
       "asset expected"},
      {"five_indices", [] { return triangle_description(one_triangle, {0, 1, 2, 0, 1}); },
       "nb vertexes not multiple of 3"},
      {"two_indices", [] { return triangle_description(one_triangle, {0, 1}); }, "nb vertexes at least 3"},
      {"too_many_triangles_before_reading", [] { json d = triangle_description(one_triangle);
                                                 // The count is a multiple of 3 and stands for
                                                 // 640,001 triangles, while the view still holds
                                                 // three vertices. The count must be refused before
                                                 // the data are looked at, or the error would be
                                                 // about the view.
                                                 d["gltf"]["accessors"][0]["count"] = 1920003; return d; },
       "too many triangles"},
      {"index_out_of_range", [] { return triangle_description(one_triangle, {0, 1, 3}); }, "index out of range"},
      {"no_buffer_view", [] { json d = triangle_description(one_triangle); d["gltf"]["accessors"][0].erase("bufferView"); return d; },
       "error reading bufferView -1"},
      {"position_u16", [] { json d = triangle_description(one_triangle); d["gltf"]["accessors"][0]["componentType"] = 5123; return d; },
       "POSITION must have type VEC3 5126"},
      {"sparse", [] { json d = triangle_description(one_triangle); d["gltf"]["accessors"][0]["sparse"] = json::object(); return d; },
       "sparse not supported"},
      {"matrix_string", [] { json d = triangle_description(one_triangle); json m = json::array();
                             // An identity matrix with a string as its fourth entry, so the type
                             // of that entry is the one thing wrong.
                             for (int k = 0; k < 16; ++k) m.push_back(k == 3 ? json("x") : json(k % 5 == 0 ? 1 : 0));
                             d["gltf"]["nodes"][0]["matrix"] = m; return d; },
       "matrix expected"},
      {"node_cycle", [] { json d = triangle_description(one_triangle);
                          // Node 0 has node 1 as its child and node 1 has node 0, so a walk
                          // without a check would not end.
                          d["gltf"]["nodes"] = {{{"mesh", 0}, {"children", {1}}}, {{"children", {0}}}}; return d; },
       "node cycle"},
      {"node_named_twice_40_levels", [] { json d = triangle_description(one_triangle); json nodes = json::array();
                                         // There is no cycle here, but each of the 40 nodes names
                                         // the next one twice. The last node would be reached 2^40
                                         // times, about 10^12, so the reader has to limit the
                                         // number of visits.
                                         for (int k = 0; k < 40; ++k) nodes.push_back({{"children", {k + 1, k + 1}}});
                                         nodes.push_back({{"mesh", 0}}); d["gltf"]["nodes"] = nodes;
                                         // A shared material keeps repeated visits from taking a
                                         // new material slot each time, which could end the read
                                         // with a different error.
                                         d["gltf"]["materials"] = {json::object()};
                                         d["gltf"]["meshes"][0]["primitives"][0]["material"] = 0; return d; },
       "too many nodes"},
      {"stride_past_view", [] { json d = triangle_description(one_triangle); d["views"][0]["stride"] = 16; return d; },
       "error reading bufferView 0"},
      {"huge_data_uri", [] { json d = triangle_description(one_triangle); d["keep_buffers"] = true;
                             d["gltf"]["bufferViews"] = {{{"buffer", 0}, {"byteLength", 36}}};
                             // The buffer claims 1 GiB, but its four base64 characters decode to 3
                             // bytes.
                             d["gltf"]["buffers"] = {{{"byteLength", 1073741824}, {"uri", "data:application/octet-stream;base64,AAAA"}}};
                             return d; },
       "error reading buffer 0"},
      {"http_uri", [] { json d = triangle_description(one_triangle); d["keep_buffers"] = true;
                        d["gltf"]["bufferViews"] = {{{"buffer", 0}, {"byteLength", 36}}};
                        // The reader is expected to refuse a web address as a buffer with the same
                        // text as other unreadable buffers.
                        d["gltf"]["buffers"] = {{{"byteLength", 36}, {"uri", "http://example.invalid/a.bin"}}}; return d; },
       "error reading buffer 0"},
      {"nan_weight", [] { json d = skinned({"mPelvis"}, std::vector<uint32_t>(12, 0),
                                           {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
                          // JSON has no way to write NaN, so the string stands for it in the
                          // description.
                          d["views"][2]["f32"][0] = "nan"; return d; },
       "bad WEIGHTS_n value"},
      {"joint_beyond_list", [] { return skinned({"mPelvis"}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                                                {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}); },
       "bad JOINTS_n value"},
      {"thousand_materials", [] { json d = triangle_description(one_triangle); json& g = d["gltf"];
                                  json prim = g["meshes"][0]["primitives"][0]; json prims = json::array();
                                  json materials = json::array();
                                  // The primitives share one triangle but name a thousand
                                  // different materials, so it is the materials that exceed the
                                  // limit and not the geometry.
                                  for (int k = 0; k < 1000; ++k) { prim["material"] = k; prims.push_back(prim);
                                                                   materials.push_back(json::object()); }
                                  g["meshes"][0]["primitives"] = prims; g["materials"] = materials; return d; },
       "too many materials"},
  };
  for (const row& r : rows) {
    json description = r.make();
    const std::string path = write_glb_fixture(description, r.name + ".glb");
    gltf_model model;
    std::string error;
    EXPECT_EQ(gltf_read_glb(path, model, error), -1) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    // A refused file must leave nothing half read in the model.
    EXPECT_TRUE(model.points.empty() && model.triangles.empty() && model.materials.empty()) << r.name;
  }
}

// A failure is recorded but does not stop the caller, so tests check the sizes before they index
// into the model.
read_result read_ok(const json& description, const std::string& name) {
  read_result r = read_fixture(description, name, true);
  EXPECT_EQ(r.rc, 0) << name << ": " << r.error;
  return r;
}

std::vector<float> position_of(const gltf_model& m, uint32_t point) {
  const float* p = m.points[point].position;
  return {p[0], p[1], p[2]};
}

TEST(GltfReader, DocumentWithoutScenesImportsNothing) {
  json d = triangle_description(one_triangle);
  d["gltf"].erase("scenes");
  d["gltf"].erase("scene");
  const read_result r = read_ok(d, "no_scenes.glb");
  // A file without scenes is valid and read with success; nothing is drawn because no node is
  // reached.
  EXPECT_TRUE(r.model.points.empty());
  EXPECT_TRUE(r.model.triangles.empty());
}

TEST(GltfReader, ZIsNegatedAndNodeMatricesApply) {
  struct row {
    std::string name;
    json node_members;
    std::vector<float> first_point;
  };
  // The matrix is stored by columns, with the translation (10, 20, 30) in entries 12 to 14.
  json matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  json fifteen = matrix;
  // One number short, the matrix is passed over and the node counts as untransformed.
  fifteen.erase(15);
  const double half = std::sqrt(0.5);
  // A matrix wins over a translation: 1 + 10, 2 + 20 and -(3 + 30). In the last row the scale
  // gives (2, 4, 6), the quarter turn about z gives (-4, 2, 6), the translation gives (-3, 2, 6),
  // and z is negated last.
  const std::vector<row> rows = {
      {"identity", json::object(), {1, 2, -3}},
      {"matrix_and_translation", {{"matrix", matrix}, {"translation", {100, 100, 100}}}, {11, 22, -33}},
      {"fifteen_numbers", {{"matrix", fifteen}}, {1, 2, -3}},
      {"trs", {{"translation", {1, 0, 0}}, {"rotation", {0, 0, half, half}}, {"scale", {2, 2, 2}}}, {-3, 2, -6}},
  };
  for (const row& r : rows) {
    json d = triangle_description(one_triangle);
    for (auto& [key, value] : r.node_members.items()) d["gltf"]["nodes"][0][key] = value;
    const read_result result = read_ok(d, r.name + ".glb");
    ASSERT_EQ(result.model.points.size(), 3u) << r.name;
    const std::vector<float> p = position_of(result.model, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[size_t(k)], r.first_point[size_t(k)], 1e-5) << r.name << " " << k;
  }
}

TEST(GltfReader, ModesStripsAndFans) {
  const std::vector<float> five = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
  {
    const read_result r = read_ok(triangle_description(five, {}, 5), "strip.glb");
    ASSERT_EQ(r.model.triangles.size(), 3u);
    // Five strip vertices give three triangles. The middle one swaps its last two corners, which
    // keeps the same winding as its neighbours.
    const uint32_t expected[3][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}};
    for (int t = 0; t < 3; ++t) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(r.model.triangles[size_t(t)].points[c], expected[t][c]) << t << c;
    }
  }
  {
    // Mode 6 is a fan: the first vertex belongs to all three triangles and is expected as their
    // last corner.
    const read_result r = read_ok(triangle_description(five, {}, 6), "fan.glb");
    ASSERT_EQ(r.model.triangles.size(), 3u);
    EXPECT_EQ(r.model.triangles[2].points[2], r.model.triangles[0].points[2]);  // corner 0 closes each
  }
  {
    // Mode 1 draws lines. They are skipped without an error.
    const read_result r = read_ok(triangle_description(one_triangle, {}, 1), "lines.glb");
    EXPECT_TRUE(r.model.triangles.empty());
  }
}

TEST(GltfReader, WeldingByPositionTextureCoordinatesAndMaterial) {
  // Two triangles over four positions sharing an edge; texture coordinates
  // equal (weld) or different (no weld) on the shared corners.
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
  // Vertices 3 and 4 repeat the positions of 0 and 2. With equal texture coordinates the six
  // vertices weld to four points; with u shifted by 0.5 on those two, all six stay.
  for (const bool same_uv : {true, false}) {
    json d = triangle_description(quad);
    d["gltf"]["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = 1;
    d["gltf"]["accessors"].push_back({{"bufferView", 1}, {"componentType", 5126}, {"count", 6}, {"type", "VEC2"}});
    const float shift = same_uv ? 0.0f : 0.5f;
    d["views"].push_back({{"f32", {0, 0, 1, 0, 1, 1, 0 + shift, 0, 1 + shift, 1, 0, 1}}});
    const read_result r = read_ok(d, same_uv ? "weld_same_uv.glb" : "weld_other_uv.glb");
    EXPECT_EQ(r.model.points.size(), same_uv ? 4u : 6u);
    EXPECT_EQ(r.model.triangles.size(), 2u);
  }
}

TEST(GltfReader, WeldingAcrossPrimitivesAsTheTableGrows) {
  // One strip of 1,500 distinct vertices drawn by three primitives of one
  // material: the later primitives weld onto the first one's points while
  // the weld table grows under them.
  std::vector<float> strip;
  // The pair (v / 2, v % 2) differs for each v, so no two vertices of the strip weld with each
  // other.
  for (uint32_t v = 0; v < 1500; ++v) {
    strip.push_back(float(v / 2));
    strip.push_back(float(v % 2));
    strip.push_back(float(v % 7) * 0.25f);
  }
  json d = triangle_description(strip, {}, 5);
  json& g = d["gltf"];
  json prim = g["meshes"][0]["primitives"][0];
  // The three primitives need a common material: without one, each would get a slot of its own and
  // no corner would weld across them.
  prim["material"] = 0;
  g["meshes"][0]["primitives"] = {prim, prim, prim};
  g["materials"] = {json::object()};
  const read_result r = read_ok(d, "weld_growth.glb");
  EXPECT_EQ(r.model.points.size(), 1500u);
  // A strip of 1500 vertices has 1498 triangles, so triangle t of the first primitive returns at t
  // + 1498 and t + 2996.
  ASSERT_EQ(r.model.triangles.size(), 3u * 1498u);
  for (size_t t = 0; t < 1498; ++t) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(r.model.triangles[t].points[c], r.model.triangles[t + 1498].points[c]) << t;
      EXPECT_EQ(r.model.triangles[t].points[c], r.model.triangles[t + 2996].points[c]) << t;
    }
  }
}

TEST(GltfReader, PointsAreNumberedInTheOrderTrianglesFirstNameThem) {
  // Ten vertices named out of order and more than once; vertex 8 lies where
  // vertex 3 does and welds onto its point.
  std::vector<float> positions;
  for (uint32_t v = 0; v < 10; ++v) {
    // The x coordinate equals this number, so vertices 3 and 8 are the one pair that coincides.
    const uint32_t at = v == 8 ? 3 : v;
    positions.insert(positions.end(), {float(at), float(at * at % 7), 0.5f});
  }
  // The first triangle names vertex 7 twice. It has no area but must be kept, as points 0, 1, 0.
  const std::vector<uint32_t> indices = {7, 3, 7, 9, 0, 3, 2, 5, 1, 4, 6, 8};
  const read_result r = read_ok(triangle_description(positions, indices), "weld_order.glb");
  const uint32_t first_named[] = {7, 3, 9, 0, 2, 5, 1, 4, 6};
  ASSERT_EQ(r.model.points.size(), std::size(first_named));
  // Point k has to lie where the k-th newly named vertex does, with z negated. Vertex 8 is missing
  // from the list because it arrives last and reuses point 1 of vertex 3.
  for (uint32_t k = 0; k < std::size(first_named); ++k) {
    const uint32_t v = first_named[k];
    EXPECT_EQ(position_of(r.model, k), (std::vector<float>{positions[3 * v], positions[3 * v + 1], -0.5f})) << k;
  }
  const uint32_t expected[4][3] = {{0, 1, 0}, {2, 3, 1}, {4, 5, 6}, {7, 8, 1}};
  ASSERT_EQ(r.model.triangles.size(), 4u);
  for (size_t t = 0; t < 4; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(r.model.triangles[t].points[c], expected[t][c]) << t << " " << c;
}

TEST(GltfReader, TheFirstVertexNamedGivesTheSkinError) {
  // Vertex 0 names a joint beyond the skin's list, vertex 2 has a NaN
  // weight: the error is the one of the vertex the triangles name first.
  struct row {
    std::vector<uint32_t> indices;
    std::string error;
  };
  // An empty list draws the vertices in order and so starts at vertex 0. The other two start at
  // vertex 2 and at vertex 0.
  const row rows[] = {{{}, "bad JOINTS_n value"}, {{2, 1, 0}, "bad WEIGHTS_n value"}, {{0, 2, 1}, "bad JOINTS_n value"}};
  for (const row& r : rows) {
    // The list has a single joint, so joint 1 of vertex 0 is out of range.
    json d = skinned({"mPelvis"}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    // Entry 8 is the first weight of vertex 2, at four weights per vertex.
    d["views"][2]["f32"][8] = "nan";
    if (!r.indices.empty()) {
      // Accessors and views 0 to 2 are taken by positions, joints and weights.
      d["gltf"]["meshes"][0]["primitives"][0]["indices"] = 3;
      d["gltf"]["accessors"].push_back({{"bufferView", 3}, {"componentType", 5125}, {"count", 3}, {"type", "SCALAR"}});
      d["views"].push_back({{"u32", r.indices}});
    }
    const read_result result = read_fixture(d, "skin_error_order.glb", false);
    EXPECT_EQ(result.rc, -1) << r.error;
    EXPECT_EQ(result.error, r.error);
  }
}

TEST(GltfReader, MaterialSlotsSharedOrNew) {
  json d = triangle_description(one_triangle);
  json& g = d["gltf"];
  json prim = g["meshes"][0]["primitives"][0];
  json with_material = prim;
  with_material["material"] = 0;
  // The two primitives with material 0 share slot 0, while the two without a material get slots 1
  // and 2, one each. That makes three materials for four triangles.
  g["meshes"][0]["primitives"] = {with_material, with_material, prim, prim};
  g["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 1, 1}}, {"roughnessFactor", 0.5}}},
                     {"emissiveFactor", {0.1, 0.2, 0.3}}}};
  const read_result r = read_ok(d, "materials.glb");
  ASSERT_EQ(r.model.triangles.size(), 4u);
  EXPECT_EQ(r.model.materials.size(), 3u);
  const uint16_t expected[] = {0, 0, 1, 2};
  for (size_t t = 0; t < 4; ++t) EXPECT_EQ(r.model.triangles[t].material, expected[t]);
  EXPECT_EQ(r.model.materials[0].base_colour[1], 0.25f);
  EXPECT_EQ(r.model.materials[0].roughness, 0.5f);
  // Members left out take glTF's defaults: metallic 1 here, and a white base colour for the slots
  // without a material.
  EXPECT_EQ(r.model.materials[0].metallic, 1.0f);
  EXPECT_EQ(r.model.materials[0].emissive[2], 0.3f);
  EXPECT_EQ(r.model.materials[1].base_colour[1], 1.0f);
}

TEST(GltfReader, SkinJointsMapOntoAvatarBonesByName) {
  struct row {
    std::string name;
    std::vector<std::string> joints;
    std::vector<float> weights;
    uint8_t bones[2];
    float first_weight;
  };
  // Names match regardless of case, with mPelvis as bone 0 and mHead as bone 19. One unknown joint
  // name clears the point's skin, including the half that belonged to mPelvis. A joint of weight 0
  // leaves no bone behind, so 0 is expected there and not 19.
  const std::vector<row> rows = {
      {"capitals", {"MPELVIS", "mHead"}, {0.5, 0.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 19}, 0.5f},
      {"unknown_name", {"mPelvis", "tentacle"}, {0.5, 0.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 0}, 0.0f},
      {"zero_weight", {"mPelvis", "mHead"}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 0}, 1.0f},
  };
  for (const row& r : rows) {
    // The first vertex refers to joints 0 and 1, and the other two to joint 0 alone. Only the
    // first point is checked below.
    const read_result result = read_ok(skinned(r.joints, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, r.weights),
                                       r.name + ".glb");
    ASSERT_EQ(result.model.points.size(), 3u) << r.name;
    const meshed_skin& s = result.model.points[0].skin;
    EXPECT_EQ(s.weights[0], r.first_weight) << r.name;
    EXPECT_EQ(s.bones[0], r.bones[0]) << r.name;
    EXPECT_EQ(s.bones[1], r.bones[1]) << r.name;
  }
}

TEST(GltfReader, MorePointsThanTheModelHoldsAreRefused) {
  // A strip of 640,001 distinct vertices: 639,999 triangles, one point too many.
  const uint32_t n = 640001;
  std::vector<uint8_t> bytes(size_t(n) * 12);
  for (uint32_t v = 0; v < n; ++v) {
    // The first two coordinates spell v in thousands and remainder, so no vertices weld and the
    // point count stays at n.
    const float p[3] = {float(v % 1000), float(v / 1000), float(v % 2)};
    std::memcpy(&bytes[size_t(v) * 12], p, 12);
  }
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // The byte count is a multiple of 12 and so of 3, which means that no group is incomplete and no
  // padding characters are needed.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t w = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    // Takes the 24 bits six at a time from the top, as base64 orders them.
    for (int k = 3; k >= 0; --k) b64 += alphabet[(w >> (6 * k)) & 63];
  }
  json d = triangle_description({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, 5);
  d["gltf"]["accessors"][0]["count"] = n;
  d["gltf"]["accessors"][0]["min"] = {0, 0, 0};
  // The limits must fit the generated data: x runs to 999, y to 640000 / 1000 = 640 and z to 1.
  d["gltf"]["accessors"][0]["max"] = {999, 640, 1};
  d["views"][0] = {{"base64", b64}};
  // tinygltf has to accept the file, which shows that the refusal comes from the reader's own
  // limit on points and not from a broken fixture.
  const read_result r = read_fixture(d, "too_many_points.glb", true);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.error, "too many points");
}

TEST(GltfReader, MemoryReadRefusesFilesBesideIt) {
  json d = triangle_description(one_triangle);
  d["keep_buffers"] = true;
  d["gltf"]["bufferViews"] = {{{"buffer", 0}, {"byteLength", 36}}};
  d["gltf"]["buffers"] = {{{"byteLength", 36}, {"uri", "beside.bin"}}};
  const std::string path = write_glb_fixture(d, "beside.glb");
  std::vector<uint8_t> data(36);
  // Three vertices of three 4-byte floats make the 36 bytes that the buffer and its view declare.
  std::memcpy(data.data(), one_triangle.data(), 36);
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the reader opens it.
  std::ofstream(gltf_temp_path("beside.bin"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 36);
  gltf_model model;
  std::string error;
  // Read by path, the reader finds beside.bin in the folder of the GLB.
  EXPECT_EQ(gltf_read_glb(path, model, error), 0) << error;
  EXPECT_EQ(model.points.size(), 3u);
  const std::vector<uint8_t> file = read_bytes(path);
  // The same bytes from memory come with an empty folder, so the named file must be refused even
  // though it exists.
  EXPECT_EQ(gltf_read_glb_memory(file, "", model, error), -1);
  EXPECT_EQ(error, "error reading buffer 0");
}

}  // namespace
}  // namespace tavrin
