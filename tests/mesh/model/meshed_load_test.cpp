/*
 * Builds small mesh containers in memory, patches chosen bytes, and checks what loading them does
 * to a live model. The usual path is a fixture, build(), writes through section_at and the put_
 * helpers, then a load that appends to what the model already holds. Materials equal to stored
 * ones are reused, while points and polygons are added with shifted numbers. A refused load
 * returns -1, and most refusal tests compare the live image with a copy taken before the call.
 */
#include "mesh/model/meshed_load.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/mesh_blob_layout.h"
#include "tests/mesh/mesh_blob_test_util.h"
#include "tests/mesh/model/meshed_test_util.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

// Does not reset m, so a second call appends to the first. The offset is in model units of a
// hundredth of a millimetre, and the default moves nothing.
int32_t load(meshed_model& m, const blob_bytes& blob, meshed_position offset = {}) {
  return meshed_load_blob(m, blob.data(), uint32_t(blob.size()), offset);
}

// Gives 4 points, a group of two triangles with flags 0 and key 1, and a group of one triangle
// with flags 1 and key 2. The flags 1 group is declared second but loaded first, so polygon 0 of a
// loaded model is triangle 1 2 3 with key 2.
mesh_blob_fixture two_groups() {
  mesh_blob_fixture f;
  f.points = 4;
  f.coordinates = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
  f.groups = {triangle_group(2, 0, filled_texture_key(1)), triangle_group(1, 1, filled_texture_key(2))};
  f.groups[1].polygons[0] = fixture_triangle(1, 2, 3);
  return f;
}

