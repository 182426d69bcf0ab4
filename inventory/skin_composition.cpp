#include "inventory/skin_composition.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "images/container_picture.h"
#include "images/texture_preparation.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_parameters.h"
#include "inventory/parameters_record.h"

namespace tavrin {

namespace {

constexpr size_t entry_size = 32;
static_assert(skin_part_count * entry_size == skin_composition_record::size);

bool is_null_signature(const uint8_t* signature) {
  static const uint8_t zeros[16] = {};
  return std::memcmp(signature, zeros, 16) == 0;
}

void collect_from(int64_t key, std::vector<skin_layer>& layers) {
  while (key != no_item) {
    const item_row row = require_item(key, "collect_skin_layers");
    const uint8_t* wear = &row[item_field::wear_data];
    if (row[item_field::type] == item_texture && wear[texture_wear::worn] != 0 && layers.size() < skin_layer_limit) {
      skin_layer layer;
      layer.part = wear[texture_wear::part];
      layer.layer = wear[texture_wear::layer];
      layer.order = int32_t(layers.size()) + 1;
      std::memcpy(layer.signature.data(), &row[item_field::sign], 16);
      std::memcpy(layer.wear_data.data(), wear, item_field::wear_data_size);
      layers.push_back(layer);
    }
    const int64_t child = item_link(row, item_field::first_child);
    if (child != no_item) collect_from(child, layers);
    key = item_link(row, item_field::next);
  }
}

bool layer_before(const skin_layer& a, const skin_layer& b) {
  if (a.part != b.part) return a.part < b.part;
  if (a.layer != b.layer) return a.layer < b.layer;
  return a.order < b.order;
}

rgba_image plain_canvas(uint32_t part) {
  rgba_image canvas;
  canvas.width = canvas.height = skin_canvas_start_side;
  canvas.pixels.resize(size_t(canvas.width) * canvas.height * 4);
  const std::array<uint8_t, 4> colour = skin_part_base_colour(part);
  for (size_t i = 0; i < canvas.pixels.size(); i += 4) std::memcpy(&canvas.pixels[i], colour.data(), 4);
  return canvas;
}

// The layer's picture from its texture container: none when the container
// is missing, or (traced) when it does not unpack.
std::optional<rgba_image> layer_picture(const skin_layer& layer) {
  std::vector<uint8_t> content;
  if (!inventory_container_exists(item_texture, layer.signature.data()) ||
      !read_inventory_container(item_texture, layer.signature.data(), content))
    return std::nullopt;
  rgba_image picture;
  if (unpack_container_blob(content.data(), content.size(), picture) != 0) {
    write_trace("warning: compose_skin_textures() : a worn texture does not unpack; it is left out\n");
    return std::nullopt;
  }
  return picture;
}

// The colour change of one picture byte.
inline uint8_t adjusted(uint8_t value, float contrast, float brightness, uint8_t tint) {
  const double v = (double(value) * contrast + 255.0 * brightness) * tint / 255.0;
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

void blend_layer(rgba_image& canvas, const rgba_image& picture, const skin_layer& layer) {
  const float contrast = get_f32le(layer.wear_data.data() + texture_wear::contrast);
  const float brightness = get_f32le(layer.wear_data.data() + texture_wear::brightness);
  const uint8_t* tint = layer.wear_data.data() + texture_wear::tint;
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) table[c][v] = adjusted(uint8_t(v), contrast, brightness, tint[c]);
  uint8_t* out = canvas.pixels.data();
  const uint8_t* in = picture.pixels.data();
  const size_t count = canvas.pixels.size();
  for (size_t i = 0; i < count; i += 4) {
    const uint32_t a = in[i + 3];
    for (int c = 0; c < 3; ++c)
      out[i + c] = uint8_t((a * (table[c][in[i + c]] + 1u) + (255 - a) * (out[i + c] + 1u)) >> 8);
  }
}

// The canvas of one changed part.
rgba_image compose_part(const std::vector<skin_layer>& sorted, uint32_t part) {
  rgba_image canvas = plain_canvas(part);
  for (const skin_layer& layer : sorted) {
    if (layer.part != part) continue;
    std::optional<rgba_image> picture = layer_picture(layer);
    if (!picture) continue;
    if (draw_skin_layer(canvas, *picture, layer, part) != 0)
      write_trace("warning: compose_skin_textures() : a layer of part %u could not be resized\n", part);
  }
  return canvas;
}

// Stores the canvas as the part's new texture.
void store_part_texture(rgba_image& canvas, skin_part_entry& entry) {
  std::optional<std::vector<uint8_t>> no_source;
  std::vector<uint8_t> texture;
  image_to_texture(canvas, no_source, texture, true, 0);
  signature s{};
  compute_signature(texture.data(), texture.size(), s);
  if (!is_null_signature(entry.texture.data())) release_inventory_container(item_texture, entry.texture.data());
  store_inventory_container(item_texture, s.bytes, texture.data(), uint32_t(texture.size()));
  std::memcpy(entry.texture.data(), s.bytes, 16);
}

skin_composition composition_of(const uint8_t* bytes) {
  skin_composition composition;
  for (uint32_t i = 0; i < skin_part_count; ++i) {
    std::memcpy(composition[i].digest.data(), bytes + i * entry_size, 16);
    std::memcpy(composition[i].texture.data(), bytes + i * entry_size + 16, 16);
  }
  return composition;
}

// Record 12 inside the caller's transaction (all zero when missing).
skin_composition read_composition_record() {
  parameters_row_bytes row;
  uint8_t bytes[skin_composition_record::size] = {};
  if (read_parameters_record(parameters_skin_composition, row, "read_skin_composition"))
    std::memcpy(bytes, &row[parameters_row::data + skin_composition_record::bytes], sizeof bytes);
  return composition_of(bytes);
}

}  // namespace

skin_composition read_skin_composition() {
  inventory_transaction transaction;
  skin_composition composition = read_composition_record();
  transaction.commit();
  return composition;
}

void save_skin_composition(const skin_composition& composition) {
  parameters_row_bytes row;
  key_parameters_row(row, parameters_skin_composition);
  uint8_t* data = &row[parameters_row::data];
  put_u32le(data + skin_composition_record::length, skin_composition_record::size);
  for (uint32_t i = 0; i < skin_part_count; ++i) {
    std::memcpy(data + skin_composition_record::bytes + i * entry_size, composition[i].digest.data(), 16);
    std::memcpy(data + skin_composition_record::bytes + i * entry_size + 16, composition[i].texture.data(), 16);
  }
  write_parameters_record(row, "save_skin_composition");
}

std::vector<skin_layer> collect_skin_layers() {
  std::vector<skin_layer> layers;
  collect_from(root_folder, layers);
  return layers;
}

void sort_skin_layers(std::vector<skin_layer>& layers) {
  std::make_heap(layers.begin(), layers.end(), layer_before);
  std::sort_heap(layers.begin(), layers.end(), layer_before);
}

std::array<uint8_t, 16> skin_part_digest(const std::vector<skin_layer>& sorted, uint32_t part) {
  md5_context context;
  md5_init(context);
  for (const skin_layer& layer : sorted) {
    if (layer.part != part) continue;
    md5_update(context, layer.signature.data(), layer.signature.size());
    md5_update(context, layer.wear_data.data(), layer.wear_data.size());
  }
  std::array<uint8_t, 16> digest{};
  md5_final(context, digest.data());
  return digest;
}

int32_t draw_skin_layer(rgba_image& canvas, rgba_image& picture, const skin_layer& layer, uint32_t part) {
  const uint32_t size = std::min(std::max(canvas.width, picture.width), skin_part_max_side[part]);
  if (resize_picture(canvas, size, size) != 0 || resize_picture(picture, size, size) != 0) return -1;
  blend_layer(canvas, picture, layer);
  return 0;
}

uint32_t compose_skin_textures() {
  inventory_transaction transaction;
  skin_composition composition = read_composition_record();
  std::vector<skin_layer> layers = collect_skin_layers();
  sort_skin_layers(layers);
  uint32_t changed = 0;
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    const std::array<uint8_t, 16> digest = skin_part_digest(layers, part);
    if (digest == composition[part].digest) continue;
    changed |= 1u << part;
    rgba_image canvas = compose_part(layers, part);
    store_part_texture(canvas, composition[part]);
    composition[part].digest = digest;
  }
  save_skin_composition(composition);
  commit_or_fail(transaction, "compose_skin_textures");
  return changed;
}

