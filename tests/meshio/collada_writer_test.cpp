/*
 * Builds small meshes in the fixtures' binary form, passes them through the COLLADA writer and
 * checks the text that comes out. Most tests follow one path: a blob goes into a job with identity
 * rotations, the job is written to memory with a fixed timestamp, and the string is searched,
 * counted or compared whole. The helpers read that string line by line and rely on tags standing
 * at the start of their lines, so a change in the writer's layout shows up here as well. The last
 * two tests go through real files instead, one for a path that cannot be created and one that
 * hands the results to a schema check and other loaders.
 */
#include "meshio/collada_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/math3d.h"
#include "meshio/export_textures.h"
#include "tests/meshio/collada_check.h"
#include "tests/meshio/export_fixture.h"

namespace tavrin {
namespace {

// Month, day, hour, minute and second have one digit each, so the expected text
// 2026-03-04T09:05:07 also checks the padding with zeros.
constexpr collada_timestamp fixed_time{2026, 3, 4, 9, 5, 7};

// Drops every carriage return, so that expected strings can be written with plain \n although the
// writer ends lines with \r\n. A test that cares about the line ends has to look at the text
// before this call.
std::string lf(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Runs the whole document writer against a memory file. The time is fixed and the author has a
// default, so the same job gives the same string on each run and can be compared literally. The
// string is taken after the close, so it includes anything closing adds.
std::string write_in_memory(const export_job& job, uint32_t groups_per_geometry = collada_groups_per_geometry,
                            std::u16string_view author = u"Ann") {
  export_text_file file;
  open_export_text_memory(file, export_text_utf8);
  write_collada_document(file, job, author, groups_per_geometry, fixed_time);
  close_export_text_file(file);
  return file.memory;
}

// Overwrites the rotation of each part that job_of made with the identity quaternion, x, y, z, w =
// 0, 0, 0, 1. The node matrices then carry no turn, and tests that need one pack it into the part
// afterwards.
export_job identity_job(const std::vector<std::vector<uint8_t>>& meshes) {
  export_job job = job_of(meshes);
  for (export_part& part : job.parts) pack_rotation(quat{0, 0, 0, 1}, part.packed_rotation);
  return job;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Callers pass text ending in a space or "id=" so that longer tag names do not
// match.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The polylist counts of each geometry, in document order.
std::vector<std::vector<int>> polylists_per_geometry(const std::string& text) {
  std::vector<std::vector<int>> out;
  std::istringstream in(lf(text));
  for (std::string line; std::getline(in, line);) {
    // Each geometry line opens a new inner list, and the polylists that follow are added to the
    // newest one. A polylist line before the first geometry would break this, because out.back()
    // needs an element.
    if (line.rfind("<geometry ", 0) == 0) out.emplace_back();
    // The prefix stops before the material's number, so it matches a polylist of any group.
    const std::string start = "<polylist material=\"material";
    if (line.rfind(start, 0) == 0) {
      // The 7 is the length of count=" and moves to the first digit; std::stoi then stops at the
      // closing quote.
      const size_t count = line.find("count=\"") + 7;
      out.back().push_back(std::stoi(line.substr(count)));
    }
  }
  return out;
}

// Gives the material symbol of each polylist in document order. The 20 is the length of the prefix
// up to and including the opening quote, so a line with material="material9" yields material9.
std::vector<std::string> polylist_materials(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(lf(text));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("<polylist material=\"", 0) == 0) out.push_back(line.substr(20, line.find('"', 20) - 20));
  return out;
}

// The whole document for one triangle with corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) in metres.
// The corners come out in reverse with y and z exchanged, so the third point is first, as 0 0 1.
// All three share the normal 0 1 0, which is +z before the exchange. In <p> each corner takes
// three indices, position, normal and texture coordinate: 0 0 0, then 1 0 1, then 2 0 2. Geometry
// ids count from 0, node ids from 1.
const char* const one_triangle_document =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
    "<asset>\n"
    " <contributor><author>Ann &lt;&amp;&gt;</author><authoring_tool>Tavrin Veskar</authoring_tool></contributor>\n"
    " <created>2026-03-04T09:05:07</created>\n"
    " <modified>2026-03-04T09:05:07</modified>\n"
    " <unit name=\"meter\" meter=\"1\"/>\n"
    " <up_axis>Z_UP</up_axis>\n"
    "</asset>\n"
    "<library_effects>\n"
    " <effect id=\"effect0\"><profile_COMMON>\n"
    "  <technique sid=\"common\"><phong>\n"
    "    <emission>  <color>0.000000 0.000000 0.000000 1.0</color></emission>\n"
    "    <diffuse>   <color>1.000000 1.000000 1.000000 1.0</color></diffuse>\n"
    "  </phong></technique>\n"
    " </profile_COMMON></effect>\n"
    "</library_effects>\n"
    "<library_materials>\n"
    " <material id=\"material0\"><instance_effect url=\"#effect0\"/></material>\n"
    "</library_materials>\n"
    "<library_geometries>\n"
    "<geometry id=\"geom0\">\n"
    "<mesh>\n"
    "<source id=\"mesh-positions0\">\n"
    "<float_array id=\"mesh-positions-array0\" count=\"9\"> 0.0 0.0 1.0 1.0 0.0 0.0 0.0 0.0 0.0 </float_array>\n"
    " <technique_common>\n"
    " <accessor source=\"#mesh-positions-array0\" count=\"3\" stride=\"3\"> <param name=\"X\" type=\"float\"/>"
    " <param name=\"Y\" type=\"float\"/> <param name=\"Z\" type=\"float\"/></accessor>\n"
    " </technique_common>\n"
    " </source>\n"
    "<source id=\"mesh-normals0\">\n"
    "<float_array id=\"mesh-normals-array0\" count=\"3\"> 0.0 1.0 0.0</float_array>\n"
    " <technique_common>\n"
    " <accessor source=\"#mesh-normals-array0\" count=\"1\" stride=\"3\"> <param name=\"X\" type=\"float\"/>"
    " <param name=\"Y\" type=\"float\"/> <param name=\"Z\" type=\"float\"/></accessor>\n"
    " </technique_common>\n"
    " </source>\n"
    "<source id=\"mesh-map-00\">\n"
    "<float_array id=\"mesh-map-0-array0\" count=\"6\"> 1.0 1.0 0.0 0.0 1.0 0.0</float_array>\n"
    "<technique_common>\n"
    " <accessor source=\"#mesh-map-0-array0\" count=\"3\" stride=\"2\"> <param name=\"S\" type=\"float\"/>"
    " <param name=\"T\" type=\"float\"/></accessor>\n"
    "  </technique_common>\n"
    "  </source>\n"
    "<vertices id=\"mesh-vertices0\">\n"
    "<input semantic=\"POSITION\" source=\"#mesh-positions0\"/>\n"
    "</vertices>\n"
    "<polylist material=\"material0\" count=\"1\">\n"
    "<input semantic=\"VERTEX\" source=\"#mesh-vertices0\" offset=\"0\"/>\n"
    "<input semantic=\"NORMAL\" source=\"#mesh-normals0\" offset=\"1\"/>\n"
    "<input semantic=\"TEXCOORD\" source=\"#mesh-map-00\" offset=\"2\" set=\"0\"/>\n"
    "<vcount> 3</vcount>\n"
    "<p> 0 0 0 1 0 1 2 0 2</p>\n"
    "</polylist>\n"
    "</mesh>\n"
    "</geometry>\n"
    "</library_geometries>\n"
    "  <library_visual_scenes>\n"
    "  <visual_scene id=\"Scene\" name=\"Scene\">\n"
    "    <node id=\"mesh1\" type=\"NODE\">\n"
    "    <matrix sid=\"transform\"> 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000"
    " 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000</matrix>\n"
    "    <instance_geometry url=\"#geom0\">\n"
    "      <bind_material><technique_common>\n"
    "        <instance_material symbol=\"material0\" target=\"#material0\"/>\n"
    "      </technique_common></bind_material>\n"
    "    </instance_geometry>\n"
    "    </node>\n"
    "  </visual_scene>\n"
    "  </library_visual_scenes>\n"
    "  <scene>\n"
    "    <instance_visual_scene url=\"#Scene\"/>\n"
    "  </scene>\n"
    "</COLLADA>\n";

// Compares the document as a whole, which pins the order of the libraries and the spacing. The
// author holds the three characters that XML text has to escape.
TEST(ColladaWriter, OneUntexturedTriangleAtTheOrigin) {
  const auto blob = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  const std::string text = write_in_memory(identity_job({blob}), collada_groups_per_geometry, u"Ann <&>");
  // Checked on the raw text, since lf() below would hide a writer that had stopped emitting \r\n.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(lf(text), one_triangle_document);
}

// Groups of one triangle each over points of a helix, so that no two
// triangles coincide; `list1` of them (first) in the first list, the
// `empty` ones with a polygon that yields no triangle.
std::vector<uint8_t> groups_blob(size_t groups, size_t list1, const std::vector<size_t>& empty = {}) {
  mesh_blob_fixture f;
  // Triangle g uses points g, g + 1 and g + 2, so the last group reaches point groups + 1 and two
  // more points than groups are needed.
  f.points = uint32_t(groups + 2);
  // Point p lies at an angle of p radians on a circle of 100000 units (1 m) and 20000 units above
  // the point before it. The steady rise keeps the points distinct however many there are.
  for (uint32_t p = 0; p < f.points; ++p)
    f.coordinates.push_back({int32_t(std::lround(100000 * std::cos(p))), int32_t(std::lround(100000 * std::sin(p))),
                             int32_t(p) * 20000});
  for (uint32_t g = 0; g < groups; ++g) {
    fixture_group group;
    // Bit 0 of the flags puts a group in the first list. The groups from index list1 on have it
    // clear and form the second list.
    group.flags = g < list1 ? 1 : 0;
    group.polygons = {fixture_triangle(g, g + 1, g + 2)};
    // A polygon of two points has no area to triangulate. The group still exists with its own
    // material, which is what the batching cases need.
    if (std::find(empty.begin(), empty.end(), g) != empty.end()) group.polygons = {fixture_polygon{{{g, g + 1}}, false}};
    f.groups.push_back(group);
  }
  return f.build();
}

// One mesh from groups_blob and the geometries expected from it. The outer vector of polylists has
// one entry per geometry, and each inner number is the triangle count of one polylist, 0 for a
// group that yields none.
struct batching_case {
  const char* name;
  size_t groups, list1;
  std::vector<size_t> empty;
  uint32_t groups_per_geometry;
  std::vector<std::vector<int>> polylists;
};

TEST(ColladaWriter, GroupsGatherIntoGeometries) {
  // A geometry closes when it has its full number of groups or its list ends, but not before it
  // holds a triangle. With 8 per geometry and groups 0 to 7 empty, the first batch stays open and
  // takes group 8, giving nine polylists, and group 9 starts the next. Empty groups left at the
  // end are kept if a geometry is still open, as in {1, 1, 0, 0}; if the last one has just closed,
  // as after group 7 of 10, they get no polylist.
  const std::vector<batching_case> cases = {
      {"20 groups, main file", 20, 20, {}, collada_groups_per_geometry, {std::vector<int>(20, 1)}},
      {"20 groups, 8 per geometry",
       20,
       20,
       {},
       collada_small_groups_per_geometry,
       {std::vector<int>(8, 1), std::vector<int>(8, 1), std::vector<int>(4, 1)}},
      {"two lists", 5, 2, {}, collada_groups_per_geometry, {{1, 1}, {1, 1, 1}}},
      {"a group without triangles", 3, 0, {1}, collada_groups_per_geometry, {{1, 0, 1}}},
      {"groups without triangles after the last geometry", 10, 0, {8, 9}, collada_small_groups_per_geometry,
       {std::vector<int>(8, 1)}},
      {"trailing groups without triangles go with the last geometry", 4, 0, {2, 3}, collada_groups_per_geometry,
       {{1, 1, 0, 0}}},
      {"an empty first list joins the second", 4, 2, {0, 1}, collada_groups_per_geometry, {{0, 0, 1, 1}}},
      {"an empty batch waits for triangles", 10, 10, {0, 1, 2, 3, 4, 5, 6, 7}, collada_small_groups_per_geometry,
       {{0, 0, 0, 0, 0, 0, 0, 0, 1}, {1}}},
  };
  for (const batching_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = write_in_memory(identity_job({groups_blob(c.groups, c.list1, c.empty)}),
                                             c.groups_per_geometry);
    EXPECT_EQ(polylists_per_geometry(text), c.polylists);
    // Effects and materials are counted per group and not per polylist. In the case with 10 groups
    // and empty groups 8 and 9 there are 8 polylists but still 10 effects and 10 materials.
    EXPECT_EQ(count_of(text, "<effect id="), c.groups);
    EXPECT_EQ(count_of(text, "<material id="), c.groups);
    // Each polylist needs its material bound in a node, and each geometry needs to be instanced
    // once, so these counts follow the expected geometries and not the groups.
    size_t polylists = 0;
    for (const auto& g : c.polylists) polylists += g.size();
    EXPECT_EQ(count_of(text, "<instance_material "), polylists);
    EXPECT_EQ(count_of(text, "<instance_geometry "), c.polylists.size());
  }
}

TEST(ColladaWriter, PolylistsNameTheirOwnGroupsMaterialAcrossParts) {
  // The first part's last group comes after its last geometry: it has a
  // material, but no polylist; the second part's polylist still names its
  // own group's material.
  const export_job job = identity_job({groups_blob(9, 0, {8}), groups_blob(1, 0)});
  const std::string text = write_in_memory(job, collada_small_groups_per_geometry);
  EXPECT_EQ(polylist_materials(text), (std::vector<std::string>{"material0", "material1", "material2", "material3",
                                                                "material4", "material5", "material6", "material7",
                                                                "material9"}));
  EXPECT_NE(text.find("<instance_material symbol=\"material9\" target=\"#material9\"/>"), std::string::npos);
  // The quoted form with # is a reference from an instance_material, so this forbids binding
  // material8 while its definition may still stand in the library.
  EXPECT_EQ(text.find("\"#material8\""), std::string::npos);
  EXPECT_NE(text.find("<node id=\"mesh2\""), std::string::npos);
}

// 100 groups at 8 per geometry make 12 full geometries and one of 4, numbered 0 to 12. Two digits
// are needed to see where the number goes: it is appended to the prefix mesh-map-0, which gives
// mesh-map-012, and in the array's id it comes after the word array.
TEST(ColladaWriter, GeometryNumbersFollowTheIdPrefixes) {
  const std::string text =
      write_in_memory(identity_job({groups_blob(100, 100)}), collada_small_groups_per_geometry);
  EXPECT_EQ(count_of(text, "<geometry id="), 13u);
  EXPECT_NE(text.find("<source id=\"mesh-map-012\">"), std::string::npos);
  EXPECT_NE(text.find("<float_array id=\"mesh-map-0-array12\""), std::string::npos);
  EXPECT_NE(text.find("<source id=\"mesh-positions12\">"), std::string::npos);
  EXPECT_NE(text.find("<instance_geometry url=\"#geom12\">"), std::string::npos);
}

TEST(ColladaWriter, EffectsOfTexturesAndColours) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  fixture_group textured = triangle_group(1, 0, key_of(0x44));
  textured.normal_key = key_of(0x66);
  fixture_group half = triangle_group(1);
  fixture_group unloaded = triangle_group(1, 0, key_of(0x77));  // its picture never arrived
  f.groups = {textured, half, unloaded};
  // Group 1 takes its colours from a surface record. It is the first record in the blob, so
  // set_surface10 below addresses it with index 0.
  f.surface10_groups = {1};
  auto blob = f.build();
  // Bytes become fractions of 255: 51 is written as 0.200000 and the alpha 128 as 0.501961.
  set_surface10(blob, 0, {255, 0, 51, 128}, {255, 255, 0}, 0);
  export_job job = identity_job({blob});
  // Only the keys 0x44 and 0x66 get a texture in the job. The key 0x77 of the third group stays
  // without one.
  add_texture(job, key_of(0x44), 0, "jpg");
  add_texture(job, key_of(0x66), 2, "png");
  const std::string text = lf(write_in_memory(job));
  const std::string h44(32, '4'), h66(32, '6');
  // The match runs from the opening to the closing tag of the library, so a third image, such as
  // one for the key 0x77, would make it fail.
  EXPECT_NE(text.find("<library_images>\n <image id=\"t_" + h44 + "\"><init_from>tex_" + h44 +
                      ".jpg</init_from></image>\n <image id=\"t_" + h66 + "\"><init_from>tex_" + h66 +
                      ".png</init_from></image>\n</library_images>\n"),
            std::string::npos)
      << text;
  // A texture is reached in steps: the diffuse entry names a sampler, the sampler names a surface
  // and the surface names the image's id. The normal map has its own surface and sampler but is
  // used from the extra block after the common technique.
  EXPECT_NE(text.find(" <effect id=\"effect0\"><profile_COMMON>\n"
                      "  <newparam sid=\"surf_" + h44 + "\"><surface type=\"2D\"><init_from>t_" + h44 +
                      "</init_from></surface></newparam>\n"
                      "  <newparam sid=\"samp_" + h44 + "\"><sampler2D><source>surf_" + h44 +
                      "</source></sampler2D></newparam>\n"
                      "  <newparam sid=\"surf_" + h66 + "\"><surface type=\"2D\"><init_from>t_" + h66 +
                      "</init_from></surface></newparam>\n"
                      "  <newparam sid=\"samp_" + h66 + "\"><sampler2D><source>surf_" + h66 +
                      "</source></sampler2D></newparam>\n"
                      "  <technique sid=\"common\"><phong>\n"
                      "    <emission>  <color>0.000000 0.000000 0.000000 1.0</color></emission>\n"
                      "    <diffuse>   <texture texture=\"samp_" + h44 + "\" texcoord=\"UVSET0\" /> </diffuse>\n"
                      "  </phong></technique>\n"
                      "  <extra><technique profile=\"FCOLLADA\"><bump bumptype=\"NORMALMAP\"><texture texture=\"samp_" +
                      h66 + "\" texcoord=\"UVSET0\"/></bump></technique></extra>\n"
                      " </profile_COMMON></effect>\n"),
            std::string::npos)
      << text;
  // The alpha goes into a transparency element of its own, while the fourth number of each colour
  // stays 1.0. Effects 0 and 2 show that the element is left out where no alpha was set.
  EXPECT_NE(text.find(" <effect id=\"effect1\"><profile_COMMON>\n"
                      "  <technique sid=\"common\"><phong>\n"
                      "    <emission>  <color>1.000000 1.000000 0.000000 1.0</color></emission>\n"
                      "    <diffuse>   <color>1.000000 0.000000 0.200000 1.0</color></diffuse>\n"
                      "    <transparency><float>0.501961</float></transparency>\n"
                      "  </phong></technique>\n"),
            std::string::npos)
      << text;
  // A key whose picture is not in the export is written as a colour.
  EXPECT_NE(text.find(" <effect id=\"effect2\"><profile_COMMON>\n  <technique sid=\"common\"><phong>\n"
                      "    <emission>  <color>0.000000 0.000000 0.000000 1.0</color></emission>\n"
                      "    <diffuse>   <color>1.000000 1.000000 1.000000 1.0</color></diffuse>\n"
                      "  </phong></technique>\n"),
            std::string::npos)
      << text;
}

// Uses the surface form with float colours. The four values are exact in binary, so the six
// decimals compared below involve no rounding.
TEST(ColladaWriter, AnAlphaOfOneHalfIsWrittenAsTransparency) {
  mesh_blob_fixture f = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
  f.surface71_groups = {0};
  auto blob = f.build();
  set_surface71(blob, 0, {0.25f, 0.5f, 0.75f, 0.5f}, {0, 0, 0}, 0, 0);
  const std::string text = lf(write_in_memory(identity_job({blob})));
  EXPECT_NE(text.find("    <diffuse>   <color>0.250000 0.500000 0.750000 1.0</color></diffuse>\n"
                      "    <transparency><float>0.500000</float></transparency>\n  </phong>"),
            std::string::npos)
      << text;
}

// 100000 units are one metre. Corner by corner from the last: (0, 250000, 0) gives 0.0 0.0 2.5,
// (0, 0, 100000) gives 0.0 1.0 0.0, and (150000, -5, 0) gives 1.5 0.0 -0.00005. The -5 checks that
// a very small value is written as a plain decimal without an exponent.
TEST(ColladaWriter, PositionsInMetresWithTheAxesExchanged) {
  const auto blob = triangle_fixture({150000, -5, 0}, {0, 0, 100000}, {0, 250000, 0}).build();
  const std::string text = lf(write_in_memory(identity_job({blob})));
  const size_t start = text.find("<float_array id=\"mesh-positions-array0\" count=\"9\">");
  ASSERT_NE(start, std::string::npos);
  // Takes what stands between the > of the opening tag and the closing tag, with the spaces at
  // both ends, which are part of the comparison.
  const std::string values = text.substr(text.find('>', start) + 1, text.find("</float_array>", start) - text.find('>', start) - 1);
  // Each point (x, y, z) is written as (x, z, y), in the corners' reversed order.
  EXPECT_EQ(values, " 0.0 0.0 2.5 0.0 1.0 0.0 1.5 0.0 -0.00005 ");
}

TEST(ColladaWriter, PartMatrixForColumnVectorsWithZUp) {
  export_part part;
  part.position_mm[0] = 1000;
  part.position_mm[1] = -2000;
  part.position_mm[2] = 3500;
  pack_rotation(quat{0, 0, 0, 1}, part.packed_rotation);
  const collada_node_matrix identity = collada_part_matrix(part);
  // The matrix is stored row by row with the translation in the fourth column, at indices 3, 7 and
  // 11. The position (1000, -2000, 3500) mm becomes 1.0, 3.5, -2.0: metres, with y and z exchanged
  // like the points.
  const collada_node_matrix expected_identity = {1, 0, 0, 1.0, 0, 1, 0, 3.5, 0, 0, 1, -2.0, 0, 0, 0, 1};
  for (size_t k = 0; k < 16; ++k) EXPECT_NEAR(identity[k], expected_identity[k], 1e-6) << k;

  // A quarter turn about the system's y axis (its vertical in the document's z).
  const float s = std::sqrt(0.5f);
  pack_rotation(quat{0, s, 0, s}, part.packed_rotation);
  // The expected result starts from the rotation as unpacked again, not from the quaternion above,
  // so a rounding error of the packed form cannot count against the matrix.
  quat unpacked;
  unpack_rotation(part.packed_rotation, unpacked);
  mat3 r;
  quat_to_mat3(unpacked, r);
  const collada_node_matrix n = collada_part_matrix(part);
  // A point p of the part lands at p R + t in the system's axes; the
  // document's matrix maps (px, pz, py) to the exchanged result.
  const float p[3] = {0.3f, -0.7f, 1.1f};
  // Works out p R + t with p as a row vector: component j sums column j of R, at indices j, 3 + j
  // and 6 + j, and adds the position turned from millimetres into metres.
  float moved[3];
  for (int j = 0; j < 3; ++j)
    moved[j] = p[0] * r.m[j] + p[1] * r.m[3 + j] + p[2] * r.m[6 + j] + float(part.position_mm[j]) * 0.001f;
  const double column[4] = {p[0], p[2], p[1], 1};
  const double expected[3] = {moved[0], moved[2], moved[1]};
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    // Row i of the matrix starts at index 4 * i. The 1 at the end of the column vector brings in
    // the translation.
    for (int k = 0; k < 4; ++k) sum += n[size_t(4 * i + k)] * column[k];
    EXPECT_NEAR(sum, expected[i], 1e-5) << i;
  }
  EXPECT_EQ(n[12], 0.0);
  EXPECT_EQ(n[15], 1.0);
}

// COLLADA describes skinning in controller elements, so the word may not appear anywhere in the
// text. The cube's geometry has to be complete all the same: 6 sides of 2 triangles make the 12.
TEST(ColladaWriter, ASkinnedMeshIsWrittenAsAStaticOne) {
  mesh_blob_fixture f = cube_fixture();
  f.skinned = true;
  const std::string text = write_in_memory(identity_job({f.build()}));
  EXPECT_EQ(text.find("controller"), std::string::npos);
  EXPECT_EQ(count_of(text, "<geometry id="), 1u);
  EXPECT_NE(text.find("<polylist material=\"material0\" count=\"12\">"), std::string::npos);
}

TEST(ColladaWriter, PartsNotLoadedOrFailingTheCheckAreLeftOut) {
  auto broken = cube_fixture().build();
  // One byte less than the blob needs makes the mesh fail its check. The empty vector in the job
  // below stands for a part that was not loaded.
  broken.pop_back();
  const auto good = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  const std::string text = write_in_memory(identity_job({broken, {}, good}));
  EXPECT_EQ(count_of(text, "<effect id="), 1u);
  EXPECT_EQ(count_of(text, "<node id="), 1u);
  // Node ids follow the part's place in the job, counted from 1. The third part is mesh3 even
  // though the two before it wrote nothing.
  EXPECT_NE(text.find("<node id=\"mesh3\""), std::string::npos);
}

// The folder named missing does not exist, so the file cannot be opened. The call has to return a
// negative value and leave nothing behind.
TEST(ColladaWriter, AFileThatCannotBeCreatedIsReported) {
  export_folder folder;
  const auto blob = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}).build();
  EXPECT_LT(write_collada_file(folder.file("missing/chair.dae"), identity_job({blob}), u"Ann",
                               collada_groups_per_geometry),
            0);
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing/chair.dae")));
}

