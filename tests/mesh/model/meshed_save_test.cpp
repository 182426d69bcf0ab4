/*
 * Saves live models to container bytes and checks both the bytes and the tidying that saving does
 * to the model itself. Preparation merges equal polygons, drops unused materials and puts
 * materials with group flags 1 first; values out of range are clamped in the output. Transparent
 * polygons are also ordered, with a warning when they cut through each other. The last tests feed
 * random containers through loading and saving to show that the result is stable and stays inside
 * the coordinate limit.
 */
#include "mesh/model/meshed_save.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "mesh/mesh_blob.h"
#include "mesh/mesh_blob_layout.h"
#include "mesh/model/meshed_load.h"
#include "tests/mesh/mesh_blob_test_util.h"
#include "tests/mesh/model/meshed_test_util.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Takes the model by non-const reference because saving alters it. Every container made through
// this helper must also pass mesh_blob_check, so the tests need not repeat that.
blob_bytes save(meshed_model& m) {
  blob_bytes out;
  EXPECT_EQ(meshed_save_blob(m, out), 0);
  EXPECT_TRUE(mesh_blob_check(out.data(), uint32_t(out.size())));
  return out;
}

mesh_layout layout_of(const blob_bytes& blob) {
  mesh_layout l;
  mesh_blob_layout(blob.data(), uint32_t(blob.size()), l);
  return l;
}

// Appends to the three per-point arrays together, because they must stay equally long. It bypasses
// meshed_add_point, so there is no limit check.
void add_point(meshed_model& m, int32_t x, int32_t y, int32_t z) {
  m.live.positions.push_back({x, y, z});
  m.live.skins.push_back({});
  m.live.seams.push_back(0);
}

TEST(MeshedSave, EqualPolygonsAreSavedOnce) {
  meshed_model m;
  add_test_points(m, 4);
  add_test_polygon(m, {0, 1, 2});
  add_test_polygon(m, {1, 2, 3});
  add_test_polygon(m, {0, 1, 2});
  add_test_polygon(m, {2, 1, 0});  // other order: kept
  const blob_bytes blob = save(m);
  EXPECT_EQ(layout_of(blob).header.polygon_count, 3u);
  // The merge also applies to the live model, not just to the bytes, so polygon numbers can change
  // across a save.
  EXPECT_EQ(meshed_polygon_count(m), 3);
}

TEST(MeshedSave, UnusedMaterialIsDroppedAndItsTexturesReleased) {
  meshed_model m;
  add_test_points(m, 3);
  m.live.materials.resize(3);
  m.live.materials[1].textures[0] = meshed_make_texture(m, 17);
  m.live.materials[2].params.colour[0] = 0.5f;
  add_test_polygon(m, {0, 1, 2}, 0);
  add_test_polygon(m, {0, 2, 1}, 2);
  const blob_bytes blob = save(m);
  EXPECT_EQ(m.live.material_count(), 2u);
  EXPECT_EQ(mesh_group_total(layout_of(blob).header, layout_of(blob).extension), 2u);
  EXPECT_EQ(m.texture_releases->take_all(), (std::vector<uint64_t>{17}));
  // Dropping material 1 moves material 2 down to index 1, and the polygon that named it must
  // follow.
  EXPECT_EQ(meshed_polygon_material(m, 1), 1);
  EXPECT_FLOAT_EQ(m.live.materials[1].params.colour[0], 0.5f);
  // Only the material with the changed colour needs a surface record.
  EXPECT_EQ(layout_of(blob).extension.surface71_count, 1u);
}

