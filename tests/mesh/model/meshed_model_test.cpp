/*
 * Exercises the basic operations on the live model: adding points and polygons, editing contours
 * and corner data, deleting marked items, undo sharing and reset. A polygon keeps its corners in
 * one flat list of point numbers, which a list of contour sizes cuts into contours, and it may
 * have a corner data list of the same length. Many checks are about keeping these three in step.
 * The lists are held by pointer and can be shared with snapshots or copies, so they are copied
 * before being rewritten. Positions, skins and seams are parallel arrays indexed by point number.
 */
#include "mesh/model/meshed_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/mesh/model/meshed_test_util.h"

namespace tavrin {
namespace {

// Uses EXPECT rather than ASSERT, so one run reports every unsound polygon by its index.
void check_all(const meshed_model& m) {
  for (uint32_t i = 0; i < m.live.polygon_count(); ++i) EXPECT_TRUE(meshed_polygon_is_sound(m.live, i)) << i;
}

TEST(MeshedModel, PointLimitRefusesTheNextPointAndChangesNothing) {
  meshed_model m;
  // The arrays are filled directly to get near the limit without a long series of add calls. All
  // three need the same length, because one point number indexes each of them.
  m.live.positions.resize(meshed_max_points - 1);
  m.live.skins.resize(meshed_max_points - 1);
  m.live.seams.resize(meshed_max_points - 1);
  EXPECT_EQ(meshed_add_point(m, {1, 2, 3}), int32_t(meshed_max_points - 1));
  meshed_end_operation(m);
  // The depth is read after the first add has been closed as an operation, so a refused add that
  // began a new undo step would show up as a changed depth.
  const int32_t depth = m.undo.depth;
  EXPECT_EQ(meshed_add_point(m, {4, 5, 6}), -1);
  EXPECT_EQ(meshed_point_count(m), int32_t(meshed_max_points));
  EXPECT_EQ(m.undo.depth, depth);
  EXPECT_EQ(meshed_get_point(m, meshed_max_points - 1), (meshed_position{1, 2, 3}));
}

TEST(MeshedModel, AddedPointHasZeroSkinAndNoSeam) {
  meshed_model m;
  const int32_t p = meshed_add_point(m, {-5, 7, 250});
  EXPECT_EQ(p, 0);
  EXPECT_TRUE(skins_equal(meshed_get_point_skin(m, p), meshed_skin{}));
  EXPECT_EQ(meshed_point_seam(m, p), 0);
  const auto scene = meshed_get_point_scene(m, p);
  // Scene units are a hundred model units, so z = 250 reads as 2.5.
  EXPECT_FLOAT_EQ(scene[2], 2.5f);
}

TEST(MeshedModel, NewPolygonHasThreeUnsetCornersAndPassesTheCheck) {
  meshed_model m;
  meshed_add_material(m);
  const int32_t p = meshed_add_polygon(m);
  EXPECT_EQ(meshed_polygon_corner_count(m, p), 3);
  EXPECT_EQ(meshed_polygon_contour_count(m, p), 1);
  // The unset marker is accepted by meshed_check_polygon, but meshed_save_blob refuses a model
  // that still has such corners.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(meshed_polygon_point(m, p, k), meshed_unset_point);
  EXPECT_FALSE(meshed_polygon_has_corner_data(m, p));
  meshed_check_polygon(m, p);
}

// The polygon made at once equals the one the step-by-step operations give:
// a triangle, and a quad from a triangle with a corner inserted before its
// last one.
TEST(MeshedModel, PolygonMadeWithItsCornersEqualsTheOneBuiltStepByStep) {
  struct polygon_case {
    std::vector<uint32_t> points;
    std::vector<meshed_uv> uvs;
    uint32_t material;
  };
  const polygon_case cases[] = {
      {{2, 0, 1}, {{0.5f, 1}, {0, -0.25f}, {1e-7f, 3}}, 1},
      {{3, 1, 0, 2}, {{1, 1}, {0, 1}, {0.75f, 0}, {0, 0}}, 0},
  };
  for (const polygon_case& c : cases) {
    meshed_model stepwise, direct;
    // Both models get the same points and materials, so that polygon and material numbers can be
    // compared directly.
    for (meshed_model* m : {&stepwise, &direct}) {
      add_test_points(*m, 4);
      meshed_add_material(*m);
      meshed_add_material(*m);
    }
    const int32_t p = meshed_add_polygon(stepwise);
    meshed_set_polygon_material(stepwise, p, c.material);
    const int last = int(c.points.size()) - 1;
    // A new polygon has three corners, so a quad first receives its corners 0, 1 and 3. For 3 1 0
    // 2 that gives 3 1 2, and inserting point 0 at position 2 then pushes the 2 to the end.
    const int32_t order[] = {0, 1, last};
    for (int k = 0; k < 3; ++k) {
      meshed_set_corner_point(stepwise, p, 0, k, c.points[size_t(order[k])]);
      meshed_set_corner_data(stepwise, p, 0, k, c.uvs[size_t(order[k])]);
    }
    if (c.points.size() == 4) meshed_model_operation(stepwise, p, 0, 2, c.points[2], c.uvs[2]);
    EXPECT_EQ(meshed_add_polygon_corners(direct, c.points, c.uvs, c.material), p);
    meshed_check_polygon(direct, p);
    EXPECT_EQ(points_of(direct, p), points_of(stepwise, p));
    EXPECT_EQ(sizes_of(direct, p), sizes_of(stepwise, p));
    EXPECT_EQ(meshed_polygon_material(direct, p), meshed_polygon_material(stepwise, p));
    for (int k = 0; k < int(c.points.size()); ++k) {
      const meshed_uv a = meshed_get_corner_data(direct, p, 0, k), b = meshed_get_corner_data(stepwise, p, 0, k);
      // The bytes are compared instead of the values, so even a tiny rounding of a coordinate such
      // as 1e-7 or a changed sign of zero is caught.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
    }
  }
}

TEST(MeshedModel, SkinWithFirstWeightZeroDoesNotMakeTheModelSkinned) {
  meshed_model m;
  add_test_points(m, 2);
  meshed_skin s;
  // Only the second weight is set. The model's skinned state depends on the first, which is still
  // 0 here.
  s.weights[1] = 0.5f;
  meshed_set_point_skin(m, 0, s);
  EXPECT_FALSE(meshed_is_skinned(m));
  s.weights[0] = 0.5f;
  meshed_set_point_skin(m, 1, s);
  EXPECT_TRUE(meshed_is_skinned(m));
}

TEST(MeshedModel, InsertContourAtTheEndAndAtTheFront) {
  meshed_model m;
  add_test_points(m, 4);
  const int32_t p = add_test_polygon(m, {1, 2, 3, 0});
  // Position 1 equals the number of contours, so this appends. New corners start as point 0: the
  // last three zeros in the list are new, while the zero before them is the quad's own corner.
  meshed_insert_contour(m, p, 1, 3);
  EXPECT_EQ(sizes_of(m, p), (std::vector<uint8_t>{4, 3}));
  EXPECT_EQ(points_of(m, p), (std::vector<uint32_t>{1, 2, 3, 0, 0, 0, 0}));
  meshed_insert_contour(m, p, 0, 2);
  EXPECT_EQ(sizes_of(m, p), (std::vector<uint8_t>{2, 4, 3}));
  EXPECT_EQ(points_of(m, p), (std::vector<uint32_t>{0, 0, 1, 2, 3, 0, 0, 0, 0}));
  // The contours before contour 2 hold 2 + 4 corners, so its corner 1 is at flat index 7.
  EXPECT_EQ(meshed_corner_index(m, p, 2, 1), 7);
  EXPECT_TRUE(meshed_is_link(m, p));
  check_all(m);
}

TEST(MeshedModel, InsertContourKeepsCornerDataInStep) {
  meshed_model m;
  add_test_points(m, 3);
  const int32_t p = add_test_polygon(m, {0, 1, 2});
  // Setting one corner creates data for the whole polygon. The insertion in front must then grow
  // that list from 3 to 5 entries and move this value from contour 0 to contour 1, with zeros for
  // the new corners.
  meshed_set_corner_data(m, p, 0, 2, {0.25f, 0.75f});
  meshed_insert_contour(m, p, 0, 2);
  ASSERT_TRUE(meshed_polygon_has_corner_data(m, p));
  EXPECT_EQ(m.live.polygons[0].corner_data->size(), 5u);
  EXPECT_FLOAT_EQ(meshed_get_corner_data(m, p, 1, 2).v, 0.75f);
  EXPECT_FLOAT_EQ(meshed_get_corner_data(m, p, 0, 0).u, 0.0f);
  check_all(m);
}

TEST(MeshedModel, RemoveContourTakesItsCornersAndUVs) {
  struct row {
    int32_t contour;
    std::vector<uint8_t> sizes;
    std::vector<uint32_t> points;
  };
  const row rows[] = {{0, {2, 3}, {4, 5, 6, 7, 8}}, {1, {3, 3}, {0, 1, 2, 6, 7, 8}}, {2, {3, 2}, {0, 1, 2, 4, 5}}};
  // Before the removal the contours are 0 1 2, then 4 5, then 6 7 8. Each row drops one of them
  // and leaves the others in their order.
  for (const row& r : rows) {
    meshed_model m;
    add_test_points(m, 9);
    const int32_t p = add_test_polygon(m, {0, 1, 2});
    meshed_insert_contour(m, p, 1, 2);
    meshed_insert_contour(m, p, 2, 3);
    for (int k = 0; k < 2; ++k) meshed_set_corner_point(m, p, 1, k, uint32_t(4 + k));
    for (int k = 0; k < 3; ++k) meshed_set_corner_point(m, p, 2, k, uint32_t(6 + k));
    // One value is enough to give the polygon a corner data list, so the removal has a third list
    // to shorten.
    meshed_set_corner_data(m, p, 0, 0, {1, 1});
    meshed_remove_contour(m, p, r.contour);
    EXPECT_EQ(sizes_of(m, p), r.sizes) << r.contour;
    EXPECT_EQ(points_of(m, p), r.points) << r.contour;
    EXPECT_EQ(m.live.polygons[0].corner_data->size(), r.points.size());
    check_all(m);
  }
}

TEST(MeshedModel, DeleteMarkedMovesTheLastPolygonAndKeepsUsedPoints) {
  meshed_model m;
  add_test_points(m, 6);
  add_test_polygon(m, {0, 1, 2});
  add_test_polygon(m, {1, 2, 3});
  add_test_polygon(m, {3, 4, 5});
  std::vector<uint8_t> point_marks(meshed_max_points, 0), polygon_marks(meshed_max_polygons, 0);
  polygon_marks[1] = 1;
  point_marks[3] = 1;  // still used by polygon 2
  point_marks[0] = 1;  // used by polygon 0
  std::vector<std::pair<uint32_t, uint32_t>> moved_polygons, moved_points;
  // Polygon 1 goes first and the last polygon, 2, moves into its slot, reported as the pair 2, 1.
  // Both marked points are still named by remaining polygons, so neither is deleted, and the marks
  // are cleared all the same.
  meshed_delete_marked(
      m, point_marks, polygon_marks, [&](uint32_t o, uint32_t n) { moved_points.push_back({o, n}); },
      [&](uint32_t o, uint32_t n) { moved_polygons.push_back({o, n}); });
  EXPECT_EQ(meshed_polygon_count(m), 2);
  EXPECT_EQ(moved_polygons, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
  EXPECT_EQ(points_of(m, 1), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(meshed_point_count(m), 6);
  EXPECT_TRUE(moved_points.empty());
  EXPECT_EQ(point_marks[3], 0);
  EXPECT_EQ(polygon_marks[1], 0);
}

TEST(MeshedModel, DeleteMarkedRenumbersTheLastPointEverywhere) {
  meshed_model m;
  add_test_points(m, 5);
  add_test_polygon(m, {0, 1, 4});
  add_test_polygon(m, {2, 3, 1});  // marked: points 2 and 3 become unused
  meshed_uv_map map;
  map.pins = make_meshed_list<meshed_uv_pin>({{4, 0.5f, 0.5f}, {0, 0, 0}});
  // The model's map and the local map now point to the same pin list, which is what makes the
  // later copy necessary.
  m.live.uv_maps.push_back(map);
  m.live.seams[4] = 1;
  std::vector<uint8_t> point_marks(5, 0), polygon_marks(2, 0);
  polygon_marks[1] = 1;
  point_marks[2] = point_marks[3] = 1;
  std::vector<std::pair<uint32_t, uint32_t>> moved;
  // With polygon 1 gone, points 2 and 3 are unused. Point 4, the last, moves into slot 2, and
  // point 3 is then the last itself and is dropped without a move. That is why only the pair 4, 2
  // is reported.
  meshed_delete_marked(m, point_marks, polygon_marks, [&](uint32_t o, uint32_t n) { moved.push_back({o, n}); },
                       nullptr);
  EXPECT_EQ(meshed_point_count(m), 3);
  EXPECT_EQ(moved, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 2}}));
  EXPECT_EQ(points_of(m, 0), (std::vector<uint32_t>{0, 1, 2}));
  // The position and the seam mark of old point 4 must travel with it to number 2.
  EXPECT_EQ(meshed_get_point(m, 2), (meshed_position{400, 40, -4}));
  EXPECT_EQ(meshed_point_seam(m, 2), 1);
  EXPECT_EQ((*m.live.uv_maps[0].pins)[0].point, 2u);
  EXPECT_NE(m.live.uv_maps[0].pins, map.pins) << "a shared pin list is copied before it is rewritten";
  EXPECT_EQ((*map.pins)[0].point, 4u);
}

TEST(MeshedModel, MakePrivateCopiesListsThatTheSnapshotHolds) {
  meshed_model m;
  add_test_points(m, 3);
  const int32_t p = add_test_polygon(m, {0, 1, 2});
  meshed_set_corner_data(m, p, 0, 0, {0.5f, 0.5f});
  meshed_end_operation(m);
  meshed_undo_push(m);
  const meshed_polygon& snap = m.undo.slots[size_t(meshed_undo_sharing_snapshot(m))]->polygons[0];
  // Without sharing at this stage, the pointer differences checked below would prove nothing.
  ASSERT_EQ(snap.point_numbers, m.live.polygons[0].point_numbers);
  meshed_polygon_make_private(m, p);
  const meshed_polygon& live = m.live.polygons[0];
  EXPECT_NE(snap.point_numbers, live.point_numbers);
  EXPECT_NE(snap.contour_sizes, live.contour_sizes);
  EXPECT_NE(snap.corner_data, live.corner_data);
  EXPECT_TRUE(polygons_equal(snap, live));
}

TEST(MeshedModel, ResetEmptiesModelAndUndo) {
  meshed_model m;
  add_test_points(m, 3);
  add_test_polygon(m, {0, 1, 2});
  m.live.skinned = m.live.custom_joints = m.live.female = 1;
  // An ordinary edit leaves undo state behind for the reset to clear.
  meshed_set_point(m, 0, {9, 9, 9});
  meshed_reset(m);
  EXPECT_EQ(meshed_point_count(m), 0);
  EXPECT_EQ(meshed_polygon_count(m), 0);
  EXPECT_EQ(m.live.material_count(), 0u);
  EXPECT_FALSE(meshed_can_undo(m));
  EXPECT_FALSE(m.undo.snapshot_taken);
  EXPECT_FALSE(meshed_is_skinned(m) || meshed_has_custom_joints(m) || m.live.female);
}

TEST(MeshedModel, JointsAreReadOnlyWhenCustom) {
  meshed_model m;
  m.live.joints.resize(3);
  // The list has entries, but it stays hidden until the custom flag is set.
  EXPECT_TRUE(meshed_get_joints(m).empty());
  m.live.custom_joints = 1;
  EXPECT_EQ(meshed_get_joints(m).size(), 3u);
}

TEST(MeshedModelDeath, BrokenPreconditionsAreProgramErrors) {
  // In this style GoogleTest runs the test binary again for each death test, which avoids forking
  // a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  meshed_model m;
  add_test_points(m, 3);
  const int32_t p = add_test_polygon(m, {0, 1, 2});
  // A contour holds at most 64 corners, and a polygon with one contour accepts insertion at
  // positions 0 and 1 only. Materials and points are numbered from 0, so material 1 and point 3
  // are each one past the end.
  EXPECT_DEATH(meshed_insert_contour(m, p, 0, 65), "contour size");
  EXPECT_DEATH(meshed_insert_contour(m, p, 2, 3), "contour position");
  EXPECT_DEATH(meshed_set_polygon_material(m, p, 1), "material");
  EXPECT_DEATH(meshed_get_point(m, 3), "point number");
}

}  // namespace
}  // namespace tavrin
