/*
 * Loads body meshes as flat point and corner records, and joins two of them into one mesh. A merge
 * appends the second mesh's records, shifts its corners' point numbers, then welds points that
 * share a position. The arrays keep their full size throughout; the two counts say how much of
 * them is in use, and every corner must name a point below the point count.
 */
#include "inventory/body_arrays.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "foundation/bytes.h"
#include "foundation/compression/program_resources.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

// A strict order by y, then x, then z; it brings points of equal position together for the weld.
bool position_less(const uint8_t* a, const uint8_t* b) {
  for (size_t field : {body_point::y, body_point::x, body_point::z}) {
    const float fa = get_f32le(a + field), fb = get_f32le(b + field);
    if (fa < fb) return true;
    if (fb < fa) return false;
  }
  return false;
}

}  // namespace

body_arrays::body_arrays()
    : points(size_t(body_max_points) * body_point::size, 0),
      corners(size_t(body_max_corners) * body_corner::size, 0) {}

void load_body_resources(body_arrays& arrays, int32_t points_id, int32_t corners_id) {
  load_inflated_resource(points_id, arrays.point_count, arrays.points.data(), uint32_t(arrays.points.size()));
  load_inflated_resource(corners_id, arrays.corner_count, arrays.corners.data(), uint32_t(arrays.corners.size()));
  // Later code indexes by these counts, so they are held to the areas' capacity here.
  if (arrays.point_count > body_max_points || arrays.corner_count > body_max_corners)
    program_error("load_body_resources: a body resource holds more records than its area");
}

// Sorts the points, keeps one of each run of equal positions and renumbers the corners. If points
// 0 and 2 share a position at y 2 and point 1 lies at y 1, the order is 1, 0, 2, new_index becomes
// {1, 0, 1} and two points remain.
void weld_body_points(body_arrays& a) {
  std::vector<uint32_t> order(a.point_count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t i, uint32_t j) {
    if (position_less(a.point(i), a.point(j))) return true;
    if (position_less(a.point(j), a.point(i))) return false;
    // Ties go to the lower old number, which makes the order, and so the result, the same on every
    // run.
    return i < j;
  });
  std::vector<uint32_t> new_index(a.point_count);
  std::vector<uint8_t> kept;
  kept.reserve(size_t(a.point_count) * body_point::size);
  uint32_t kept_count = 0;
  for (uint32_t old : order) {
    const uint8_t* p = a.point(old);
    if (kept_count > 0) {
      const uint8_t* last = kept.data() + size_t(body_point::size) * (kept_count - 1);
      if (std::memcmp(p, last, body_point::position_size) == 0) {
        // Only one record of a welded pair survives, so differing skin data would be lost without
        // notice; it stops the program instead.
        if (std::memcmp(p, last, body_point::size) != 0)
          program_error("merge_body_arrays: welded points differ in their skin data");
        new_index[old] = kept_count - 1;
        continue;
      }
    }
    kept.insert(kept.end(), p, p + body_point::size);
    new_index[old] = kept_count++;
  }
  // The kept points are gathered apart and copied back only now, because the loop still reads the
  // old records in place. The freed tail is zeroed.
  std::memcpy(a.points.data(), kept.data(), kept.size());
  std::memset(a.points.data() + kept.size(), 0, size_t(a.point_count - kept_count) * body_point::size);
  a.point_count = kept_count;
  for (uint32_t c = 0; c < a.corner_count; ++c) {
    uint8_t* corner = a.corner(c);
    const uint32_t index = get_u32le(corner + body_corner::point);
    if (index >= new_index.size()) program_error("merge_body_arrays: a corner names no point");
    put_u32le(corner + body_corner::point, new_index[index]);
  }
}

void merge_body_arrays(body_arrays& a, const body_arrays& b) {
  // The sums are taken in 64 bits so they cannot wrap, and both limits are checked before anything
  // is written. They apply before welding: 30000 + 20000 points are refused even if many would
  // weld.
  if (uint64_t(a.corner_count) + b.corner_count > body_max_corners)
    program_error("merge_body_arrays: more than 120000 corners");
  if (uint64_t(a.point_count) + b.point_count > body_max_points)
    program_error("merge_body_arrays: more than 48000 points");
  for (uint32_t c = 0; c < b.corner_count; ++c) {
    uint8_t* corner = a.corner(a.corner_count + c);
    std::memcpy(corner, b.corner(c), body_corner::size);
    // b's points will follow a's, so with 100 points in a, b's point 5 becomes 105. This needs
    // a.point_count as it was before the append.
    put_u32le(corner + body_corner::point, get_u32le(corner + body_corner::point) + a.point_count);
  }
  a.corner_count += b.corner_count;
  std::memcpy(a.point(a.point_count), b.points.data(), size_t(b.point_count) * body_point::size);
  a.point_count += b.point_count;
  weld_body_points(a);
}

}  // namespace tavrin