TEST(MeshedSave, ListOneMaterialsComeFirst) {
  meshed_model m;
  add_test_points(m, 3);
  const uint8_t flags[] = {0, 1, 0, 1};
  for (uint16_t i = 0; i < 4; ++i) {
    add_test_polygon(m, {0, 1, 2}, i);
    // The first corner records the original material number, so a polygon can still be matched
    // with its material after sorting. The key byte 10 + i is the other half of that link.
    m.live.polygons.back().point_numbers = make_meshed_list<uint32_t>({i == 0 ? 0u : i, 1, 2});
    m.live.materials[i].params.group_flags = flags[i];
    m.live.materials[i].texture_keys[0].fill(uint8_t(10 + i));
  }
  // Polygon 3 names point 3, so a fourth point is needed.
  add_point(m, 0, 0, 1);
  uint32_t list1 = 0, list2 = 0;
  meshed_prepare_save(m, list1, list2);
  EXPECT_EQ(list1, 2u);
  EXPECT_EQ(list2, 2u);
  std::vector<uint8_t> order;
  for (const meshed_material& mat : m.live.materials) order.push_back(mat.params.group_flags);
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 1, 0, 0}));
  // The order of the materials has changed, so each polygon's material number must have been
  // rewritten. A polygon whose first corner is 2 must still lead to the key byte 12.
  for (const meshed_polygon& p : m.live.polygons)
    EXPECT_EQ(m.live.materials[p.material].texture_keys[0][0], 10 + (*p.point_numbers)[0]);
  const blob_bytes blob = save(m);
  EXPECT_EQ(layout_of(blob).extension.groups_1, 2u);
  EXPECT_EQ(layout_of(blob).extension.groups_2, 2u);
}

TEST(MeshedSave, NoNormalTextureMeansNoNormalRecords) {
  meshed_model m;
  add_test_points(m, 3);
  add_test_polygon(m, {0, 1, 2});
  // The value alone writes no normal record. Records appear once the second texture key is filled,
  // and then carry the 99.
  m.live.materials[0].params.normal_extra = 99;
  blob_bytes blob = save(m);
  EXPECT_EQ(blob[mesh_header::has_group_normal], 0);
  m.live.materials[0].texture_keys[1].fill(3);
  blob = save(m);
  EXPECT_EQ(blob[mesh_header::has_group_normal], 1);
  EXPECT_EQ(get_u32le(section_at(blob, section_group_normals) + mesh_group_normal::normal_extra), 99u);
}

// A cube of 6 square faces, or two squares that cut through each other.
void build_cube(meshed_model& m) {
  // The three bits of i pick the signs of x, y and z, so corner 5 is 100, -100, 100.
  for (int i = 0; i < 8; ++i) add_point(m, i & 1 ? 100 : -100, i & 2 ? 100 : -100, i & 4 ? 100 : -100);
  const std::vector<std::vector<uint32_t>> faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) add_test_polygon(m, f);
}

void build_crossing_squares(meshed_model& m) {
  // One square lies in the plane z = 0 and the other in x = 0, and they cross along the y axis.
  // Each has parts on both sides of the other, so no drawing order of whole polygons is right.
  add_point(m, -100, -100, 0), add_point(m, 100, -100, 0), add_point(m, 100, 100, 0), add_point(m, -100, 100, 0);
  add_point(m, 0, -100, -100), add_point(m, 0, 100, -100), add_point(m, 0, 100, 100), add_point(m, 0, -100, 100);
  add_test_polygon(m, {0, 1, 2, 3});
  add_test_polygon(m, {4, 5, 6, 7});
}

TEST(MeshedSave, TransparentOrderWarnsOnlyWhenPolygonsCross) {
  struct row {
    void (*build)(meshed_model&);
    bool warned;
  };
  const row rows[] = {{build_cube, false}, {build_crossing_squares, true}};
  for (const row& r : rows) {
    meshed_model m;
    r.build(m);
    // A fourth colour value below 1 makes the material transparent, which is what brings the
    // ordering into play.
    m.live.materials[0].params.colour[3] = 0.5f;
    std::vector<std::string> messages;
    m.show_message = [&](std::string_view title, std::string_view text) {
      EXPECT_EQ(title, "Warning");
      messages.emplace_back(text);
    };
    // The language is a global, so it is set here to make the expected text independent of earlier
    // tests.
    language_index = language_english;
    save(m);
    EXPECT_EQ(messages.size(), r.warned ? 1u : 0u);
    if (r.warned) {
      EXPECT_EQ(messages[0], "some transparent faces will not appear correctly");
    }
  }
}

