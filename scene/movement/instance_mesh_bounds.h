// scene/movement/instance_mesh_bounds.h: the box around the meshes of one
// object instance, read from the client cache's description of the object.
//
// In one cache transaction the object's row is read by {world key of the
// client core, area, object number, page 0}; each mesh part's collision mesh
// box (or, for a part without a mesh, its position) is placed by the part's
// position and packed rotation, and min and max (mm, the object's frame,
// starting at 0) grow to hold them. false when the object is not in the
// cache, a mesh's collision mesh is not built yet, or the cache cannot be
// read (the cache check has then set a damaged file aside).
//
// Render thread (the cache engine's lock guards each call).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

bool instance_mesh_bounds(uint16_t area, uint16_t object_number, vec3& min, vec3& max);

}  // namespace tavrin
