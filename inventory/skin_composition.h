// inventory/skin_composition.h: the own avatar's six skin textures composed
// from the worn texture layers.
//
// Every worn TEX row, in tree pre-order, is a layer of a skin part (0..5,
// wear_data byte 2) at a layer number (byte 3); at most 32 layers. Sorted
// by part, layer, then order of discovery, each part's layers give an MD5
// digest over their signatures and wear_data; only the parts whose digest
// differs from PARAMETERS record 12 are composed again: a canvas in the
// part's base colour, and each layer's picture drawn over it with its
// contrast, brightness and tint. The new textures are stored as inventory
// containers (kind 1) and the record saved, in one transaction.
//
// Threads: the skin sender's; the database transaction serialises.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t skin_part_count = 6;
constexpr uint32_t skin_layer_limit = 32;
constexpr uint32_t skin_canvas_start_side = 512;

// The wear_data of a texture.
namespace texture_wear {
constexpr size_t worn = 0;
constexpr size_t skin_layer = 1;
constexpr size_t part = 2;
constexpr size_t layer = 3;
constexpr size_t contrast = 4;    // f32
constexpr size_t brightness = 8;  // f32
constexpr size_t tint = 12;       // red, green, blue
}  // namespace texture_wear

struct skin_layer {
  uint8_t part = 0;
  uint8_t layer = 0;
  int32_t order = 0;  // 1-based position of discovery
  std::array<uint8_t, 16> signature{};
  std::array<uint8_t, 20> wear_data{};
};

struct skin_part_entry {
  std::array<uint8_t, 16> digest{};
  std::array<uint8_t, 16> texture{};  // all zero: none
  bool operator==(const skin_part_entry&) const = default;
};
using skin_composition = std::array<skin_part_entry, skin_part_count>;

// The largest side of each part's texture, and its base colour (RGBA).
constexpr uint32_t skin_part_max_side[skin_part_count] = {1024, 1024, 1024, 512, 512, 512};
constexpr std::array<uint8_t, 4> skin_part_base_colour(uint32_t part) {
  return part < 4 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{218, 183, 155, 255};
}

skin_composition read_skin_composition();
// Writes PARAMETERS record 12 (inserted when missing), in the caller's
// transaction.
void save_skin_composition(const skin_composition& composition);

// The worn texture layers from the root, in pre-order (inside the caller's
// transaction).
std::vector<skin_layer> collect_skin_layers();
// Heap sort by part, then layer, then order.
void sort_skin_layers(std::vector<skin_layer>& layers);
// The MD5 digest of one part's layers (sorted).
std::array<uint8_t, 16> skin_part_digest(const std::vector<skin_layer>& sorted, uint32_t part);

// One layer drawn over the canvas: both resized to the size, then the
// picture's colours changed by the layer's contrast, brightness and tint
// and blended by its alpha. -1 when a resize fails.
int32_t draw_skin_layer(rgba_image& canvas, rgba_image& picture, const skin_layer& layer, uint32_t part);

// Composes the changed parts and saves the record, in one transaction;
// answers the parts that changed (bit i for part i).
uint32_t compose_skin_textures();

// Copies each composed texture found in the inventory into the client
// cache (kind 1).
void cache_skin_textures();

// The record's six texture signatures.
std::array<std::array<uint8_t, 16>, skin_part_count> skin_texture_signatures();

// resize_picture: resizes in place to x_size by y_size, a smaller target in
// one step, a larger one in steps that each enlarge by a quarter (at least
// one pixel) without passing the target.
int32_t resize_picture(rgba_image& picture, uint32_t x_size, uint32_t y_size);

}  // namespace tavrin
