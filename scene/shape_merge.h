// scene/shape_merge.h: assembling an avatar's shape from the shape items it
// wears. Each item is merged in turn into the shape being assembled; a value
// the assembled shape still holds at its neutral setting is taken from the
// item, so each item contributes only what it changes and the first item to
// change a value keeps it. Comparisons are exact float equality.
//
// Plain value arithmetic: any thread.
#pragma once

#include "geometry/math3d.h"
#include "geometry/shape_record.h"

namespace tavrin {

// The size factor when still 1.0, every joint (merge_joint_shape), and every
// entry of the final block that the item holds as non-zero.
void merge_shape_record(shape_record& assembled, const shape_record& item);

// Rows 0 to 2: a diagonal entry still at 1.0 and a fourth-column entry still
// at 0.0 take the item's values; the other entries and the fourth row stay.
void merge_joint_shape(mat4& assembled, const mat4& item);

}  // namespace tavrin
