// mesh/model/meshed_materials.h: the model's materials and their texture
// keys. A material names its textures by key in six slots (0 colour,
// 1 normal, 2 metallic, 3 roughness, 4 occlusion, 5 MRO) and holds GPU
// textures for slots 0, 1 and 5, which the model's texture hook makes.
#pragma once
#include <cstdint>

#include "mesh/model/meshed_model.h"

namespace tavrin {

// Appends the default material (no undo snapshot); a program error at
// 1,000 materials. Returns its number.
int32_t meshed_add_material(meshed_model& m);
// Makes an existing material the current one.
void meshed_select_material(meshed_model& m, int32_t material);
// Copies the parameters into the current material.
void meshed_set_material_params(meshed_model& m, const meshed_material_params& params);
struct meshed_material_view {
  std::array<meshed_texture_key, meshed_texture_slots> keys;
  meshed_material_params params;
};
meshed_material_view meshed_get_material(const meshed_model& m, int32_t material);
// The GPU texture number of a key slot (0 for slot 0, 1 for slot 1, 2 for
// slot 5), or -1 for the slots without one.
int meshed_gpu_texture_of_slot(int slot);
// Sets the current material's key of the slot. With load set, the slot's GPU
// texture is made again by the texture hook (none for the zero key); -1 and
// nothing changed when the hook cannot make it, else 0.
int meshed_set_texture_key(meshed_model& m, const meshed_texture_key& key, int slot, bool load);
// The texture hook's answer for one key: none for the zero key.
int load_material_texture(meshed_model& m, const meshed_texture_key& key, int slot, meshed_texture& out);

}  // namespace tavrin
