// scene/object_rows.h: values read from an object row and its mesh part
// records (layouts in scene/objects_in_view.h), shared by the slots and the
// program tracks.
//
// Plain value arithmetic: any thread.
#pragma once
#include <array>
#include <cstdint>

#include "geometry/math3d.h"
#include "scene/objects_in_view.h"

namespace tavrin {

uint16_t row_area(const uint8_t* row);
// The object's absolute place in the 24.8 form (east, north, up).
std::array<int32_t, 3> row_world_position(const uint8_t* row);
// The object's offsets inside its area (x east, y up, z north), in mm.
vec3 row_offsets(const uint8_t* row);
vec3 part_position(const uint8_t* part);
// Whether 16 bytes are all zero.
bool zero_signature(const uint8_t* signature);
resource_signature signature_at(const uint8_t* bytes);
// A part's material block as kept: alpha inverted, and the light value
// cleared when the light colour is black.
material_block adjusted_material(const uint8_t* part);
// The transform of a packed rotation followed by a translation.
mat4 placement_matrix(uint64_t packed_rotation, const vec3& translation);

}  // namespace tavrin
