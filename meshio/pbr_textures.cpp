// meshio/pbr_textures.cpp: decoding, combining and storing the textures of
// an imported material.
#include "meshio/pbr_textures.h"

#include <algorithm>
#include <optional>

#include "foundation/crypto/signature.h"
#include "images/image_reader.h"
#include "images/resample.h"
#include "images/texture_preparation.h"
#include "mesh/model/meshed_materials.h"

namespace tavrin {

namespace {

// Turns the images of an imported material into packed textures and enters their keys in the
// model's slots. Plain images go through decode and store_material_texture; the metallic-roughness
// and occlusion images are first brought to one size, scaled by their factors and merged. Both
// ways end in store_texture_bytes, which extends the shared key list only after the store and the
// model have accepted the texture.
uint8_t texture_kind_of_slot(int slot) { return slot == 0 ? 0 : slot == 1 ? 1 : 2; }

// Releases the file bytes whether or not decoding succeeds, so the caller cannot try them again.
int decode(std::vector<uint8_t>& bytes, rgba_image& out) {
  const int32_t rc = load_image_from_memory(bytes.data(), bytes.size(), out);
  bytes.clear();
  bytes.shrink_to_fit();
  return rc < 0 ? -1 : 0;
}

int fit(rgba_image& image, uint32_t width, uint32_t height) {
  // Images already of the right size keep their exact pixels.
  if (image.width == width && image.height == height) return 0;
  return resample_image_for_window(image, width, height, 0, false, false, true) < 0 ? -1 : 0;
}

// A copy of the map with every colour channel set to channel c.
rgba_image grey_of(const rgba_image& map, int c) {
  rgba_image out = map;
  for (size_t p = 0; p < out.pixels.size(); p += 4) {
    // Read before the writes, since channel c is itself overwritten; alpha stays as it was.
    const uint8_t v = out.pixels[p + size_t(c)];
    out.pixels[p] = out.pixels[p + 1] = out.pixels[p + 2] = v;
  }
  return out;
}

}  // namespace

// The clamp keeps the conversion within a byte; 0.5 gives 127.5 and so 127.
uint8_t unit_to_byte(float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f); }

int store_material_texture(texture_import& ti, rgba_image& image, int slot) {
  std::optional<std::vector<uint8_t>> no_source;
  std::vector<uint8_t> bytes;
  image_to_texture(image, no_source, bytes, true, texture_kind_of_slot(slot));
  // Empty output counts as a failed packing and must not be keyed or stored.
  if (bytes.empty()) return -1;
  return store_texture_bytes(ti, bytes, slot);
}

// The store comes first, so the model never gets a key whose bytes were refused. Equal bytes have
// equal keys, and the list takes the key again on each successful call.
int store_texture_bytes(texture_import& ti, const std::vector<uint8_t>& bytes, int slot) {
  signature sig;
  compute_signature(bytes.data(), bytes.size(), sig);
  meshed_texture_key key;
  std::copy(std::begin(sig.bytes), std::end(sig.bytes), key.begin());
  if (!ti.store || ti.store(key, bytes) < 0) return -1;
  if (meshed_set_texture_key(ti.model, key, slot, false) < 0) return -1;
  ti.keys.push_back(key);
  return 0;
}

int import_material_texture(texture_import& ti, std::vector<uint8_t>& image_bytes, int slot) {
  // A missing image is no error and leaves the slot unchanged.
  if (image_bytes.empty()) return 0;
  rgba_image image;
  if (decode(image_bytes, image) < 0) return -1;
  return store_material_texture(ti, image, slot);
}

// Stores slots 3 and 2 if there is a metallic-roughness image, 4 if there is an occlusion image,
// then 5. A failure returns at once, and textures stored before it remain.
int build_pbr_textures(texture_import& ti, std::vector<uint8_t>& metallic_roughness, std::vector<uint8_t>& occlusion,
                       float metallic, float roughness, float occlusion_strength) {
  const bool has_mr = !metallic_roughness.empty(), has_o = !occlusion.empty();
  if (!has_mr && !has_o) return 0;
  rgba_image mr, o;
  if ((has_mr && decode(metallic_roughness, mr) < 0) || (has_o && decode(occlusion, o) < 0)) {
    // If the first decode fails the second is not run, so the other image's bytes are released
    // here.
    metallic_roughness.clear();
    occlusion.clear();
    return -1;
  }
  // Each axis takes its own maximum: 1024x512 and 512x2048 give 1024x2048.
  const uint32_t width = std::max(mr.width, o.width), height = std::max(mr.height, o.height);
  rgba_image k;
  k.width = width;
  k.height = height;
  k.pixels.resize(size_t(width) * height * 4);
  for (size_t p = 0; p < k.pixels.size(); p += 4) {
    // Values for an absent image: unoccluded, fully rough, not metallic. The metallic and
    // roughness factors are not applied to them.
    k.pixels[p] = 255, k.pixels[p + 1] = 255, k.pixels[p + 2] = 0, k.pixels[p + 3] = 255;
  }
  if (has_mr) {
    if (fit(mr, width, height) < 0) return -1;
    for (size_t p = 0; p < k.pixels.size(); p += 4) {
      k.pixels[p + 1] = mr.pixels[p + 1];
      k.pixels[p + 2] = mr.pixels[p + 2];
      // A roughness byte of 201 with factor 0.5 gives 100.5 and so 100. Factor 1 is skipped
      // because the round trip through float and truncation could lower a byte.
      if (roughness != 1.0f) k.pixels[p + 1] = unit_to_byte(float(k.pixels[p + 1]) / 255.0f * roughness);
      if (metallic != 1.0f) k.pixels[p + 2] = unit_to_byte(float(k.pixels[p + 2]) / 255.0f * metallic);
    }
  }
  if (has_o) {
    if (fit(o, width, height) < 0) return -1;
    for (size_t p = 0; p < k.pixels.size(); p += 4) {
      if (occlusion_strength != 1.0f)
        o.pixels[p] = unit_to_byte(1.0f - (1.0f - float(o.pixels[p]) / 255.0f) * occlusion_strength);
      k.pixels[p] = o.pixels[p];
    }
  }
  if (has_mr) {
    // Taken from k after scaling, so the grey maps already include the factors.
    rgba_image rough = grey_of(k, 1), metal = grey_of(k, 2);
    if (store_material_texture(ti, rough, 3) < 0 || store_material_texture(ti, metal, 2) < 0) return -1;
  }
  if (has_o) {
    rgba_image grey = grey_of(o, 0);
    if (store_material_texture(ti, grey, 4) < 0) return -1;
  }
  return store_material_texture(ti, k, 5);
}

}  // namespace tavrin
