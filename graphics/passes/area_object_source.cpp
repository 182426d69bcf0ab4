/*
 * Keeps one copy of the scene's callbacks and supplies default_view_distance while no
 * view_distance callback is set.
 */
#include "graphics/passes/area_object_source.h"

namespace tavrin {

namespace {

area_object_source source;

}  // namespace

void set_area_object_source(const area_object_source& s) { source = s; }
const area_object_source& area_objects_source() { return source; }

float view_distance() { return source.view_distance ? source.view_distance() : default_view_distance; }

}  // namespace tavrin
