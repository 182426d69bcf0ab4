/*
 * Supplies the loading globe with the camera's waiting angle in radians, read afresh at each call:
 * 90 degrees gives about 1.571.
 */
#include "app/loading_globe_bindings.h"

#include "graphics/passes/loading_globe.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

constexpr float radians_per_degree = 3.14159265358979f / 180.0f;

}  // namespace

float waiting_view_radians() { return current_camera_angles().waiting_angle * radians_per_degree; }

void bind_loading_globe() { set_waiting_view_angle_source(waiting_view_radians); }

}  // namespace tavrin
