// graphics/rt/texture_build.h: the CPU side of a texture: the conversion
// pass (colour premultiplied by alpha, in linear light for sRGB textures)
// and the mip chain, each level an exact area-weighted box filter of the
// one above (right for odd and non-power-of-two sizes; sRGB texels are
// averaged in linear light). Every level is stored as 8-bit RGBA, rounded
// to the nearest step, one level after the other from level 0.
//
// Threads: any (pure functions over the caller's memory).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t max_mip_levels = 16;

struct mip_level {
  uint32_t width = 0, height = 0;
  size_t offset = 0;  // bytes from level 0
};

// floor(log2(max(width, height))) + 1.
uint32_t full_mip_count(uint32_t width, uint32_t height);
// The levels of a chain of `count` levels: each halves (rounding down, at least 1).
std::vector<mip_level> mip_levels(uint32_t width, uint32_t height, uint32_t count);
size_t mip_chain_bytes(const std::vector<mip_level>& levels);

// Premultiplies colour by alpha, decoding and encoding sRGB when to_linear.
void convert_texture_pixels(uint8_t* pixels, uint32_t width, uint32_t height, bool to_linear);

// One level from the one above it.
void reduce_mip_level(const uint8_t* source, uint32_t source_width, uint32_t source_height, uint8_t* target,
                      uint32_t target_width, uint32_t target_height, bool to_linear);

// Every level after level 0 of the chain stored at `chain`.
void generate_mip_chain(uint8_t* chain, const std::vector<mip_level>& levels, bool to_linear);

// The sRGB transfer function and its inverse, on 0..1.
double srgb_to_linear(double c);
double linear_to_srgb(double c);

}  // namespace tavrin
