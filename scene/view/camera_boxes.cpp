/*
 * Moves both places into the box's object frame, measures each axis on its own, and keeps the
 * smallest fraction.
 */
#include "scene/view/camera_boxes.h"

#include <algorithm>
#include <cmath>

#include "scene/movement/blockings.h"

namespace tavrin {

namespace {

float axis_fraction(float a, float b, float min, float max) {
  // Guards the divisions below; with a = 2, b = 6 and max = 4 the result is (4 - 2) / (6 - 2) =
  // 0.5.
  if (std::fabs(b - a) < 0.001f) return 1;
  if (b < min) return (a - min) / (a - b);
  if (b > max) return (max - a) / (b - a);
  return 1;
}

}  // namespace

bool fraction_inside_box(const position_record& own, const position_record& eye, const blocking_entry& box,
                         float& t) {
  float a[3], b[3];
  if (!place_in_object_frame(own, box.object_id, a) || !place_in_object_frame(eye, box.object_id, b)) return false;
  t = 1;
  for (int i = 0; i < 3; ++i) t = std::min(t, axis_fraction(a[i], b[i], box.box_min[i], box.box_max[i]));
  return true;
}

}  // namespace tavrin
