/*
 * Checks the conversion of COLLADA documents into a collada_model: axes and node matrices, polygon
 * fans, point sharing, materials, skins, joint order, size limits and texture paths. Most tests
 * build a .dae text from the fixture's parts, pass it through convert_dae and compare points,
 * triangles or the exact error text. The size limit test builds its document in memory instead and
 * calls the converter directly, while weight reduction and texture paths are tested as plain
 * functions. Tables of cases carry a name that is printed on failure. The language index is shared
 * global state, so the test that changes it puts it back.
 */
#include "meshio/collada_import.h"

#include <gtest/gtest.h>

#include <array>

#include "foundation/language.h"
#include "meshio/collada_skins.h"
#include "tests/meshio/collada_fixture.h"

namespace tavrin {
namespace {

using point3 = std::array<float, 3>;

// Returned as an array so that a whole point compares in one exact ==. The expected coordinates
// are small whole numbers, which float holds exactly.
point3 position_of(const collada_model& m, size_t k) {
  return {m.points[k].position[0], m.points[k].position[1], m.points[k].position[2]};
}

// These are indices into model.points, so equal numbers in two triangles mean a shared point.
std::array<uint32_t, 3> corners_of(const collada_model& m, size_t t) {
  return {m.triangles[t].points[0], m.triangles[t].points[1], m.triangles[t].points[2]};
}

// The geometry hangs below two nested nodes, so a test can give the outer and the inner node a
// matrix separately. The first position is (1, 2, 3), with three different values so that swapped
// or negated axes show up.
std::string one_triangle_scene(const std::string& up_axis, const std::string& matrix = "",
                               const std::string& inner_matrix = "") {
  return dae_document(dae_library("geometries", dae_mesh("g", "1 2 3 4 5 6 7 8 9", "",
                                                         dae_primitive("triangles", "g", "0 1 2", false))) +
                          dae_scene(dae_node("outer", dae_node("inner", dae_instance("g"), inner_matrix), matrix)),
                      up_axis);
}

// With Z up, (x, y, z) becomes (x, z, y), so (1, 2, 3) gives (1, 3, 2). Node matrices apply before
// that swap: offsets of 10 in x and 5 in y give (11, 7, 3), then (11, 3, 7). A matrix that does
// not have 16 values, or whose last value is 0, is skipped while the other node's matrix still
// counts, hence (1, 3, 7) without the 10.
TEST(ColladaConversion, AxesAndNodeMatrices) {
  const struct {
    std::string name, text;
    point3 first;
  } cases[] = {
      {"Z_UP by default", one_triangle_scene(""), {1, 3, 2}},
      {"Y_UP", one_triangle_scene("Y_UP"), {1, 2, -3}},
      {"X_UP", one_triangle_scene("X_UP"), {-2, 1, -3}},
      {"nested translations", one_triangle_scene("", dae_translation(10, 0, 0), dae_translation(0, 5, 0)),
       {11, 3, 7}},
      {"matrix ending in 0 ignored",
       one_triangle_scene("", "1 0 0 10 0 1 0 0 0 0 1 0 0 0 0 0", dae_translation(0, 5, 0)), {1, 3, 7}},
      {"matrix of 12 values ignored", one_triangle_scene("", "1 0 0 10 0 1 0 0 0 0 1 0"), {1, 3, 2}},
  };
  for (const auto& c : cases) {
    collada_model model;
    std::string error;
    ASSERT_EQ(convert_dae(c.text, model, error), 0) << c.name << ": " << error;
    // ASSERT leaves the test here if the count is wrong, so reading point 0 below stays within the
    // vector.
    ASSERT_EQ(model.points.size(), 3u) << c.name;
    EXPECT_EQ(position_of(model, 0), c.first) << c.name;
  }
}

// Points are shared by position within one geometry instance, even when their texture coordinates
// differ, because triangles index points and texture coordinates separately. The models are laid
// out in node order: points 0 to 3 are the quad, 4 to 7 and 8 to 11 the two instances of the pair,
// and 12 to 19 the cube.
TEST(ColladaConversion, FansSharingAndTextureCoordinates) {
  const std::string quad = dae_mesh("q", "0 0 0 1 0 0 1 1 0 0 1 0", "0.25 0.75 1 0 1 1 0 1",
                                    dae_primitive("polylist", "q", "0 0 1 1 2 2 3 3", true, "", "4"));
  // Six corners over four positions: corners 0 and 2 occur in both triangles and must come out as
  // one point each.
  const std::string pair = dae_mesh("p", "0 0 0 1 0 0 1 1 0 0 1 0", "",
                                    dae_primitive("triangles", "p", "0 1 2 0 2 3", false));
  // A cube: 8 positions, each face with texture coordinates of its own.
  std::string cube_p;
  // Indices into the eight cube positions, around each face, so that corners 0, 1, 2 and 0, 2, 3
  // split it into two triangles.
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 3, 7, 4}};
  std::string uvs;
  for (int f = 0; f < 6; ++f) {
    // The texture index f * 4 + k is different for each corner of each face, while the position
    // index repeats between faces. Corner 3 of face 2 has position 4 but texture index 11.
    // Splitting points by texture coordinates would give 24 points instead of 8.
    for (int k : {0, 1, 2, 0, 2, 3}) cube_p += std::to_string(faces[f][k]) + " " + std::to_string(f * 4 + k) + " ";
    for (int k = 0; k < 4; ++k) uvs += std::to_string(0.1 * f) + " " + std::to_string(0.2 * k) + " ";
  }
  const std::string cube = dae_mesh("c", "0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1", uvs,
                                    dae_primitive("triangles", "c", cube_p, true));
  const std::string text =
      dae_document(dae_library("geometries", quad + pair + cube) +
                   dae_scene(dae_node("a", dae_instance("q")) + dae_node("b", dae_instance("p") + dae_instance("p")) +
                             dae_node("c", dae_instance("c"))));
  collada_model model;
  std::string error;
  ASSERT_EQ(convert_dae(text, model, error), 0) << error;
  // The quad: (0, 1, 2) and (0, 2, 3), V flipped.
  EXPECT_EQ(corners_of(model, 0), (std::array<uint32_t, 3>{0, 1, 2}));
  // The polygon is cut as a fan around its first corner, so corner 0 opens both triangles.
  EXPECT_EQ(corners_of(model, 1), (std::array<uint32_t, 3>{0, 2, 3}));
  EXPECT_FLOAT_EQ(model.uvs[model.triangles[0].uvs[0]].u, 0.25f);
  // The file's V is 0.75 and becomes 1 - 0.75 = 0.25, while U stays 0.25 unchanged.
  EXPECT_FLOAT_EQ(model.uvs[model.triangles[0].uvs[0]].v, 0.25f);
  // Corner 3 has V 1 in the file, which flips to 0.
  EXPECT_FLOAT_EQ(model.uvs[model.triangles[1].uvs[2]].v, 0.0f);
  // The pair shares two points within an instance, none across the two.
  EXPECT_EQ(corners_of(model, 2), (std::array<uint32_t, 3>{4, 5, 6}));
  // The first instance starts at point 4, after the quad's four points, and its second triangle
  // reuses points 4 and 6.
  EXPECT_EQ(corners_of(model, 3), (std::array<uint32_t, 3>{4, 6, 7}));
  // The second instance lies at the same places, yet gets new points from 8 on.
  EXPECT_EQ(corners_of(model, 4), (std::array<uint32_t, 3>{8, 9, 10}));
  // The cube: 8 points and 12 triangles.
  EXPECT_EQ(model.points.size(), 4u + 8u + 8u);
  EXPECT_EQ(model.triangles.size(), 2u + 4u + 12u);
  // These primitives have no material attribute, which gives the marker value and not material 0.
  for (const import_triangle& t : model.triangles) EXPECT_EQ(t.material, import_no_material);
}

