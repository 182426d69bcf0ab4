// graphics/passes/area_walk.h: the walk over the areas in view and their
// object slots, in both passes, and the drawing of last frame's deferred
// parts at the start of the next.
//
// An area is drawn when its box (two areas of margin around it, 419840 mm
// above and below) is in view and within the view distance; otherwise only
// its pinned objects are (objects on a vehicle, or every object of the area
// of the vehicle the user drives). A hidden area (domain flag a) is never
// drawn. Slots with object flags are drawn only while their moving record
// holds a vehicle. Each drawn part gets a pick entry of kind 3
// {part index, area index, area, object number}.
//
// Deferred list 1 is drawn raising the stencil, depth test on and depth
// write off; both lists look their objects up by id, and entries whose
// object, area or part is gone are skipped.
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/passes/area_table_view.h"

namespace tavrin {

// Whether the area is drawn; `out_offset` the area's centre relative to the
// camera, `pinned_only` set when only its pinned objects are.
bool area_in_view_test(const area_view& area, vec3& out_offset, bool& pinned_only);

void draw_all_areas();
// Direct3D 11 only: deferred list 0, then list 1.
void draw_deferred_part_lists();

}  // namespace tavrin
