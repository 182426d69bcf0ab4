/*
 * Checks region's set arithmetic on integer rectangles through areas, point membership and bounds,
 * so a piece counted twice or lost shows up as a wrong number.
 */
#include "gfx2d/region.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Region, HoleIsExcludedAndPiecesStayDisjoint) {
  region r(rect{0, 0, 10, 10});
  r.exclude(rect{3, 3, 6, 6});
  EXPECT_EQ(r.area(), 100 - 9);
  EXPECT_FALSE(r.contains(4, 4));
  EXPECT_TRUE(r.contains(2, 4));
  // Right and bottom edges are exclusive: the hole covers 3..5, so (6, 6) still belongs to the
  // region.
  EXPECT_TRUE(r.contains(6, 6));
  EXPECT_EQ(r.bounds(), (rect{0, 0, 10, 10}));
  r.unite(rect{0, 0, 10, 10});  // fills the hole again without double counting
  EXPECT_EQ(r.area(), 100);
}

TEST(Region, UnionIntersectionExclusionOfOverlappingRectangles) {
  region a(rect{0, 0, 4, 4});
  a.unite(rect{2, 2, 6, 6});
  EXPECT_EQ(a.area(), 16 + 16 - 4);
  region b = a;
  b.intersect(rect{3, 0, 10, 10});
  EXPECT_EQ(b.area(), 4 + 12 - 2);  // column 3 of the first square, 3..5 of the second, once
  region c = a;
  c.exclude(b);
  EXPECT_EQ(c.area(), a.area() - b.area());
  region empty;
  empty.intersect(a);
  EXPECT_TRUE(empty.empty());
  region none = a;
  none.intersect(rect{10, 10, 12, 12});
  EXPECT_TRUE(none.empty());
  // Zero width alone makes a rectangle empty, here 5..5, whatever its height.
  EXPECT_TRUE((rect{5, 5, 5, 9}).empty());
}

}  // namespace
}  // namespace tavrin