// A polygon of n corners gives n - 2 triangles, each starting at corner 0, so five corners give
// three. The two tests of four corners would not show whether the fan goes on correctly past its
// second triangle.
TEST(ColladaConversion, PolygonFansOfFiveCorners) {
  const std::string text = dae_document(
      dae_library("geometries", dae_mesh("g", "0 0 0 1 0 0 2 1 0 1 2 0 0 1 0", "",
                                         dae_primitive("polylist", "g", "0 1 2 3 4", false, "", "5"))) +
      dae_scene(dae_node("n", dae_instance("g"))));
  collada_model model;
  std::string error;
  ASSERT_EQ(convert_dae(text, model, error), 0) << error;
  // The count is asserted first because the lines below index triangles 0 to 2.
  ASSERT_EQ(model.triangles.size(), 3u);
  EXPECT_EQ(corners_of(model, 0), (std::array<uint32_t, 3>{0, 1, 2}));
  EXPECT_EQ(corners_of(model, 1), (std::array<uint32_t, 3>{0, 2, 3}));
  EXPECT_EQ(corners_of(model, 2), (std::array<uint32_t, 3>{0, 3, 4}));
}

// The model's materials stand for effects, not for the file's material elements. m1 and m2 reach
// the same effect, since "#FX" matches "fx" regardless of case, and so share material 0. m3 has an
// effect without a texture and still gets an entry. m4 names a missing effect and the last
// primitive an unknown material; both triangles end up without a material, and conversion still
// succeeds. So does the node's reference to an unknown controller.
TEST(ColladaConversion, MaterialsByEffect) {
  const std::string libraries =
      dae_library("images", "<image id=\"wood\"><init_from>wood.png</init_from></image>") +
      dae_library("effects", "<effect id=\"fx\"><profile_COMMON><newparam sid=\"s\"><surface type=\"2D\">"
                             "<init_from>wood</init_from></surface></newparam></profile_COMMON></effect>"
                             "<effect id=\"plain\"/>") +
      dae_library("materials", "<material id=\"m1\"><instance_effect url=\"#fx\"/></material>"
                               "<material id=\"m2\"><instance_effect url=\"#FX\"/></material>"
                               "<material id=\"m3\"><instance_effect url=\"#plain\"/></material>"
                               "<material id=\"m4\"><instance_effect url=\"#missing\"/></material>") +
      dae_library("geometries",
                  dae_mesh("g", "0 0 0 1 0 0 0 1 0", "",
                           dae_primitive("triangles", "g", "0 1 2", false, "m1") +
                               dae_primitive("triangles", "g", "0 1 2", false, "m2") +
                               dae_primitive("triangles", "g", "0 1 2", false, "m3") +
                               dae_primitive("triangles", "g", "0 1 2", false, "m4") +
                               dae_primitive("triangles", "g", "0 1 2", false, "nothing"))) +
      dae_scene(dae_node("n", dae_instance("g") + "<instance_controller url=\"#unknown-skin\"/>"));
  collada_model model;
  std::string error;
  ASSERT_EQ(convert_dae(dae_document(libraries), model, error), 0) << error;
  // Five primitives naming four materials and one unknown name leave two entries, in order of
  // first use.
  ASSERT_EQ(model.materials.size(), 2u);
  EXPECT_EQ(model.materials[0].key, "fx");
  // The file name is found in steps: the surface's init_from names the image "wood", and that
  // image's own init_from gives wood.png.
  EXPECT_EQ(model.materials[0].texture_file, "wood.png");
  EXPECT_EQ(model.materials[1].key, "plain");
  // An effect without an image leaves the optional empty instead of holding an empty name.
  EXPECT_FALSE(model.materials[1].texture_file);
  // One value per primitive, in file order, as each primitive adds exactly one triangle.
  const uint16_t expected[] = {0, 0, 1, import_no_material, import_no_material};
  ASSERT_EQ(model.triangles.size(), 5u);
  for (size_t t = 0; t < 5; ++t) EXPECT_EQ(model.triangles[t].material, expected[t]) << t;
}