// Written files pass the schema, load in pycollada and assimp with the
// triangle count, for fixture meshes and random valid ones.
TEST(ColladaWriter, FilesPassTheSchemaAndLoadElsewhere) {
  export_folder folder;
  mesh_blob_fixture textured = cube_fixture();
  textured.groups[0].key = key_of(0x44);
  textured.groups[0].normal_key = key_of(0x66);
  textured.groups.push_back(triangle_group(2, 1));
  // Twenty groups in two lists of 7 and 13, with one group without triangles inside the first list
  // and one at the very end.
  std::vector<std::vector<uint8_t>> meshes = {textured.build(), groups_blob(20, 7, {3, 19})};
  // A fixed seed gives the same numbers on each run. std::shuffle may use them differently in
  // another standard library, so the triangles can differ between platforms.
  std::mt19937 random(7);
  for (int k = 0; k < 4; ++k) {
    mesh_blob_fixture f;
    f.short_forms = k % 2 == 1;
    f.points = 8 + uint32_t(random() % 20);
    for (uint32_t p = 0; p < f.points; ++p)
      f.coordinates.push_back({int32_t(random() % 4000) - 2000, int32_t(random() % 4000) - 2000,
                               int32_t(random() % 4000) - 2000});
    const size_t groups = 1 + random() % 12;
    for (size_t g = 0; g < groups; ++g) {
      fixture_group group;
      group.flags = uint8_t(random() % 2);
      // Between 0 and 3 polygons, so groups without triangles turn up among the others.
      const size_t polygons = random() % 4;
      for (size_t t = 0; t < polygons; ++t) {
        // Shuffling the indices of all points and taking the first three gives three different
        // corners, which three separate random draws would not ensure.
        std::vector<uint32_t> order(f.points);
        for (uint32_t p = 0; p < f.points; ++p) order[p] = p;
        std::shuffle(order.begin(), order.end(), random);
        group.polygons.push_back(fixture_triangle(order[0], order[1], order[2]));
      }
      f.groups.push_back(group);
    }
    meshes.push_back(f.build());
  }
  export_job job = identity_job(meshes);
  const float s = std::sqrt(0.5f);
  // Gives the second part a quarter turn about x and lifts it 1.5 m along z, so that one node has
  // a matrix other than the identity.
  pack_rotation(quat{s, 0, 0, s}, job.parts[1].packed_rotation);
  job.parts[1].position_mm[2] = 1500;
  add_texture(job, key_of(0x44), 0, "   ");
  add_texture(job, key_of(0x66), 2, "   ");
  // The pictures go into the folder that will also hold the documents, and before these are
  // loaded, because the image entries name them by bare file name.
  for (export_item& item : job.items)
    if (item.kind == export_item_texture) {
      ASSERT_EQ(write_texture_file(item, folder.path()), 0);
    }
  // The same job is written with both batch sizes. Batching only changes how triangles are divided
  // among geometries, so the expected total is the same for both files.
  for (uint32_t k : {collada_groups_per_geometry, collada_small_groups_per_geometry}) {
    SCOPED_TRACE(k);
    const std::string path = folder.file("chair" + std::to_string(k) + ".dae");
    ASSERT_EQ(write_collada_file(path, job, u"Ann & Bob", k), 0);
    expect_valid_collada(path, folder.path(), count_written_triangles(job));
  }
}

}  // namespace
}  // namespace tavrin