TEST(MeshedSave, WarningFollowsTheUserLanguage) {
  EXPECT_STREQ(meshed_transparent_warning(language_french),
               "certaines faces transparentes ne vont pas appara\xC3\xAEtre correctement");
  EXPECT_STREQ(meshed_transparent_warning(language_english), "some transparent faces will not appear correctly");
  // The literal is split after the escape because the c of the next word is a hex digit and would
  // be read as part of it.
  EXPECT_STREQ(meshed_transparent_warning(language_german),
               "einige transparente Fl\xC3\xA4" "chen werden nicht korrekt angezeigt");
}

TEST(MeshedSave, SkinnedTransparentRunIsNotOrdered) {
  meshed_model m;
  build_crossing_squares(m);
  m.live.skinned = 1;
  m.live.skins.fill(meshed_default_skin());
  // The same squares cause a warning when unskinned, so silence here shows that the ordering was
  // left out.
  m.live.materials[0].params.colour[3] = 0.5f;
  int messages = 0;
  m.show_message = [&](std::string_view, std::string_view) { ++messages; };
  save(m);
  EXPECT_EQ(messages, 0);
}

TEST(MeshedSave, RadiusIsWholeMillimetres) {
  const meshed_position points[] = {{150, 0, 200}, {-10, 10, 0}};
  // The farther point is at sqrt(150² + 200²) = 250 units, or 2.5 mm, which is cut down to 2.
  EXPECT_EQ(points_radius(points, 2), 2u);
  meshed_model m;
  add_point(m, 150, 0, 200);
  add_point(m, 0, 0, 0);
  add_point(m, 0, 1, 0);
  add_test_polygon(m, {0, 1, 2});
  const blob_bytes blob = save(m);
  EXPECT_EQ(get_u32le(blob.data() + mesh_header::radius), 2u);
  EXPECT_EQ(get_u32le(blob.data() + mesh_header::weight), mesh_blob_weight(blob.data(), uint32_t(blob.size())));
}

TEST(MeshedSave, OutOfLimitValuesAreClampedSoTheContainerPasses) {
  meshed_model m;
  add_point(m, 5000000, -5000000, 0);
  add_point(m, 0, 0, 0);
  add_point(m, 0, 1, 0);
  add_test_polygon(m, {0, 1, 2});
  m.live.skinned = 1;
  // Three kinds of bad skin follow. A weight above 1 is cut to 1, NaN becomes 0, and a bone number
  // out of range loses both its number and its weight.
  m.live.skins[0].weights[0] = 1.5f;
  m.live.skins[1].weights[1] = std::numeric_limits<float>::quiet_NaN();
  m.live.skins[2].bones[0] = 200;
  m.live.skins[2].weights[0] = 1.0f;
  const blob_bytes blob = save(m);
  // section_at needs a non-const blob, but the bytes are only read here.
  const uint8_t* points = section_at(const_cast<blob_bytes&>(blob), section_points);
  EXPECT_EQ(get_i32le(points), meshed_coordinate_limit);
  EXPECT_EQ(get_i32le(points + 4), -meshed_coordinate_limit);
  const uint8_t* skins = section_at(const_cast<blob_bytes&>(blob), section_skins);
  EXPECT_EQ(get_f32le(skins), 1.0f);
  EXPECT_EQ(get_f32le(skins + mesh_skin::size + 4), 0.0f);
  EXPECT_EQ(skins[2 * mesh_skin::size + mesh_skin::bones], 0);
  EXPECT_EQ(get_f32le(skins + 2 * mesh_skin::size), 0.0f);
}

TEST(MeshedSave, UnsetCornersRefuseTheSave) {
  meshed_model m;
  add_test_points(m, 3);
  meshed_add_material(m);
  meshed_add_polygon(m);
  // The output starts with old bytes, so an empty result shows that a refused save clears it.
  blob_bytes out = {1, 2, 3};
  EXPECT_EQ(meshed_save_blob(m, out), -1);
  EXPECT_TRUE(out.empty());
}