// The mesh has three positions and three texture coordinates, so index 3 is the first one out of
// range. In "vcount beyond p" the counts 9 and -3 add up to 6, the number of indices present, so
// comparing only the sum with p would let the polygon of 9 corners read past the end. The error
// must match as a whole, without the leading line position that the reading tests expect from the
// reader.
TEST(ColladaConversion, PrimitiveErrors) {
  const struct {
    std::string name, primitive, error;
  } cases[] = {
      {"position index beyond the source", dae_primitive("triangles", "g", "0 1 3", false), "index out of range"},
      {"position index far out", dae_primitive("triangles", "g", "0 1 2147483647", false), "index out of range"},
      {"negative position index", dae_primitive("triangles", "g", "0 -1 2", false), "index out of range"},
      {"texture index beyond the source", dae_primitive("triangles", "g", "0 0 1 1 2 9", true), "index out of range"},
      {"polygon of 2 corners", dae_primitive("polylist", "g", "0 1", false, "", "2"),
       "vcount less than 3 not allowed"},
      {"vcount beyond p", dae_primitive("polylist", "g", "0 1 2 0 1 2", false, "", "9 -3"), "index out of range"},
      {"no VERTEX input",
       "<triangles><input semantic=\"NORMAL\" source=\"#g-pos\" offset=\"0\"/><p>0 1 2</p></triangles>",
       "VERTEX expected"},
  };
  // The texture source is present in every case, so the case with uv fails because of its index
  // and not for lack of a source.
  for (const auto& c : cases) {
    const std::string text =
        dae_document(dae_library("geometries", dae_mesh("g", "0 0 0 1 0 0 0 1 0", "0 0 1 0 1 1", c.primitive)) +
                     dae_scene(dae_node("n", dae_instance("g"))));
    collada_model model;
    std::string error;
    EXPECT_EQ(convert_dae(text, model, error), -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A document of one geometry whose single polygon has `corners` corners at
// `positions` distinct places (corner k at place k % positions), built in
// memory.
collada_document one_polygon(int32_t corners, int32_t positions) {
  collada_document d;
  collada_geometry g;
  g.id = "g";
  collada_source s;
  s.id = "pos";
  s.floats.emplace();
  // X is k itself, which keeps the places distinct: float holds whole numbers exactly up to
  // 16777216, far above the counts used here.
  for (int32_t k = 0; k < positions; ++k) s.floats->insert(s.floats->end(), {float(k), float(k % 7), 0.5f});
  g.sources.push_back(std::move(s));
  collada_primitive p;
  // The input names the source directly, so the document needs no vertices element in between.
  p.inputs.push_back({std::nullopt, 0, "VERTEX", "pos"});
  p.input_count = p.stride = 1;
  // This makes a list of one element holding the corner count, not a list of the two numbers.
  p.vcount.emplace(1, corners);
  p.p.emplace();
  // Corners wrap around the places: with 3 places, corners 0, 3 and 6 fall on the same one, which
  // keeps the point count small however many corners there are.
  for (int32_t k = 0; k < corners; ++k) p.p->push_back(k % positions);
  g.primitives.push_back(std::move(p));
  d.geometries.push_back(std::move(g));
  collada_visual_scene scene;
  collada_node node;
  node.geometry_references = {"g"};
  scene.nodes.push_back(node);
  // Roots are indices into nodes, so 0 is the node just added.
  scene.roots = {0};
  d.visual_scenes.push_back(std::move(scene));
  return d;
}

// Points may reach 640000 and fail at 640001. Triangles pass at 639999 and fail at 640000, that is
// with 640002 corners. The two limits are tried apart: 640001 distinct places give only 639999
// triangles, so the points are what fails, and with 3 places only the triangles can. The error
// text follows language_index.
TEST(ColladaConversion, PointAndTriangleLimitsInTheUsersLanguage) {
  // language_index outlives this test, so its value is kept and put back at the end. The loop uses
  // EXPECT and not ASSERT, because a failing ASSERT would return before the value is restored.
  const uint8_t saved = language_index;
  const struct {
    int32_t corners, positions;
    uint8_t language;
    std::string error;
  } cases[] = {
      {640000, 640000, language_english, ""},
      {640001, 640001, language_english, "too many points"},
      {640001, 640001, language_french, "trop de points"},
      {640001, 640001, language_german, "zu viele Punkte"},
      {640001, 3, language_english, ""},
      {640002, 3, language_english, "too many triangles"},
      {640002, 3, language_french, "trop de triangles"},
      {640002, 3, language_german, "zu viele Dreiecke"},
  };
  for (const auto& c : cases) {
    language_index = c.language;
    const collada_document d = one_polygon(c.corners, c.positions);
    collada_model model;
    std::string error;
    EXPECT_EQ(convert_collada_document(error, model, d), c.error.empty() ? 0 : -1) << c.corners;
    EXPECT_EQ(error, c.error) << c.corners;
    if (c.error.empty()) {
      // With 3 places, many of the fan's triangles have two corners at one place, such as (0, 2,
      // 0) for the second. They are kept and counted.
      EXPECT_EQ(model.triangles.size(), size_t(c.corners - 2));
    }
  }
  language_index = saved;
}

// At most four weights remain, sorted from high to low and scaled to a sum of 1. Exact comparisons
// of the weights need the same float operations in the same order as the reduction uses, so the
// expressions here must keep their form.
TEST(ColladaSkins, ReductionToFourWeights) {
  {
    // Bones 3 and 4 tie at 0.2 and bones 1 and 5 at 0.1. Ties keep their input order, so bone 1
    // takes the fourth place and bone 5 is dropped.
    skin_influence in[] = {{1, 0.1f}, {2, 0.4f}, {3, 0.2f}, {4, 0.2f}, {5, 0.1f}};
    const meshed_skin s = reduce_skin_influences(in, 5);
    EXPECT_EQ(std::vector<int>(s.bones, s.bones + 4), (std::vector<int>{2, 3, 4, 1}));
    // The divisor is the sum of the four kept weights, 0.9, and not of all five.
    const float r = 1.0f / (0.4f + 0.2f + 0.2f + 0.1f);
    EXPECT_EQ(s.weights[1], 0.2f * r);
    EXPECT_EQ(s.weights[2], 0.2f * r);
    EXPECT_EQ(s.weights[3], 0.1f * r);
    // The largest weight is the remainder after the other three, about 0.444, so rounding errors
    // land there and the sum stays at 1.
    EXPECT_EQ(s.weights[0], 1.0f - (0.2f * r + 0.2f * r + 0.1f * r));
  }
  {
    // A weight of 0 takes no place: bone 9 is replaced by bone 0 with weight 0, like the unused
    // fourth place.
    skin_influence in[] = {{7, 0.7f}, {8, 0.3f}, {9, 0.0f}};
    const meshed_skin s = reduce_skin_influences(in, 3);
    EXPECT_EQ(std::vector<int>(s.bones, s.bones + 4), (std::vector<int>{7, 8, 0, 0}));
    EXPECT_FLOAT_EQ(s.weights[0], 0.7f);
    EXPECT_FLOAT_EQ(s.weights[1], 0.3f);
    EXPECT_EQ(s.weights[2], 0.0f);
    EXPECT_EQ(s.weights[3], 0.0f);
  }
  {
    // With no weight above 0 there is nothing to scale by, and the result is the default skin, not
    // a division by zero.
    skin_influence in[] = {{7, 0.0f}, {8, 0.0f}};
    const meshed_skin s = reduce_skin_influences(in, 2);
    EXPECT_TRUE(skins_equal(s, meshed_skin{}));
  }
}

// Sixteen values per matrix, with a trailing space so that the matrices can simply be joined.
std::string identity_matrices(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
  return text;
}

// The cases below fill these fields by position and leave out the last ones, which then keep their
// defaults. Changing the order of the fields changes what every such case means.
struct skin_parts {
  std::string names = "mPelvis mSpine1";
  std::string weights = "1 0.5";
  std::string vcount = "1 2 1";
  // Pairs of joint index and weight index, shared out by vcount 1 2 1. Point 0 takes pair (0, 0),
  // mPelvis with 1. Point 1 takes (0, 1) and (1, 1), both joints with 0.5. Point 2 takes (1, 0),
  // mSpine1 with 1.
  std::string v = "0 0 0 1 1 1 1 0";
  std::string bind_shape = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
  std::string positions = "0 0 0 1 0 0 0 1 0";
  std::string p = "0 1 2";
  // One inverse bind matrix is needed for each joint name.
  int bind_matrices = 2;
};

// The node refers to the controller only, and the skin's source leads from there to mesh g. The
// vcount entries belong to the mesh's positions in order, so their number must follow s.positions.
std::string skinned_document(const skin_parts& s) {
  const std::string controller =
      "<controller id=\"skin\"><skin source=\"#g\"><bind_shape_matrix>" + s.bind_shape +
      "</bind_shape_matrix><source id=\"joints\"><Name_array>" + s.names +
      "</Name_array></source><source id=\"binds\"><float_array>" + identity_matrices(s.bind_matrices) +
      "</float_array></source><source id=\"weights\"><float_array>" + s.weights +
      "</float_array></source><joints><input semantic=\"JOINT\" source=\"#joints\"/>"
      "<input semantic=\"INV_BIND_MATRIX\" source=\"#binds\"/></joints><vertex_weights>"
      "<input semantic=\"JOINT\" source=\"#joints\" offset=\"0\"/>"
      "<input semantic=\"WEIGHT\" source=\"#weights\" offset=\"1\"/><vcount>" +
      s.vcount + "</vcount><v>" + s.v + "</v></vertex_weights></skin></controller>";
  return dae_document(
      dae_library("geometries", dae_mesh("g", s.positions, "", dae_primitive("triangles", "g", s.p, false))) +
      dae_library("controllers", controller) +
      dae_scene(dae_node("body", "<instance_controller url=\"#skin\"/>")));
}

// Starts with a valid skin, then varies one or a few of its parts per case. Expected bones are the
// model's own bone numbers found by name, not the joint indices of the file: mSpine1 is joint 1
// but bone 3.
TEST(ColladaSkins, ControllersIntoSkinnedPoints) {
  skin_parts base;
  collada_model model;
  std::string error;
  ASSERT_EQ(convert_dae(skinned_document(base), model, error), 0) << error;
  ASSERT_EQ(model.points.size(), 3u);
  EXPECT_EQ(model.points[0].skin.bones[0], 0);
  EXPECT_EQ(model.points[0].skin.weights[0], 1.0f);
  EXPECT_EQ(model.points[1].skin.bones[0], 0);  // equal weights keep their order
  EXPECT_EQ(model.points[1].skin.bones[1], 3);
  EXPECT_EQ(model.points[1].skin.weights[0], 0.5f);
  EXPECT_EQ(model.points[2].skin.bones[0], 3);

  std::string twelve_v, thirteen_v, twelve_names;
  // The first twelve pairs go to twelve_v and the last one to thirteen_v, which the next line
  // completes by putting the twelve in front.
  for (int k = 0; k < 13; ++k) (k < 12 ? twelve_v : thirteen_v) += std::to_string(k) + " 0 ";
  thirteen_v = twelve_v + thirteen_v;
  // There are 13 names for both cases, so that joint index 12 is valid and 13 bind matrices match.
  // Only four different names occur, each a known bone.
  for (int k = 0; k < 13; ++k) twelve_names += std::string(k == 0 ? "" : " ") + "mSpine" + std::to_string(k % 4 + 1);
  const std::string identity = base.bind_shape;
  // Twelve influences on a point pass and thirteen fail with "v too short", though v holds all 15
  // pairs that 13 1 1 asks for. Joint names, unlike effect references, must match in case. In
  // "different skins at one place", positions 0 and 3 are both at the origin but follow different
  // joints, so they cannot become one point. A bind shape of 12 values is ignored, while one of 16
  // moves the first point by 5 in x.
  const struct {
    std::string name;
    skin_parts s;
    std::string error;
    point3 first;
  } cases[] = {
      {"12 influences", {twelve_names, "1", "12 1 1", twelve_v + "0 0 0 0", identity, base.positions, base.p, 13},
       "", {0, 0, 0}},
      {"13 influences", {twelve_names, "1", "13 1 1", thirteen_v + "0 0 0 0", identity, base.positions, base.p, 13},
       "v too short", {}},
      {"lower-case joint", {"mpelvis mSpine1", "1", "1 1 1", "0 0 0 0 0 0"}, "unknown bone mpelvis", {}},
      {"joint index -1", {base.names, "1", "1 1 1", "-1 0 0 0 0 0"}, "bad join index", {}},
      {"joint index past the names", {base.names, "1", "1 1 1", "2 0 0 0 0 0"}, "bad join index", {}},
      {"weight index past the weights", {base.names, "1", "1 1 1", "0 1 0 0 0 0"}, "bad weight index", {}},
      {"negative weight", {base.names, "1 -0.5", "1 1 1", "0 0 0 1 0 0"}, "bad weights", {}},
      {"NaN weights read as 0", {base.names, "NaN 1", "1 1 1", "0 0 0 1 0 0"}, "", {0, 0, 0}},
      {"too few weights", {base.names, "1", "1 1", "0 0 0 0"}, "not enough weights", {}},
      {"negative vcount and short v", {base.names, "1", "-1 2 1", "0 0 0 0"}, "v too short", {}},
      {"too few bind matrices", {base.names, "1", "1 1 1", "0 0 0 0 0 0", identity, base.positions, base.p, 1},
       "bad bind matrix", {}},
      {"different skins at one place",
       {base.names, "1", "1 1 1 1", "0 0 0 0 0 0 1 0", identity, "0 0 0 1 0 0 0 1 0 0 0 0", "0 1 3"},
       "bones and weights are not identical for all points", {}},
      {"bind shape of 12 values", {base.names, "1", "1 1 1", "0 0 0 0 0 0", "1 0 0 5 0 1 0 0 0 0 1 0"}, "",
       {0, 0, 0}},
      {"bind shape of 16 values",
       {base.names, "1", "1 1 1", "0 0 0 0 0 0", "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1"}, "", {5, 0, 0}},
  };
  for (const auto& c : cases) {
    collada_model m;
    std::string e;
    EXPECT_EQ(convert_dae(skinned_document(c.s), m, e), c.error.empty() ? 0 : -1) << c.name;
    EXPECT_EQ(e, c.error) << c.name;
    // The expected first point is left empty for failing cases and means nothing there.
    if (c.error.empty()) {
      EXPECT_EQ(position_of(m, 0), c.first) << c.name;
      // Both comparisons are false for NaN, so this also catches a weight that is not a number.
      for (const import_point& p : m.points)
        for (float w : p.skin.weights) EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << c.name;
    }
  }
}

// The matrix is a zero translation and moves nothing. It matters only by being there, since a
// joint without one is left out of the order check.
std::string joint(const std::string& id, const std::string& inner, bool matrix = true) {
  return dae_node(id, inner, matrix ? dae_translation(0, 0, 0) : "", "JOINT");
}

// A recognised bone may not lie below one that comes after it, nor an unknown name below a known
// one, while an unknown root is accepted. Only nodes of type JOINT, in upper case and with a
// matrix, take part, so mSpine1 above mPelvis passes once mSpine1 lacks either. A plain node in
// between also ends the check between the two joints.
TEST(ColladaSkins, JointHierarchyOrder) {
  std::string many;
  // The joints are siblings with one name, so the limit is on the number of joints and not on
  // depth or distinct names.
  for (int k = 0; k < 161; ++k) many += joint("Armature", "");
  const struct {
    std::string name, nodes, error;
  } cases[] = {
      {"pelvis then spine", joint("mPelvis", joint("mSpine1", "")), ""},
      {"spine then pelvis", joint("mSpine1", joint("mPelvis", "")), "bad cbone hierarchic order"},
      {"root of another name", joint("Armature", joint("mPelvis", "")), ""},
      {"other name below pelvis", joint("mPelvis", joint("Armature", "")), "bad cbone hierarchic order"},
      {"joint without matrix", joint("mSpine1", joint("mPelvis", ""), false), ""},
      {"plain node between", joint("mSpine1", dae_node("plain", joint("mPelvis", ""))), ""},
      {"lower-case JOINT type", dae_node("mSpine1", joint("mPelvis", ""), dae_translation(0, 0, 0), "joint"), ""},
      {"161 joints", many, "too many bones"},
  };
  for (const auto& c : cases) {
    collada_model model;
    std::string error;
    // There is no geometry in these scenes, so the joints are checked even when nothing uses them,
    // and an empty model counts as success.
    EXPECT_EQ(convert_dae(dae_document(dae_scene(c.nodes)), model, error), c.error.empty() ? 0 : -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ColladaImport, TexturePathsBesideTheFile) {
  const struct {
    std::string dae, name;
    std::optional<std::string> path;
  } cases[] = {
      {"/models/a.dae", "wood.png", "/models/wood.png"},
      {"/models/a.dae", "tex\\wood.png", "/models/tex/wood.png"},
      {"a.dae", "wood.png", "./wood.png"},
      {"/models/a.dae", "/abs/wood.png", "/abs/wood.png"},
      {"/models/a.dae", "file:///abs/my%20wood.png", "/abs/my wood.png"},
      {"/models/a.dae", "FILE://rel/wood.png", "/models/rel/wood.png"},
      {"/models/a.dae", "http://example.com/wood.png", std::nullopt},
      {"/models/a.dae", "", std::nullopt},
      {"/models/a.dae", "C:\\textures\\wood.png", "/models/C:/textures/wood.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(collada_texture_path(c.dae, c.name), c.path) << c.name;
}

}  // namespace
}  // namespace tavrin
