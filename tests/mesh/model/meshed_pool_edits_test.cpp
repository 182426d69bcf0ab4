/*
 * Checks edits that change numbering inside polygons and in the model's pools: inserting and
 * removing corners, deleting points and polygons, dropping holes and finding a material to reuse.
 * A deletion fills the freed slot with the last item and reports that move through a callback,
 * while the caller's mark lists are kept in step. Undo has to bring back the old numbering as well
 * as the deleted item.
 */
#include "mesh/model/meshed_pool_edits.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/mesh/model/meshed_test_util.h"

namespace tavrin {
namespace {

TEST(MeshedPoolEdits, InsertCornerAtEachPlaceOfAContour) {
  struct row {
    int32_t contour, position;
    std::vector<uint8_t> sizes;
    std::vector<uint32_t> points;
  };
  // Polygon: outline 0 1 2 3, hole 4 5; the new corner names point 9.
  const row rows[] = {
      {0, 0, {5, 2}, {9, 0, 1, 2, 3, 4, 5}},
      {0, 4, {5, 2}, {0, 1, 2, 3, 9, 4, 5}},
      {1, 0, {4, 3}, {0, 1, 2, 3, 9, 4, 5}},
      {1, 2, {4, 3}, {0, 1, 2, 3, 4, 5, 9}},
  };
  // The second and third rows give the same point list, 0 1 2 3 9 4 5. Only the contour sizes tell
  // whether the new corner ended the outline or began the hole.
  for (const row& r : rows) {
    meshed_model m;
    add_test_points(m, 10);
    const int32_t p = add_test_polygon(m, {0, 1, 2, 3});
    meshed_insert_contour(m, p, 1, 2);
    meshed_set_corner_point(m, p, 1, 0, 4);
    meshed_set_corner_point(m, p, 1, 1, 5);
    // The flat index k is split into contour and position, so k = 4 is corner 0 of the hole. Each
    // u equals k and differs from the 7.5 of the new corner.
    for (int32_t k = 0; k < 6; ++k) meshed_set_corner_data(m, p, k < 4 ? 0 : 1, k < 4 ? k : k - 4, {float(k), 0});
    // This call inserts a corner before the given position, and a position equal to the contour's
    // size appends it.
    meshed_model_operation(m, p, r.contour, r.position, 9, {7.5f, 1});
    EXPECT_EQ(sizes_of(m, p), r.sizes);
    EXPECT_EQ(points_of(m, p), r.points);
    const auto& uvs = *m.live.polygons[0].corner_data;
    ASSERT_EQ(uvs.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
      // The new coordinates must sit at the same flat index as point 9, or the two lists have
      // slipped against each other.
      if (r.points[k] == 9) {
        EXPECT_FLOAT_EQ(uvs[k].u, 7.5f);
      }
    }
  }
}

TEST(MeshedPoolEdits, PolygonWithoutCornerDataStaysWithout) {
  meshed_model m;
  add_test_points(m, 5);
  const int32_t p = add_test_polygon(m, {0, 1, 2});
  // The coordinates passed in are dropped, because the polygon has no list for them. The corners
  // go from 0 1 2 to 0 1 2 3, then 0 4 1 2 3, and end as 4 1 2 3.
  meshed_model_operation(m, p, 0, 3, 3, {1, 1});
  meshed_model_operation(m, p, 0, 1, 4, {1, 1});
  meshed_remove_corner(m, p, 0, 0);
  EXPECT_FALSE(meshed_polygon_has_corner_data(m, p));
  EXPECT_EQ(points_of(m, p), (std::vector<uint32_t>{4, 1, 2, 3}));
  meshed_check_polygon(m, p);
}

TEST(MeshedPoolEditsDeath, ContourBoundsAreProgramErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  meshed_model m;
  add_test_points(m, 64);
  // A contour of 64 corners is full, so it cannot take another.
  std::vector<uint32_t> full(64);
  for (uint32_t i = 0; i < 64; ++i) full[i] = i;
  const int32_t big = add_test_polygon(m, full);
  const int32_t small = add_test_polygon(m, {0, 1, 2});
  EXPECT_DEATH(meshed_model_operation(m, big, 0, 0, 1, {}), "corner insertion");
  // Removal needs more than three corners in the contour. Insertion into this triangle allows
  // positions 0 to 3, so 4 is refused too.
  EXPECT_DEATH(meshed_remove_corner(m, small, 0, 0), "corner removal");
  EXPECT_DEATH(meshed_model_operation(m, small, 0, 4, 1, {}), "corner insertion");
  EXPECT_DEATH(meshed_model_operation(m, small, 17, 0, 1, {}), "contour number");
}

TEST(MeshedPoolEdits, DeletingTheLastPolygonOrPointCallsNoCallback) {
  meshed_model m;
  add_test_points(m, 4);
  add_test_polygon(m, {0, 1, 2});
  add_test_polygon(m, {1, 2, 3});
  std::vector<uint8_t> marks(4, 1), marks_b(4, 1);
  int calls = 0;
  auto count = [&](uint32_t, uint32_t) { ++calls; };
  meshed_delete_polygon(m, 1, marks, count);
  meshed_delete_point(m, 3, marks, marks_b, count);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(meshed_polygon_count(m), 1);
  EXPECT_EQ(meshed_point_count(m), 3);
  // Nothing moved into the deleted slots, so the marks are left as they were.
  EXPECT_EQ(marks[1], 1);
  EXPECT_EQ(marks[3], 1);
}

TEST(MeshedPoolEdits, UndoRestoresNumberingAfterAPointDeletion) {
  meshed_model m;
  add_test_points(m, 4);
  add_test_polygon(m, {3, 1, 2});
  std::vector<uint8_t> a(4, 0), b(4, 0);
  // The last point, 3, takes number 0, so corners 3 1 2 become 0 1 2.
  meshed_delete_point(m, 0, a, b, nullptr);
  meshed_end_operation(m);
  EXPECT_EQ(points_of(m, 0), (std::vector<uint32_t>{0, 1, 2}));
  meshed_undo(m);
  EXPECT_EQ(points_of(m, 0), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(meshed_point_count(m), 4);
}

TEST(MeshedPoolEdits, DropHolesKeepsOnlyTheOutline) {
  meshed_model m;
  add_test_points(m, 3);
  const int32_t p = add_test_polygon(m, {0, 1, 2});
  const int32_t q = add_test_polygon(m, {0, 1, 2});
  meshed_insert_contour(m, p, 1, 3);
  // Polygon p now has contours of 3, 2 and 3 corners. The marks are indexed by polygon number, and
  // only p is marked.
  meshed_insert_contour(m, p, 1, 2);
  meshed_insert_contour(m, q, 1, 2);
  std::vector<uint8_t> marks = {1, 0};
  meshed_drop_holes(m, marks);
  EXPECT_EQ(sizes_of(m, p), (std::vector<uint8_t>{3}));
  EXPECT_EQ(sizes_of(m, q), (std::vector<uint8_t>{3, 2}));
}

TEST(MeshedPoolEdits, FreeMaterialPrefersBlankThenUnusedThenNew) {
  meshed_model m;
  add_test_points(m, 3);
  meshed_material keyed;
  keyed.texture_keys[0].fill(7);
  keyed.params.colour[0] = 0.5f;
  keyed.textures[0] = meshed_make_texture(m, 41);
  m.live.materials.assign({keyed, keyed, meshed_material{}});
  m.live.materials[2].params.colour[1] = 0.25f;  // blank keys: returned unchanged
  add_test_polygon(m, {0, 1, 2}, 0);
  // Material 1 is unused, but material 2 has blank keys and is preferred. It keeps its parameters.
  EXPECT_EQ(meshed_find_free_material(m), 2);
  EXPECT_FLOAT_EQ(m.live.materials[2].params.colour[1], 0.25f);

  m.live.materials[2] = keyed;
  EXPECT_EQ(meshed_find_free_material(m), 1) << "the first material no polygon uses";
  EXPECT_TRUE(material_keys_and_params_equal(m.live.materials[1], meshed_material{}));
  EXPECT_FALSE(m.live.materials[1].textures[0]);

  add_test_polygon(m, {0, 1, 2}, 1);
  // The previous search blanked material 1. It is given its keys again, otherwise it would be
  // found as blank. With all three keyed and used, the next search has to append.
  m.live.materials[1] = keyed;
  add_test_polygon(m, {0, 1, 2}, 2);
  EXPECT_EQ(meshed_find_free_material(m), 3);
  EXPECT_EQ(m.live.material_count(), 4u);
}

}  // namespace
}  // namespace tavrin
