// mesh/model/meshed_save.h: saving the editable model as a version-1 mesh
// container.
//
// Saving first tidies the model in place (meshed_prepare_save): duplicate
// polygons go, unused materials go, the materials of group list 1 come
// first, polygons are grouped by material and transparent runs are put in
// drawing order (a warning goes to the model's message sink when some
// cannot be). The writer then lays out every section, checks the container
// (mesh_blob_check) and stores its radius and weight.
//
// A model from an import may break the container's limits: coordinates are
// written clamped to +-3,276,800, skin weights to 0..1 and bones above 158
// as bone 0 with weight 0, each noted by one trace line per save. A
// container of 2^31 - 4 bytes or more, or one that still fails the check
// (corners never set, for example), is refused.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/model/meshed_model.h"

namespace tavrin {

inline constexpr uint32_t meshed_transparent_run_limit = 5000;
inline constexpr uint64_t meshed_blob_length_limit = 2147483644;  // 2^31 - 4

// 0 with the container in `out`, -1 (out empty) when refused.
int32_t meshed_save_blob(meshed_model& m, std::vector<uint8_t>& out);
// The tidying pass; the counts of materials with and without group_flags.
void meshed_prepare_save(meshed_model& m, uint32_t& list1_count, uint32_t& list2_count);

bool material_params_are_default(const meshed_material_params& p);
// Whole millimetres from the origin to the farthest point.
uint32_t points_radius(const meshed_position* positions, size_t count);
// Point-number lists compared byte by byte over the shorter, then shorter first.
int32_t polygon_compare_points(const meshed_polygon& a, const meshed_polygon& b);
void polygons_sort_by_points(meshed_polygon* polygons, size_t n);
void polygons_sort_by_material(meshed_polygon* polygons, size_t n);
// Puts a run of transparent polygons into back-to-front drawing order;
// false when some polygon could not be placed. Skinned models are left as
// they are.
bool polygons_order_transparent(const meshed_model_image& image, meshed_polygon* polygons, size_t n);

// The save warning in the user's language (0 French, 1 English, 2 German).
const char* meshed_transparent_warning(uint8_t language);

}  // namespace tavrin
