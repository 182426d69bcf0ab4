#include "app/script_marker_bindings.h"

#include "client/core/object_windows.h"
#include "graphics/passes/script_markers.h"
#include "scene/movement/position_record.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

bool marker_camera_of_frame(marker_camera& out) {
  position_record record;
  if (!copy_camera_record(record)) return false;
  out.position = record.position;
  out.area[0] = record.area_x;
  out.area[1] = record.area_y;
  out.level = record.area_z;
  const float* m = record.matrix.m;
  out.right = {m[0], m[1], m[2]};
  out.up = {m[3], m[4], m[5]};
  out.forward = {m[6], m[7], m[8]};
  return true;
}

// The client core's markers are in metres inside their area (east, up in
// z, north in y).
void gather_change_markers() {
  set_script_markers_enabled(change_markers_shown());
  for (const change_marker& c : take_change_markers()) {
    marker_item item;
    item.area[0] = c.area.x;
    item.area[1] = c.area.y;
    item.level = c.level;
    item.position = {c.x * 1000.0f, c.z * 1000.0f, c.y * 1000.0f};  // the row keeps east, up, north
    push_script_marker(item);
  }
}

}  // namespace

void bind_script_markers() { set_script_marker_source({marker_camera_of_frame, gather_change_markers}); }

}  // namespace tavrin