void cache_skin_textures() {
  inventory_transaction transaction;
  const skin_composition composition = read_composition_record();
  for (const skin_part_entry& entry : composition) {
    std::vector<uint8_t> content;
    if (is_null_signature(entry.texture.data()) || !inventory_container_exists(item_texture, entry.texture.data()) ||
        !read_inventory_container(item_texture, entry.texture.data(), content))
      continue;
    client_cache_container(item_texture, entry.texture.data(), content.data(), uint32_t(content.size()));
  }
  transaction.commit();
}

std::array<std::array<uint8_t, 16>, skin_part_count> skin_texture_signatures() {
  const skin_composition composition = read_skin_composition();
  std::array<std::array<uint8_t, 16>, skin_part_count> out{};
  for (uint32_t i = 0; i < skin_part_count; ++i) out[i] = composition[i].texture;
  return out;
}

int32_t resize_picture(rgba_image& picture, uint32_t x_size, uint32_t y_size) {
  while (picture.width != x_size || picture.height != y_size) {
    uint32_t width = x_size, height = y_size;
    if (width > picture.width) width = std::min(width, picture.width + std::max(1u, picture.width / 4));
    if (height > picture.height) height = std::min(height, picture.height + std::max(1u, picture.height / 4));
    if (resize_image(picture, width, height, false) != 0) return -1;
  }
  return 0;
}

}  // namespace tavrin
