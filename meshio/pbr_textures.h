// meshio/pbr_textures.h: the textures of an imported material.
//
// A material's images become textures in the six key slots of the current
// material of the model: 0 base colour, 1 normal map, 2 metallic map,
// 3 roughness map, 4 occlusion map (grey each), 5 the combined map (red
// occlusion, green roughness, blue metallic, alpha 255). Each texture is
// packed (image_to_texture, kind 0 for slot 0, 1 for slot 1, 2 otherwise),
// keyed by the signature of its bytes, handed to the store and its key
// appended to the import's key list. Runs on the import thread.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "images/rgba_image.h"
#include "mesh/model/meshed_model.h"

namespace tavrin {

// Keeps a packed texture (a container of kind 1) under its key: 0 or -1.
using texture_store = std::function<int(const meshed_texture_key& key, const std::vector<uint8_t>& bytes)>;

struct texture_import {
  meshed_model& model;
  const texture_store& store;
  std::vector<meshed_texture_key>& keys;
};

// Decodes an image file and stores it in a slot; 0 without bytes. The
// bytes are consumed.
int import_material_texture(texture_import& ti, std::vector<uint8_t>& image_bytes, int slot);
// The maps of slots 2..5 from the metallic-roughness and occlusion images.
int build_pbr_textures(texture_import& ti, std::vector<uint8_t>& metallic_roughness, std::vector<uint8_t>& occlusion,
                       float metallic, float roughness, float occlusion_strength);
int store_material_texture(texture_import& ti, rgba_image& image, int slot);
// Keys packed texture bytes by their signature, hands them to the store and
// puts the key in a slot of the current material: 0 or -1.
int store_texture_bytes(texture_import& ti, const std::vector<uint8_t>& bytes, int slot);
// f clamped to 0..1, times 255, truncated.
uint8_t unit_to_byte(float f);

}  // namespace tavrin
