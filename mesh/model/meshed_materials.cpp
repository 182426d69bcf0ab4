// Materials of the editable model.
#include "mesh/model/meshed_materials.h"

#include "foundation/program_error.h"
#include "mesh/model/meshed_undo.h"

namespace tavrin {
namespace {

bool key_is_zero(const meshed_texture_key& key) {
  for (uint8_t b : key)
    if (b) return false;
  return true;
}

// Gives writing access, so callers that change the material fetch it again after
// meshed_begin_change instead of keeping a reference from before the snapshot.
meshed_material& current_material(meshed_model& m) {
  if (m.live.current_material >= m.live.material_count()) program_error("no current material");
  return m.live.materials[m.live.current_material];
}

}  // namespace

int32_t meshed_add_material(meshed_model& m) {
  if (m.live.material_count() >= meshed_max_materials) program_error("material limit reached");
  m.live.materials.push_back(meshed_material{});
  return int32_t(m.live.material_count() - 1);
}

void meshed_select_material(meshed_model& m, int32_t material) {
  if (material < 0 || uint32_t(material) >= m.live.material_count()) program_error("material number out of range");
  // The selection is part of the live image, so it is changed under a snapshot like the mesh
  // itself.
  meshed_begin_change(m);
  m.live.current_material = uint32_t(material);
}

void meshed_set_material_params(meshed_model& m, const meshed_material_params& params) {
  // Called only for its range test, so that a bad current number is reported before a snapshot is
  // taken.
  current_material(m);
  meshed_begin_change(m);
  current_material(m).params = params;
}

meshed_material_view meshed_get_material(const meshed_model& m, int32_t material) {
  if (material < 0 || uint32_t(material) >= m.live.material_count()) program_error("material number out of range");
  const meshed_material& mat = m.live.materials[size_t(material)];
  // The view holds its keys and parameters by value, so changing it does not change the model.
  return {mat.texture_keys, mat.params};
}

int meshed_gpu_texture_of_slot(int slot) {
  switch (slot) {
    case 0: return 0;
    case 1: return 1;
    case 5: return 2;
    default: return -1;
  }
}

int load_material_texture(meshed_model& m, const meshed_texture_key& key, int slot, meshed_texture& out) {
  // Cleared first, so a zero key or a model without a hook gives success with no texture.
  out.reset();
  if (key_is_zero(key) || !m.load_texture) return 0;
  return m.load_texture(key, slot, out) < 0 ? -1 : 0;
}

int meshed_set_texture_key(meshed_model& m, const meshed_texture_key& key, int slot, bool load) {
  if (slot < 0 || slot >= meshed_texture_slots) program_error("texture slot out of range");
  current_material(m);
  const int t = meshed_gpu_texture_of_slot(slot);
  // Slots 2, 3 and 4 have no GPU texture; for them only the key is stored, even with load set.
  const bool replace_texture = load && t >= 0;
  meshed_texture made;
  // Made into a local before the snapshot: a failing hook returns with key, texture and undo
  // history as they were.
  if (replace_texture && load_material_texture(m, key, t, made) < 0) return -1;
  meshed_begin_change(m);
  meshed_material& mat = current_material(m);
  mat.texture_keys[size_t(slot)] = key;
  // The old texture is released once no snapshot holds it.
  if (replace_texture) mat.textures[size_t(t)] = std::move(made);
  return 0;
}

}  // namespace tavrin
