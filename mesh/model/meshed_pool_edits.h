// mesh/model/meshed_pool_edits.h: edits that change the shape of one
// polygon or remove whole polygons and points while keeping every reference
// consistent: corner insertion and removal, polygon and point deletion with
// renumbering, dropping holes, and handing out a free material slot.
//
// Each takes the operation's undo snapshot first and copies a list that a
// snapshot holds before writing it. Broken preconditions (numbers out of
// range, a contour that would fall under its minimum or grow over 64
// corners) are program errors.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/model/meshed_model.h"

namespace tavrin {

// Inserts a corner with the point before position k of contour c (k may
// equal the contour size: append); the UV goes in too when the polygon has
// corner data. The contour must hold 2..63 corners.
void meshed_model_operation(meshed_model& m, int32_t polygon, int32_t c, int32_t k, uint32_t point,
                            meshed_uv uv);
// Removes corner k of contour c, which must hold 4..64 corners.
void meshed_remove_corner(meshed_model& m, int32_t polygon, int32_t c, int32_t k);

// Removes the polygon, moving the last one (and its mark) into its slot.
void meshed_delete_polygon(meshed_model& m, int32_t polygon, std::vector<uint8_t>& marks,
                           const meshed_moved_callback& on_moved);
// marks[i] = 1 for each point some polygon names, 0 for the others.
void meshed_mark_used_points(const meshed_model& m, std::vector<uint8_t>& marks);
// Removes the point, moving the last one (with both marks) into its slot
// and renumbering it in every polygon and UV pin.
void meshed_delete_point(meshed_model& m, int32_t point, std::vector<uint8_t>& marks_a,
                         std::vector<uint8_t>& marks_b, const meshed_moved_callback& on_moved);
void meshed_renumber_point_in_polygons(meshed_model& m, uint32_t old_number, uint32_t new_number);
void meshed_renumber_point_in_pins(meshed_model& m, uint32_t old_number, uint32_t new_number);
// Each marked polygon keeps only its outer contour.
void meshed_drop_holes(meshed_model& m, const std::vector<uint8_t>& polygon_marks);
void polygons_swap(meshed_model_image& image, uint32_t i, uint32_t j);

// A slot holding the default material: the first blank one (all keys zero),
// else the first one no polygon uses (reset to the default), else a new
// one appended.
int32_t meshed_find_free_material(meshed_model& m);
// Drops the material's GPU textures (the render thread releases them once
// no snapshot holds them).
void meshed_release_material_textures(meshed_model& m, int32_t material);

}  // namespace tavrin
