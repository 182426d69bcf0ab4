/*
 * Tests meshed_list, a handle that keeps short lists inside itself and long ones in a counted
 * shared block, and then the model code built on it. Handles compare by identity and not by items,
 * so the tests use equality to see whether two snapshots still share a block. The model tests edit
 * a polygon of the largest size used here and step through undo and redo. The last tests cover
 * appending to the chunked array and the order that saving gives the polygons.
 */
#include "mesh/model/meshed_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "mesh/model/meshed_save.h"
#include "tests/mesh/model/meshed_test_util.h"

namespace tavrin {
namespace {

template <class T>
std::vector<T> counted(size_t n) {
  std::vector<T> items(n);
  // Items run 1, 8, 15 and so on, and wrap for uint8_t. Later checks rely on item 0 being 1 and
  // item 1 being 8.
  for (size_t i = 0; i < n; ++i) items[i] = T(i * 7 + 1);
  return items;
}

template <class T>
void check_list_sizes() {
  const size_t capacity = meshed_list<T>::inline_capacity;
  // The sizes sit on both sides of the inline limit, and 1088 is 17 contours of 64 corners.
  for (size_t n : {size_t(0), size_t(1), capacity, capacity + 1, size_t(1088)}) {
    const std::vector<T> items = counted<T>(n);
    meshed_list<T> list = make_meshed_list(items);
    ASSERT_TRUE(list) << n;
    EXPECT_EQ(list.is_inline(), n <= capacity) << n;
    EXPECT_EQ(list->size(), n);
    EXPECT_EQ(std::vector<T>(*list), items) << n;
    meshed_list<T> copy = list;
    EXPECT_EQ(copy, list);
    // An inline list is copied with its handle, so each handle counts 1; a long list counts both
    // handles.
    EXPECT_EQ(list.use_count(), n <= capacity ? 1 : 2) << "a long list is one block for both handles";
    copy.items_for_write()[0 % std::max<size_t>(n, 1)] = n ? T(200) : T(0);
    if (n) {
      EXPECT_EQ((*list)[0], T(1)) << "writing a shared block copies it first";
    }
    // The write gave the copy a block of its own, so the original is the sole holder again.
    EXPECT_EQ(list.use_count(), 1);
  }
}

TEST(MeshedList, ShortListsLiveInTheHandleAndLongOnesInASharedBlock) {
  EXPECT_EQ(meshed_list<uint8_t>::inline_capacity, 7u);
  EXPECT_EQ(meshed_list<uint32_t>::inline_capacity, 4u);
  EXPECT_EQ(meshed_list<meshed_uv>::inline_capacity, 0u);
  check_list_sizes<uint8_t>();
  check_list_sizes<uint32_t>();
  // A default handle holds no list and tests false, unlike a handle to an empty list, which
  // check_list_sizes expects to test true.
  EXPECT_FALSE(meshed_list<uint32_t>());
  EXPECT_EQ(meshed_list<uint32_t>().use_count(), 0);
}

// The handles must differ after make_private although their items are equal. Sizes 3 and 40 cover
// the inline and the shared form.
TEST(MeshedList, MakePrivateGivesANewIdentityAndKeepsTheItems) {
  for (size_t n : {size_t(3), size_t(40)}) {
    const meshed_list<uint32_t> kept = make_meshed_list(counted<uint32_t>(n));
    meshed_list<uint32_t> live = kept;
    ASSERT_EQ(live, kept);
    live.make_private();
    EXPECT_NE(live, kept) << n;
    EXPECT_EQ(std::vector<uint32_t>(*live), std::vector<uint32_t>(*kept)) << n;
    live.items_for_write()[1] = 999;
    EXPECT_EQ((*kept)[1], 8u) << n;
  }
}

TEST(MeshedList, MovedFromHandleHoldsNoList) {
  meshed_list<uint32_t> a = make_meshed_list(counted<uint32_t>(30));
  meshed_list<uint32_t> b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT: the moved-from state is part of the contract
  EXPECT_EQ(b->size(), 30u);
  const meshed_list<uint32_t>& same = b;
  b = same;
  EXPECT_EQ(b->size(), 30u) << "a list assigned to itself stays";
  meshed_list<uint32_t> other = b;
  // Both handles already share one block, so the assignment must neither free it nor raise the
  // count above 2.
  b = other;
  EXPECT_EQ(b.use_count(), 2);
  b = make_meshed_list<uint32_t>({1, 2});
  EXPECT_TRUE(b.is_inline());
  // The short list replaced the handle's share of the long block, which leaves one holder.
  EXPECT_EQ(other.use_count(), 1);
}

// A polygon past every inline size: 17 contours of 64 corners with UVs.
int32_t add_big_polygon(meshed_model& m) {
  // Setting one corner's data gives the polygon its UVs, and the loop adds contours 1 to 16 to the
  // outline. The outline names point 1, the inserted contours point 0, and the later undo checks
  // rely on both.
  const int32_t p = add_test_polygon(m, std::vector<uint32_t>(64, 1));
  meshed_set_corner_data(m, p, 0, 0, {0.5f, 0.5f});
  for (int c = 1; c < 17; ++c) meshed_insert_contour(m, p, c, 64);
  return p;
}

TEST(MeshedList, BigPolygonChangedAfterASnapshotLeavesTheSnapshotsList) {
  meshed_model m;
  add_test_points(m, 4);
  add_test_polygon(m, {0, 1, 2});
  const int32_t p = add_big_polygon(m);
  meshed_end_operation(m);
  const meshed_model_image before = m.live;
  // Reads through as_const so that looking at the polygon doesn't split the chunk from the
  // snapshot. The reference is for use before the edits, since a write gives the live image its
  // own chunk.
  const meshed_polygon& held = std::as_const(m.live.polygons)[size_t(p)];
  EXPECT_FALSE(held.point_numbers.is_inline());
  EXPECT_EQ(held.point_numbers->size(), 17u * 64u);
  // Changes the last corner, item 16 * 64 + 63 = 1087. Removing a corner of contour 3 then shifts
  // it to 1086, so the lookup by contour below also tests that the offsets follow.
  meshed_set_corner_point(m, p, 16, 63, 3);
  meshed_remove_corner(m, p, 3, 0);
  meshed_end_operation(m);
  EXPECT_EQ(meshed_contour_point(m, p, 16, 63), 3u);
  EXPECT_EQ(meshed_contour_size(m, p, 3), 63);
  EXPECT_TRUE(meshed_polygon_is_sound(m.live, uint32_t(p)));
  EXPECT_TRUE(meshed_polygon_is_sound(before, uint32_t(p)));
  // Both edits came before one meshed_end_operation, so a single undo takes back the two of them.
  meshed_undo(m);
  EXPECT_TRUE(meshed_images_equal(before, m.live));
  EXPECT_EQ(meshed_contour_point(m, p, 16, 63), 0u) << "inserted contours start at point 0";
}

TEST(MeshedList, ChunkSharedByTwoSnapshotsThenChangedKeepsBoth) {
  meshed_model m;
  add_test_points(m, 8);
  for (uint32_t i = 0; i < 5000; ++i) add_test_polygon(m, {i % 8, (i + 1) % 8, (i + 2) % 8});
  const int32_t big = add_big_polygon(m);
  meshed_end_operation(m);
  // The depth before the edits is the slot that the next operation's snapshot goes into: slot d
  // holds the image before the first point moved, slot d + 1 the image before the second.
  const size_t d = size_t(m.undo.depth);
  const meshed_model_image start = m.live;
  meshed_set_point(m, 0, {5, 5, 5});  // two snapshots; the polygon chunks stay shared by all three images
  meshed_end_operation(m);
  meshed_set_point(m, 1, {6, 6, 6});
  meshed_end_operation(m);
  const meshed_model_image middle = *m.undo.slots[d + 1];
  const auto& a = std::as_const(m.undo.slots[d]->polygons);
  const auto& b = std::as_const(m.undo.slots[d + 1]->polygons);
  EXPECT_EQ(a[size_t(big)].point_numbers, b[size_t(big)].point_numbers) << "one block for both snapshots";
  // Polygon 10 started as {10 % 8, 11 % 8, 12 % 8} = {2, 3, 4}, so this makes it {7, 3, 4}.
  meshed_set_corner_point(m, 10, 0, 0, 7);
  meshed_set_corner_point(m, big, 0, 0, 7);
  meshed_end_operation(m);
  // The snapshots must go on sharing one block with each other while the live polygon leaves it.
  EXPECT_EQ(a[size_t(big)].point_numbers, b[size_t(big)].point_numbers);
  EXPECT_NE(std::as_const(m.live.polygons)[size_t(big)].point_numbers, b[size_t(big)].point_numbers);
  EXPECT_EQ(points_of(m, 10), (std::vector<uint32_t>{7, 3, 4}));
  EXPECT_EQ(meshed_polygon_point(m, big, 0), 7u);
  EXPECT_TRUE(meshed_images_equal(*m.undo.slots[d], start));
  EXPECT_TRUE(meshed_images_equal(*m.undo.slots[d + 1], middle));
  // Three operations were made, so three undos lead through the middle image back to the start,
  // and three redos return to the last edit.
  meshed_undo(m);
  EXPECT_EQ(meshed_polygon_point(m, big, 0), 1u);
  meshed_undo(m);
  EXPECT_TRUE(meshed_images_equal(m.live, middle));
  meshed_undo(m);
  EXPECT_TRUE(meshed_images_equal(m.live, start));
  meshed_redo(m);
  meshed_redo(m);
  meshed_redo(m);
  EXPECT_EQ(meshed_polygon_point(m, big, 0), 7u);
  EXPECT_EQ(points_of(m, 10), (std::vector<uint32_t>{7, 3, 4}));
}

TEST(MeshedCowArray, AppendMovesEveryElementAndLeavesASharedSourceIntact) {
  using array = meshed_cow_array<int, 3>;
  array source;
  for (int i = 0; i < 8; ++i) source.push_back(i);
  // While this copy holds the same chunks, append may not move elements out of them; it has to
  // copy what is shared.
  const array held = source;
  array into_empty;
  array copy = source;
  into_empty.append(std::move(copy));
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(into_empty.to_vector(), held.to_vector());
  array into_some;
  // One element already present puts the appended ones at other chunk positions than in the
  // source, which the append to an empty array doesn't test.
  into_some.push_back(-1);
  into_some.append(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(into_some.to_vector(), (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(held.to_vector(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The tidying pass against the sorts over a plain array of polygons: the
// first of equal polygons in heap order stays, then the material sort and
// each run's order.
std::vector<meshed_polygon> tidied_by_plain_sorts(const meshed_model& m) {
  // Works on a plain copy, so the model is still untidied when meshed_prepare_save gets it.
  std::vector<meshed_polygon> v = std::as_const(m.live.polygons).to_vector();
  // std::unique drops only neighbours that are equal, so the sort by points has to come first.
  polygons_sort_by_points(v.data(), v.size());
  v.erase(std::unique(v.begin(), v.end(),
                      [](const meshed_polygon& a, const meshed_polygon& b) { return polygon_compare_points(a, b) == 0; }),
          v.end());
  polygons_sort_by_material(v.data(), v.size());
  // Each pass takes one run [first, end) of equal material, which the sort above made contiguous.
  for (size_t first = 0; first < v.size();) {
    size_t end = first;
    while (end < v.size() && v[end].material == v[first].material) ++end;
    // An alpha other than 1 makes the material transparent. Its run gets the transparent order
    // only while it is shorter than the limit; longer runs are sorted by points like opaque ones.
    const bool transparent = std::as_const(m.live.materials)[v[first].material].params.colour[3] != 1.0f;
    if (transparent && end - first < meshed_transparent_run_limit)
      polygons_order_transparent(m.live, v.data() + first, end - first);
    else
      polygons_sort_by_points(v.data() + first, end - first);
    first = end;
  }
  return v;
}

TEST(MeshedSaveOrder, TidyingKeepsTheOrderOfThePlainSorts) {
  struct row {
    uint32_t point_range;  // small: many duplicates
    bool transparent;
    uint32_t polygons;
    uint32_t scale = 1;  // point numbers are multiplied by it (65537: every byte of a number varies)
    bool fan = false;    // every polygon starts with points 0 and 1
  };
  // Scaled numbers lie past the points the model holds, such as 3 * 65537 = 196611 with 200
  // points, and the rows that use them are opaque. In the fan row the first two points tie, so the
  // third must decide.
  const row rows[] = {{5, false, 300},        {5, true, 300},           {40, false, 400},
                      {40, true, 400},        {12, true, 5100},         {200, false, 300},
                      {200, true, 300},       {200, false, 300, 65537}, {40, false, 300, 65537},
                      {300, false, 300, 1, true}};
  std::mt19937 rng(77);
  auto pick = [&](uint32_t range) { return uint32_t(rng() % range); };
  for (const row& r : rows) {
    meshed_model m;
    add_test_points(m, r.point_range);
    for (uint32_t i = 0; i < r.point_range; ++i) meshed_set_point(m, int32_t(i), {int32_t(rng() % 900), int32_t(rng() % 900), int32_t(rng() % 900)});
    for (int mat = 0; mat < 3; ++mat) {
      meshed_add_material(m);
      // Material 1 stays opaque in each row, so a transparent row mixes both kinds of run in one
      // model.
      m.live.materials[size_t(mat)].params.colour[3] = r.transparent && mat != 1 ? 0.5f : 1.0f;
    }
    for (uint32_t i = 0; i < r.polygons; ++i) {
      const uint32_t first = r.fan ? 0 : pick(r.point_range), second = r.fan ? 1 : pick(r.point_range);
      const int32_t p = add_test_polygon(m, {first * r.scale, second * r.scale, pick(r.point_range) * r.scale},
                                         uint16_t(rng() % 3));
      // About a fifth of the polygons get a texture coordinate and a ninth a second contour, so
      // polygons with the same three points can still differ.
      if (rng() % 5 == 0) meshed_set_corner_data(m, p, 0, 0, {float(rng() % 4), 0});
      if (rng() % 9 == 0) meshed_insert_contour(m, p, 1, 2);
    }
    // The expected order must be taken first, because meshed_prepare_save reorders the live
    // polygons in place.
    const std::vector<meshed_polygon> expected = tidied_by_plain_sorts(m);
    uint32_t list1 = 0, list2 = 0;
    meshed_prepare_save(m, list1, list2);
    // Stops on a wrong count before the loop indexes the live polygons by the expected size.
    ASSERT_EQ(m.live.polygon_count(), expected.size()) << r.point_range;
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_TRUE(polygons_equal(std::as_const(m.live.polygons)[i], expected[i])) << r.point_range << " " << i;
  }
}

}  // namespace
}  // namespace tavrin