TEST(MeshedLoad, LoadingTwiceDoublesGeometryButSharesMaterials) {
  meshed_model m;
  const blob_bytes blob = two_groups().build();
  ASSERT_EQ(meshed_open_blob(m, blob.data(), uint32_t(blob.size())), 0);
  EXPECT_EQ(meshed_point_count(m), 4);
  EXPECT_EQ(meshed_polygon_count(m), 3);
  EXPECT_EQ(m.live.material_count(), 2u);
  ASSERT_EQ(load(m, blob), 0);
  // The second copy's point numbers are raised by the 4 points already present, which turns
  // corners 1 2 3 into 5 6 7 in polygon 3.
  EXPECT_EQ(meshed_point_count(m), 8);
  EXPECT_EQ(meshed_polygon_count(m), 6);
  EXPECT_EQ(m.live.material_count(), 2u);
  // List 1 (flags 1) comes first in the container: its polygon names 1 2 3.
  EXPECT_EQ(points_of(m, 3), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(meshed_polygon_material(m, 3), meshed_polygon_material(m, 0));
  EXPECT_EQ(m.live.materials[meshed_polygon_material(m, 0)].params.group_flags, 1);
  EXPECT_EQ(m.live.materials[meshed_polygon_material(m, 0)].texture_keys[0], filled_texture_key(2));
}

TEST(MeshedLoad, OneChangedColourAddsOneMaterial) {
  meshed_model m;
  mesh_blob_fixture f = two_groups();
  ASSERT_EQ(load(m, f.build()), 0);
  // One group gets a surface record with colour 0.5, 1, 1, 1. The other group still matches a
  // stored material, so the count goes from 2 to 3 and the new material takes index 2.
  f.surface71_groups = {1};
  blob_bytes blob = f.build();
  put_f32le(section_at(blob, section_surfaces71) + mesh_surface71::colour, 0.5f);
  for (int k = 1; k < 4; ++k) put_f32le(section_at(blob, section_surfaces71) + mesh_surface71::colour + 4 * k, 1.0f);
  ASSERT_EQ(load(m, blob), 0);
  EXPECT_EQ(m.live.material_count(), 3u);
  EXPECT_FLOAT_EQ(m.live.materials[2].params.colour[0], 0.5f);
}

TEST(MeshedLoad, ShortPointsAreMillimetres) {
  meshed_model m;
  mesh_blob_fixture f;
  f.short_forms = true;
  f.coordinates = {{-1, 2, 3}};
  f.groups = {triangle_group(1)};
  ASSERT_EQ(load(m, f.build()), 0);
  // The model counts hundredths of a millimetre, so the stored -1 becomes -100.
  EXPECT_EQ(meshed_get_point(m, 0), (meshed_position{-100, 200, 300}));
}

TEST(MeshedLoad, OffsetIsKeptInsideTheLimits) {
  struct row {
    meshed_position offset;
    int32_t x0;
  };
  // New points reach x = 1,000,000 (point 1) and x = -10 (point 0).
  const row rows[] = {{{5000000, 0, 0}, -10 + 2276800}, {{1000, 0, 0}, 990}, {{-5000000, 0, 0}, -10 - 3276790}};
  // The offset is cut once for the whole container, so its shape is kept. With 5,000,000 asked,
  // point 1 may only reach 3,276,800, which leaves an offset of 2,276,800 for point 0 as well. In
  // the other direction point 0 stops at -3,276,800, an offset of -3,276,790.
  for (const row& r : rows) {
    meshed_model m;
    mesh_blob_fixture f;
    f.coordinates = {{-10, 0, 0}, {1000000, 0, 0}, {0, 0, 0}};
    f.groups = {triangle_group(1)};
    ASSERT_EQ(load(m, f.build(), r.offset), 0);
    EXPECT_EQ(meshed_get_point(m, 0).x, r.x0) << r.offset.x;
    for (int32_t p = 0; p < 3; ++p) EXPECT_LE(std::abs(meshed_get_point(m, p).x), meshed_coordinate_limit);
  }
}

TEST(MeshedLoad, SkinnedContainerHasNoOffsetAndSkinsOldPoints) {
  meshed_model m;
  mesh_blob_fixture plain;
  plain.groups = {triangle_group(1)};
  ASSERT_EQ(load(m, plain.build()), 0);
  EXPECT_FALSE(meshed_is_skinned(m));
  mesh_blob_fixture skinned = plain;
  skinned.skinned = true;
  skinned.coordinates = {{5, 6, 7}};
  // Points 0 to 2 came from the unskinned container, so they need a skin as soon as the model
  // becomes skinned. Point 3 is the first new one and stays at 5, 6, 7 despite the offset.
  ASSERT_EQ(load(m, skinned.build(), {1000, 1000, 1000}), 0);
  EXPECT_TRUE(meshed_is_skinned(m));
  EXPECT_EQ(meshed_get_point(m, 3), (meshed_position{5, 6, 7}));
  for (int32_t p = 0; p < 6; ++p) EXPECT_TRUE(skins_equal(meshed_get_point_skin(m, p), meshed_default_skin())) << p;
  // A later unskinned container's points get the default skin too.
  ASSERT_EQ(load(m, plain.build()), 0);
  EXPECT_TRUE(skins_equal(meshed_get_point_skin(m, 8), meshed_default_skin()));
}

TEST(MeshedLoad, UvMapsSeamsJointsAndFemale) {
  meshed_model m;
  mesh_blob_fixture f = two_groups();
  f.uv_maps = 2;
  f.uv_pins = 3;
  f.seams = 1;
  f.joints = 2;
  blob_bytes blob = f.build();
  blob[mesh_header::female] = 1;
  uint8_t* maps = section_at(blob, section_uv_maps);
  // Pins are dealt out to the maps in order. Map 0 takes pins 0 and 1, and map 1 takes pin 2,
  // whose point number is made invalid below.
  put_u16le(maps + mesh_uv_map::pin_count, 2);
  put_u16le(maps + mesh_uv_map::group, 7);  // beyond the last group
  put_u32le(maps + mesh_uv_map::anchor, 3);
  put_u16le(maps + mesh_uv_map_size + mesh_uv_map::pin_count, 1);
  uint8_t* pins = section_at(blob, section_uv_pins);
  put_u32le(pins + mesh_uv_pin::point, 2);
  put_u32le(pins + 2 * mesh_uv_pin_size + mesh_uv_pin::point, 4);  // beyond the points
  // A seam entry is a point number, so only point 3 is marked.
  put_u32le(section_at(blob, section_seams), 3);
  ASSERT_EQ(load(m, blob), 0);
  ASSERT_EQ(m.live.uv_maps.size(), 2u);
  EXPECT_EQ(m.live.uv_maps[0].anchor, 3u);
  // Group 7 does not exist and falls back to the last group. Polygon 2 belongs to it, because the
  // single flags 1 triangle comes before the two flags 0 triangles.
  EXPECT_EQ(m.live.uv_maps[0].material, meshed_polygon_material(m, 2)) << "the last group's material";
  ASSERT_TRUE(m.live.uv_maps[0].pins);
  EXPECT_EQ((*m.live.uv_maps[0].pins)[0].point, 2u);
  EXPECT_FALSE(m.live.uv_maps[1].pins) << "a pin beyond the points drops the map's pin list";
  EXPECT_EQ(meshed_point_seam(m, 3), 1);
  EXPECT_EQ(meshed_point_seam(m, 0), 0);
  EXPECT_TRUE(meshed_has_custom_joints(m));
  EXPECT_EQ(m.live.joints.size(), 2u);
  EXPECT_EQ(m.live.female, 1);
}

TEST(MeshedLoad, BrokenContainersAreRefusedWithoutAnyChange) {
  const blob_bytes good = two_groups().build();
  std::vector<std::pair<const char*, blob_bytes>> cases;
  for (size_t cut : {size_t(0), size_t(1), size_t(56), size_t(140), good.size() - 1})
    cases.push_back({"short", blob_bytes(good.begin(), good.begin() + ptrdiff_t(cut))});
  blob_bytes counts = good;
  put_u32le(counts.data() + mesh_header::polygon_count, 0x7FFFFFFF);
  cases.push_back({"polygon count over the bytes", counts});
  blob_bytes points = good;
  put_u32le(extension_at(points) + mesh_extension::point_count, 0xFFFFFFF0);
  cases.push_back({"point count over the bytes", points});
  {
    mesh_blob_fixture f = two_groups();
    f.skinned = true;
    blob_bytes nan = f.build();
    put_f32le(section_at(nan, section_skins), std::numeric_limits<float>::quiet_NaN());
    cases.push_back({"NaN skin weight", nan});
  }
  {
    mesh_blob_fixture f = two_groups();
    f.seams = 1;
    blob_bytes seam = f.build();
    // The fixture has 4 points, numbered 0 to 3, so 4 is the first number out of range.
    put_u32le(section_at(seam, section_seams), 4);
    cases.push_back({"seam beyond the points", seam});
  }
  {
    mesh_blob_fixture f = two_groups();
    f.uv_maps = 33;
    cases.push_back({"more than 32 UV maps", f.build()});
    f.uv_maps = 1;
    blob_bytes pins = f.build();
    // The map claims one pin although the fixture was asked for none.
    put_u16le(section_at(pins, section_uv_maps) + mesh_uv_map::pin_count, 1);
    cases.push_back({"pins beyond the pin section", pins});
  }
  {
    mesh_blob_fixture f = two_groups();
    f.joints = 129;
    cases.push_back({"more than 128 joints", f.build()});
  }
  blob_bytes point_number = good;
  put_u32le(section_at(point_number, section_point_numbers), 4);
  cases.push_back({"point number beyond the points", point_number});

  for (const auto& [what, blob] : cases) {
    meshed_model m;
    // The model is filled first, so the comparison also covers geometry and materials that were
    // there before the refused load.
    ASSERT_EQ(load(m, good), 0);
    const meshed_model_image before = m.live;
    EXPECT_EQ(load(m, blob), -1) << what;
    EXPECT_TRUE(meshed_images_equal(before, m.live)) << what;
  }
}

TEST(MeshedLoad, LimitsAreTestedBeforeAnyChange) {
  meshed_model m;
  // Three places are left and the container brings 4 points, so the load is over the limit by one.
  add_test_points(m, meshed_max_points - 3);
  const blob_bytes blob = two_groups().build();
  const meshed_model_image before = m.live;
  EXPECT_EQ(load(m, blob), -1);
  EXPECT_TRUE(meshed_images_equal(before, m.live));
  meshed_model n;
  // One place is left, but the container's two texture keys match none of these blank materials
  // and need two.
  n.live.materials.resize(meshed_max_materials - 1);
  EXPECT_EQ(load(n, blob), -1);
}

TEST(MeshedLoad, MissingTextureRefusesAndReleasesTheNewTextures) {
  meshed_model m;
  m.load_texture = [&](const meshed_texture_key& key, int, meshed_texture& out) {
    // Key 2 fails after key 1 has succeeded, so one texture exists that no material will own.
    if (key[0] == 2) return -1;
    out = meshed_make_texture(m, key[0]);
    return 0;
  };
  mesh_blob_fixture f = two_groups();
  std::swap(f.groups[0].flags, f.groups[1].flags);  // key 1 is loaded first
  EXPECT_EQ(load(m, f.build()), -1);
  EXPECT_EQ(m.live.material_count(), 0u);
  // The texture was made with the id 1, taken from its key, so the release list shows exactly
  // which texture was given back.
  EXPECT_EQ(m.texture_releases->take_all(), (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace tavrin
