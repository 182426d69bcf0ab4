// scene/view/camera_boxes.h: how much of the way from the own avatar to the
// eye stays inside a blocking's box, for the blockings that keep the camera
// inside.
//
// Render thread only (reads the objects in view).
#pragma once
#include "scene/movement/movement_hooks.h"
#include "scene/movement/position_record.h"

namespace tavrin {

// Per axis of the box's frame (metres), with a the own coordinate and b the
// eye's: 1 when |b - a| < 0.001; (a - min) / (a - b) when b < min;
// (max - a) / (b - a) when b > max; else 1. `t` is the smallest of the
// three. false when the box's object is not in view.
bool fraction_inside_box(const position_record& own, const position_record& eye, const blocking_entry& box,
                         float& t);

}  // namespace tavrin
