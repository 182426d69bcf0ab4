// images/texture_preparation.h: packing pictures into the payload of a
// texture container, and the picture helpers it is built from.
//
// A payload is a 13-byte header (texture_header offsets below) followed by
// the smallest of a JPEG, a PNG, the picture's own source file, or the raw
// RGBA pixels. Pictures above 4096 pixels on a side, or whose encoding
// exceeds 10 MiB, are halved until they fit. GIF files below 3 MiB are kept
// unchanged with all their frames once every frame decodes.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

// Offsets of the texture payload header; values little-endian.
namespace texture_header {
constexpr size_t format_and_kind = 0;  // low nibble 1, high nibble the texture kind 0..2
constexpr size_t log2_size = 1;        // log2_ceil(min(width, height)); 0 for GIF files
constexpr size_t width = 2;            // u16
constexpr size_t height = 4;           // u16
constexpr size_t alpha_kind = 6;       // image_alpha_kind; 1 for GIF files
constexpr size_t log2_again = 7;
constexpr size_t width_again = 8;
constexpr size_t height_again = 10;
constexpr size_t encoded = 12;         // 1 encoded picture file, 0 raw RGBA pixels
constexpr size_t size = 13;
}  // namespace texture_header

constexpr uint32_t texture_max_side = 4096;
constexpr size_t texture_max_encoding = 10485760;
constexpr size_t texture_gif_kept_below = 3145728;
constexpr uint64_t texture_file_limit = uint64_t(256) << 20;

// Packs `image` into `out`; the picture's pixels and the source file are
// released in every case.
void image_to_texture(rgba_image& image, std::optional<std::vector<uint8_t>>& source_file,
                      std::vector<uint8_t>& out, bool high_quality, uint8_t kind);

// Reads, decodes and packs the file at `path`: 0, or -1 when it cannot be
// read (or is above 256 MiB) or decoded.
int32_t load_texture_image(std::string_view path, std::vector<uint8_t>& out, uint8_t kind);

// The whole file: 0, the open's negative code, or -1 for a size or read
// failure or a file of 2^31 - 4 bytes or more (out left empty).
int32_t read_image_file_to_array(std::string_view path, std::vector<uint8_t>& out);

// GIF files: the logical screen size once every frame decodes (0), else -1.
int32_t gif_screen_size(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height);
void pack_gif_texture(const std::vector<uint8_t>& file, uint32_t width, uint32_t height, uint8_t kind,
                      std::vector<uint8_t>& out);

// Decodes the file at `path`: 0 or a negative code, out empty on failure.
int32_t load_image_file(rgba_image& out, std::string_view path);

// 0 opaque, 1 every alpha 0 or 255, 2 some alpha in between.
uint8_t image_alpha_kind(const rgba_image& image);

int32_t save_image_as_jpeg(const rgba_image& image, bool with_alpha, std::optional<std::vector<uint8_t>>& out,
                           bool high_quality);
// mode 0, 1, other: PNG transparency 0, 1, 2.
int32_t save_image_as_png(const rgba_image& image, uint32_t mode, std::optional<std::vector<uint8_t>>& out);

// Resamples the picture to the new size (smooth); -1 leaves it as it was.
int32_t resize_image(rgba_image& image, uint32_t new_width, uint32_t new_height, bool gamma);
void halve_image(rgba_image& image, bool gamma);

// The smallest k with 2^k >= x (0 for x <= 1).
uint32_t log2_ceil(uint32_t x);

}  // namespace tavrin
