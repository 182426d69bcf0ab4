/*
 * Checks the reading of .dae text into a collada_document, before any conversion: which shapes are
 * accepted, which error text each broken one gives, and how the parts are stored. The texts come
 * from the same fixture as the conversion tests, mostly by way of load_collada_memory. The number
 * and name list parsers are also called on their own. Values that only conversion judges, such as
 * a matrix of the wrong length, are expected to be read and kept here.
 */
#include <gtest/gtest.h>

#include "meshio/collada_document.h"
#include "tests/meshio/collada_fixture.h"

namespace tavrin {
namespace {

// Five positions and, by default, five texture coordinates, so indices 0 to 4 exist. The primitive
// text goes in unchecked, which lets a case pass elements that dae_primitive cannot build.
std::string geometry_with(const std::string& primitive, const std::string& uv = "0 0 1 0 1 1 0 1 0.5 0.5") {
  return dae_document(dae_library("geometries", dae_mesh("g", "0 0 0 1 0 0 1 1 0 0 1 0 2 2 2", uv, primitive)));
}

// Only the end of the error is given, because the text begins with a line and column that would
// shift with any change to the fixture.
struct reading_case {
  std::string name;
  std::string text;
  std::string error;  // the end of the error text; empty: read
};

// Covers the reader's limits and its order rules, with accepted shapes in the same table so that a
// rule made too strict shows up as well.
TEST(ColladaReading, ErrorsAndAcceptedShapes) {
  // Two indices per corner make 18 values nine corners, or three triangles. Cutting the last 2
  // characters leaves 17 values, which is no whole number of corners. Cutting 4 leaves 16, which
  // is eight whole corners but no whole number of triangles, and gives the other error.
  const std::string tri18 = "0 0 1 1 2 2 0 0 2 2 3 3 1 1 2 2 4 4";
  // Head and tail enclose one skin, so a case need only write the elements inside it.
  const std::string skin_head = "<library_controllers><controller id=\"c\"><skin source=\"#g\">";
  const std::string skin_tail = "</skin></controller></library_controllers>";
  // Offsets must leave no gap: 0 and 2 fail because nothing uses 1. Offset 4294967295 is tried
  // because adding 1 to it in 32 bits gives 0, which would look like an empty stride. Inputs must
  // come before p, and vcount before p or v. The second vcount is made by closing and reopening
  // the tag inside the fixture's argument. A source without a child gives a position with no
  // message after it, hence " : ". Length limits hold for values that are read: 5000 characters in
  // a skipped element pass, while 1025 in a title do not.
  const reading_case cases[] = {
      {"lower-case root", "<collada><asset/></collada>", ""},
      {"root COLLADA2", "<COLLADA2/>", "line 1 col 10 : tag COLLADA expected"},
      {"triangles of 18", geometry_with(dae_primitive("triangles", "g", tri18, true)), ""},
      {"triangles of 17", geometry_with(dae_primitive("triangles", "g", tri18.substr(0, tri18.size() - 2), true)),
       "invalid v list length"},
      {"triangles of 16", geometry_with(dae_primitive("triangles", "g", tri18.substr(0, tri18.size() - 4), true)),
       "v list length must be mult3"},
      {"polygons of 2 corners",
       geometry_with("<polygons><input semantic=\"VERTEX\" source=\"#g-vtx\" offset=\"0\"/><p>0 1</p></polygons>"),
       "invalid v list length"},
      {"offsets 0 and 2",
       geometry_with("<triangles><input semantic=\"VERTEX\" source=\"#g-vtx\" offset=\"0\"/>"
                     "<input semantic=\"TEXCOORD\" source=\"#g-uv\" offset=\"2\"/><p>0 0 0</p></triangles>"),
       "invalid offset"},
      {"offset wrapping the stride",
       geometry_with("<triangles><input semantic=\"VERTEX\" source=\"#g-vtx\" offset=\"4294967295\"/>"
                     "<p>0 0 0</p></triangles>"),
       "invalid offset"},
      {"no input", geometry_with("<triangles><p>0 1 2</p></triangles>"), "invalid offset"},
      {"p before the polygons' input",
       geometry_with("<polygons><p>0 1 2</p><input semantic=\"VERTEX\" source=\"#g-vtx\" offset=\"0\"/></polygons>"),
       "invalid offset"},
      {"missing p", geometry_with("<triangles><input semantic=\"VERTEX\" source=\"#g-vtx\"/></triangles>"),
       "missing <p>"},
      {"second vcount", geometry_with(dae_primitive("polylist", "g", "0 1 2", false, "", "3</vcount><vcount>3")),
       "vcount duplicate or misplaced"},
      {"vcount after polygons' p",
       geometry_with("<polygons><input semantic=\"VERTEX\" source=\"#g-vtx\"/><p>0 1 2</p><vcount>3</vcount>"
                     "</polygons>"),
       "vcount duplicate or misplaced"},
      {"bad int", geometry_with(dae_primitive("triangles", "g", "0 1 x", false)), "bad int list"},
      {"int above 32 bits", geometry_with(dae_primitive("triangles", "g", "0 1 2147483648", false)), "bad int list"},
      {"bad float", dae_document(dae_library("geometries", dae_mesh("g", "0 0 zero", "", ""))), "bad float list"},
      {"infinite float", dae_document(dae_library("geometries", dae_mesh("g", "0 0 inf", "", ""))),
       "bad float list"},
      {"source named first",
       dae_document(dae_library("geometries", "<geometry id=\"g\"><mesh><source name=\"s\" id=\"s\">"
                                              "<float_array>1</float_array></source></mesh></geometry>")),
       "id expected"},
      {"source without child",
       dae_document(dae_library("geometries", "<geometry id=\"g\"><mesh><source id=\"s\"></source></mesh></geometry>")),
       " : "},
      {"name too long",
       dae_document(skin_head + "<source id=\"n\"><Name_array>" + std::string(257, 'j') + "</Name_array></source>" +
                    skin_tail),
       "bad name list"},
      {"geometry not mesh", dae_document(dae_library("geometries", "<geometry id=\"g\"><spline/></geometry>")),
       "tag mesh expected"},
      {"image without init_from", dae_document(dae_library("images", "<image id=\"i\"><data/></image>")),
       "tag init_from expected"},
      {"controller of neither", dae_document(dae_library("controllers", "<controller id=\"c\"><x/></controller>")),
       "tag skin or morph expected"},
      {"second bind shape matrix",
       dae_document(skin_head + "<bind_shape_matrix>1</bind_shape_matrix><bind_shape_matrix>1</bind_shape_matrix>" +
                    skin_tail),
       "duplicate bind_shape_matrix"},
      {"v before vcount", dae_document(skin_head + "<vertex_weights><v>0 0</v></vertex_weights>" + skin_tail),
       "missing vcount"},
      {"second v",
       dae_document(skin_head + "<vertex_weights><vcount>1</vcount><v>0 0</v><v>0 0</v></vertex_weights>" +
                    skin_tail),
       "v duplicate or misplaced"},
      {"v of odd length",
       dae_document(skin_head + "<vertex_weights><vcount>2</vcount><v>0 0 1</v></vertex_weights>" + skin_tail),
       "invalid v list length"},
      {"long asset title", dae_document("<asset><title>" + std::string(1025, 't') + "</title></asset>"),
       "get_xml_end_element() : tag value is too long"},
      {"long text deep in a skipped element",
       dae_document("<library_animations><animation><x>" + std::string(5000, 't') + "</x></animation>"
                    "</library_animations><extra><technique profile=\"p\"/></extra>"),
       ""},
      {"malformed XML", "<COLLADA><asset></COLLADA>", "line 1 col 17 : name of end-tag does not match"},
  };
  for (const reading_case& c : cases) {
    collada_document d;
    std::string error;
    // Kept in a variable so that the success branch can print the reader's error along with the
    // result.
    const int rc = load_collada_memory(d, c.text, error);
    if (c.error.empty()) {
      EXPECT_EQ(rc, 0) << c.name << ": " << error;
    } else {
      EXPECT_EQ(rc, -1) << c.name;
      // A case that only checked the return value could pass by failing for another reason, so the
      // message has to match too.
      EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
      EXPECT_TRUE(error.starts_with("line ")) << c.name << ": " << error;
      // A document that fails must not leave geometries or controllers behind for a caller to use.
      EXPECT_TRUE(d.geometries.empty() && d.controllers.empty()) << c.name;
    }
  }
}

// Whatever the element, a primitive ends up with a corner count per polygon, so conversion can
// treat triangles, polylists and polygons alike.
TEST(ColladaReading, PrimitivesGiveStrideAndCornerCounts) {
  collada_document d;
  std::string error;
  // The polylist has no vcount on purpose. In the polygons element each p is one polygon, and the
  // p inside ph must be skipped with its parent.
  const std::string text = geometry_with(
      dae_primitive("triangles", "g", "0 0 1 1 2 2 0 0 2 2 3 3 1 1 2 2 4 4", true, "mat") +
      dae_primitive("polylist", "g", "0 1 2 0 2 3", false) +
      "<polygons><input semantic=\"VERTEX\" source=\"#g-vtx\" offset=\"0\"/><p>0 1 2 3</p><ph><p>0</p></ph>"
      "<p>0 1 2 3 4</p></polygons>");
  ASSERT_EQ(load_collada_memory(d, text, error), 0) << error;
  ASSERT_EQ(d.geometries.size(), 1u);
  const collada_geometry& g = d.geometries[0];
  ASSERT_EQ(g.primitives.size(), 3u);
  // The stride is the highest offset plus one: VERTEX at 0 and TEXCOORD at 1 give 2.
  EXPECT_EQ(g.primitives[0].stride, 2u);
  EXPECT_EQ(g.primitives[0].material, "mat");
  // Triangles have no vcount in the file. It is filled in from p: 18 values / stride 2 / 3 corners
  // = 3 entries.
  EXPECT_EQ(*g.primitives[0].vcount, (std::vector<int32_t>{3, 3, 3}));
  // Without a vcount the polylist is read as triangles, so its six corners make two.
  EXPECT_EQ(*g.primitives[1].vcount, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(*g.primitives[2].vcount, (std::vector<int32_t>{4, 5}));
  // The two polygons are joined in one list, 4 + 5 = 9. The index inside ph would make it 10.
  EXPECT_EQ(g.primitives[2].p->size(), 9u);
  ASSERT_EQ(g.vertices_inputs.size(), 1u);
  EXPECT_EQ(g.vertices_inputs[0].vertices_id, "g-vtx");
  // References are stored without their leading #, so they compare directly with ids.
  EXPECT_EQ(g.vertices_inputs[0].source, "g-pos");
  EXPECT_EQ(g.sources.size(), 2u);
  // The document names no up axis, so this is the default.
  EXPECT_EQ(d.up_axis, uint32_t(collada_z_up));
}

// One document with a part of each kind, some of them to be skipped: the animations, the extra
// element among the images and the translate element. The up axis is given in lower case and must
// still be recognised.
TEST(ColladaReading, DocumentParts) {
  const std::string text = dae_document(
      "<library_animations><animation id=\"a\"/></library_animations>" +
          dae_library("images", "<image id=\"img\"><init_from>tex/wood.png</init_from></image><extra/>") +
          dae_library("effects",
                      "<effect id=\"fx\"><profile_COMMON><newparam sid=\"s\"><surface type=\"2D\">"
                      "<init_from>first</init_from><init_from>img</init_from></surface></newparam>"
                      "<newparam sid=\"t\"><sampler2D><source>s</source></sampler2D></newparam>"
                      "<technique sid=\"common\"/></profile_COMMON></effect>") +
          dae_library("materials", "<material id=\"mat\"><instance_effect url=\"#fx\"/></material>") +
          dae_library("controllers", "<controller id=\"morph\"><morph source=\"#g\"/></controller>"
                                     "<controller id=\"skin\"><skin source=\"#g\"><bind_shape_matrix>1 0 0 0"
                                     "</bind_shape_matrix></skin></controller>") +
          dae_scene(dae_node("a", dae_instance("g") + dae_instance("h") + "<instance_controller url=\"#c1\"/>" +
                                      "<instance_controller url=\"#c2\"/>" + dae_node("b", "", "1 2,5 3")) +
                    dae_node("c", "<translate>1 2 3</translate>")),
      "y_up");
  collada_document d;
  std::string error;
  ASSERT_EQ(load_collada_memory(d, text, error), 0) << error;
  EXPECT_EQ(d.up_axis, uint32_t(collada_y_up));
  ASSERT_EQ(d.images.size(), 1u);
  EXPECT_EQ(d.images[0].file, "tex/wood.png");
  ASSERT_EQ(d.effects.size(), 1u);
  // The surface has two init_from elements and the later one wins. The sampler parameter after it
  // does not change the image.
  EXPECT_EQ(d.effects[0].image, "img");
  ASSERT_EQ(d.materials.size(), 1u);
  EXPECT_EQ(d.materials[0].effect, "fx");
  ASSERT_EQ(d.controllers.size(), 1u);  // the morph is not kept
  EXPECT_EQ(d.controllers[0].skin_source, "g");
  // Four values are no full matrix, but the reader keeps them as they are. Judging the length is
  // left to conversion.
  EXPECT_EQ(d.controllers[0].bind_shape_matrix->size(), 4u);
  ASSERT_EQ(d.visual_scenes.size(), 1u);
  const collada_visual_scene& s = d.visual_scenes[0];
  ASSERT_EQ(s.nodes.size(), 3u);
  // Nodes lie in one flat list in document order, parents before children: a is 0, its child b is
  // 1 and c is 2. The roots therefore skip 1.
  EXPECT_EQ(s.roots, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(s.nodes[0].geometry_references, (std::vector<std::string>{"g", "h"}));
  // A node collects its geometry references in a list but has room for one controller, and the
  // last one stays.
  EXPECT_EQ(s.nodes[0].controller_reference, "c2");
  EXPECT_EQ(s.nodes[0].children, (std::vector<uint32_t>{1}));
  // The comma in "2,5" is a decimal comma and not a separator, so there are three values and not
  // four.
  EXPECT_EQ(*s.nodes[1].matrix, (std::vector<float>{1, 2.5f, 3}));
  // A translate element does not become a matrix, so this node has none.
  EXPECT_FALSE(s.nodes[2].matrix);
}

// An empty optional means the text was refused as a whole: one bad word discards the good values
// before it. An empty text is not an error and gives an empty list.
TEST(ColladaReading, NumberLists) {
  // The words -1.#IND and 1.#INF are read as 0, as is NaN in either sign below, whereas the word
  // inf is refused in the table above.
  EXPECT_EQ(parse_float_list("1,5 2.5 -1.#IND 1.#INF"), (std::vector<float>{1.5f, 2.5f, 0.0f, 0.0f}));
  EXPECT_EQ(parse_float_list("NaN -nan +3 1e-2"), (std::vector<float>{0, 0, 3, 0.01f}));
  EXPECT_EQ(parse_float_list(""), std::vector<float>{});
  EXPECT_FALSE(parse_float_list("1 2 x"));
  // The number is well formed but too large for a float, which is an error and not infinity.
  EXPECT_FALSE(parse_float_list("1e99"));
  EXPECT_EQ(parse_int_list(" -1\n\t+2 3 "), (std::vector<int32_t>{-1, 2, 3}));
  EXPECT_FALSE(parse_int_list("1.5"));
  EXPECT_EQ(parse_name_list("mPelvis mSpine1"), (std::vector<std::string>{"mPelvis", "mSpine1"}));
}

// Each node lies inside the one before it, so both reading and conversion must cope with 990
// levels of nesting.
TEST(ColladaReading, DeepNodeTreesAndMissingFiles) {
  std::string nodes;
  for (int k = 0; k < 990; ++k) nodes += "<node id=\"n" + std::to_string(k) + "\">";
  // The closing tags come in a loop of their own, because closing each node at once would make 990
  // siblings.
  for (int k = 0; k < 990; ++k) nodes += "</node>";
  collada_document d;
  std::string error;
  ASSERT_EQ(load_collada_memory(d, dae_document(dae_scene(nodes)), error), 0) << error;
  EXPECT_EQ(d.visual_scenes[0].nodes.size(), 990u);
  collada_model model;
  // The scene has no geometry, so this checks only that walking down the deep tree succeeds.
  EXPECT_EQ(convert_collada_document(error, model, d), 0);

  EXPECT_EQ(load_collada_document(d, "/nonexistent/folder/model.dae", error), -1);
  // With no text read there is no line position in front, so the whole message is compared.
  EXPECT_EQ(error, "cannot open filename /nonexistent/folder/model.dae");
}

}  // namespace
}  // namespace tavrin