// Random valid containers in the fixture's forms.
blob_bytes random_blob(std::mt19937& rng) {
  // Long coordinates stay under the limit of 3,276,800. Short ones are in millimetres, and 30,000
  // of them load as 3,000,000 units, so both forms cover the same span.
  mesh_blob_fixture f;
  f.short_forms = rng() % 4 == 0;
  f.skinned = rng() % 3 == 0;
  f.points = 3 + rng() % 20;
  for (uint32_t i = 0; i < f.points; ++i) {
    const int32_t range = f.short_forms ? 30000 : 3000000;
    f.coordinates.push_back({int32_t(rng() % (2 * range)) - range, int32_t(rng() % (2 * range)) - range,
                             int32_t(rng() % 2000) - 1000});
  }
  const uint32_t groups = 1 + rng() % 4;
  for (uint32_t g = 0; g < groups; ++g) {
    fixture_group group;
    group.key = filled_texture_key(uint8_t(rng() % 3));
    group.flags = uint8_t(rng() % 2);
    if (rng() % 3 == 0) group.normal_key = filled_texture_key(5);
    const uint32_t polygons = 1 + rng() % 6;
    for (uint32_t p = 0; p < polygons; ++p) {
      fixture_polygon poly;
      const uint32_t contours = 1 + rng() % 2;
      for (uint32_t c = 0; c < contours; ++c) {
        std::vector<uint32_t> corners(3 + rng() % 3);
        // Numbers may repeat within a contour, so polygons with coinciding corners are covered
        // too.
        for (uint32_t& n : corners) n = rng() % f.points;
        poly.contours.push_back(corners);
      }
      poly.textured = rng() % 2;
      group.polygons.push_back(poly);
    }
    f.groups.push_back(group);
  }
  if (rng() % 2) f.surface10_groups = {uint16_t(rng() % groups)};
  // Seams, UV maps and the larger surface records are added to the long form only.
  if (!f.short_forms) {
    if (rng() % 2) f.surface71_groups = {uint16_t(rng() % groups)};
    f.seams = rng() % 3;
    f.uv_maps = rng() % 3;
  }
  f.joints = uint8_t(rng() % 3);
  return f.build();
}

TEST(MeshedSave, LoadSaveLoadSaveGivesTheSameBytes) {
  // The seed is fixed, and the standard defines this generator's output. Values are taken with the
  // remainder operator because the results of library distributions may differ between
  // implementations.
  std::mt19937 rng(99);
  std::vector<blob_bytes> blobs = {mesh_blob_naming_textures({filled_texture_key(1), filled_texture_key(2)})};
  for (int i = 0; i < 300; ++i) blobs.push_back(random_blob(rng));
  for (size_t i = 0; i < blobs.size(); ++i) {
    const blob_bytes& blob = blobs[i];
    ASSERT_TRUE(mesh_blob_check(blob.data(), uint32_t(blob.size()))) << i;
    meshed_model m;
    ASSERT_EQ(meshed_open_blob(m, blob.data(), uint32_t(blob.size())), 0) << i;
    // The first save may merge, drop and reorder things, so its bytes can differ from the input.
    // Only from then on must the bytes stay the same.
    const blob_bytes first = save(m);
    // The same model is used again, so anything left over from its earlier content would also show
    // in the second save.
    ASSERT_EQ(meshed_open_blob(m, first.data(), uint32_t(first.size())), 0) << i;
    const blob_bytes second = save(m);
    ASSERT_EQ(first, second) << i;
  }
}

TEST(MeshedSave, AppendingWithAnOffsetStaysInsideTheLimits) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    const blob_bytes a = random_blob(rng), b = random_blob(rng);
    meshed_model m;
    ASSERT_EQ(meshed_open_blob(m, a.data(), uint32_t(a.size())), 0);
    const int32_t points = meshed_point_count(m);
    // The x offset runs from -4,000,000 to 3,999,999 and goes past the limit on its own in many
    // rounds. Only points from the second container are checked, starting at the old point count.
    const meshed_position offset = {int32_t(rng() % 8000000) - 4000000, 3000000, -3000000};
    ASSERT_EQ(meshed_load_blob(m, b.data(), uint32_t(b.size()), offset), 0);
    for (int32_t p = points; p < meshed_point_count(m); ++p) {
      const meshed_position q = meshed_get_point(m, p);
      for (int32_t v : {q.x, q.y, q.z}) ASSERT_LE(std::abs(v), meshed_coordinate_limit) << i;
    }
    save(m);
  }
}

}  // namespace
}  // namespace tavrin
