// meshio/collada_skins.h: COLLADA skin controllers onto the avatar skeleton.
//
// A skin's joints are matched by exact name against bone_name_table
// (avatars/bone_names.h); each point's influences (at most 12) are reduced
// to the four heaviest, normalised, the first taking whatever the float
// arithmetic left over. The JOINT nodes of the scenes are checked against
// the skeleton's order: a child joint comes later than its parent. Weights
// that are negative or not finite are refused, so every accepted skin
// holds weights within 0..1.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/collada_import.h"

namespace tavrin {

inline constexpr uint32_t collada_influence_limit = 12;

struct skin_influence {
  int32_t joint = 0;
  float weight = 0;
};

// Registers a JOINT node (type "JOINT", an id, a 16-value matrix): its
// entry, -1 when the node registers nothing, -2 with the error text set.
int32_t register_collada_joint(collada_model& model, const collada_node& node, int32_t parent_entry,
                               std::string& error);
int convert_collada_controller_instance(const collada_document& d, collada_model& model, std::string_view reference,
                                        std::string& error);

const std::vector<std::string>* find_collada_joint_names(const collada_controller& c,
                                                         const std::vector<collada_input>& inputs,
                                                         std::string_view semantic);
const std::vector<float>* find_collada_joint_floats(const collada_controller& c,
                                                    const std::vector<collada_input>& inputs,
                                                    std::string_view semantic);

// Stable, by descending weight.
void sort_skin_influences(skin_influence* influences, size_t count);
// One point's influences as four normalised joints (sorts them).
meshed_skin reduce_skin_influences(skin_influence* influences, size_t count);

}  // namespace tavrin
