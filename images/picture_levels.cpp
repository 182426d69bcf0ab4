/*
 * Reduces a picture to a level of detail and packs it into a blob: a header largely taken over
 * from the source blob, then the smallest of JPEG, PNG and raw pixels. make_texture_level halves
 * the picture until its smaller side fits the level, encodes it both ways and goes on halving
 * while the result is over the size limit. The header is written after that, because it records
 * the final size and the chosen payload. The picture is reduced in place, so it stays reduced even
 * when a later step fails.
 */
#include "images/picture_levels.h"

#include <cstring>
#include <optional>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/resample.h"
#include "images/container_blob.h"

namespace tavrin {

namespace {

constexpr uint16_t level_jpeg_quality = 80;

bool halve(rgba_image& picture, bool linear_light) {
  rgba_image smaller;
  // Rounding up takes 5 to 3 and keeps 1 at 1, so no side shrinks to nothing.
  uint32_t width = (picture.width + 1) / 2, height = (picture.height + 1) / 2;
  if (shrink_image_to_fit(picture, width, height, 0, false, smaller, linear_light, true) < 0) return false;
  picture = std::move(smaller);
  return true;
}

std::optional<std::vector<uint8_t>> encode(const rgba_image& picture, const image_save_options& options) {
  std::optional<std::vector<uint8_t>> out;
  if (save_image(picture, options, out) < 0) out.reset();
  return out;
}

// The smaller of the JPEG and the PNG (the JPEG when both are equal).
std::optional<std::vector<uint8_t>> smaller_encoding(const rgba_image& picture, uint8_t option) {
  image_save_options jpeg;
  jpeg.format = image_format_jpeg;
  jpeg.quality = level_jpeg_quality;
  jpeg.with_alpha = option != 0;
  image_save_options png;
  png.format = image_format_png;
  png.transparency = option <= 1 ? option : 2;
  auto as_jpeg = encode(picture, jpeg);
  auto as_png = encode(picture, png);
  // One failed encoder is tolerated; the result is empty only when both fail.
  if (!as_png) return as_jpeg;
  if (!as_jpeg || as_png->size() < as_jpeg->size()) return as_png;
  return as_jpeg;
}

void write_level_header(uint8_t* header, const uint8_t* source, uint8_t level, const rgba_image& picture,
                        uint8_t encoded) {
  header[blob_format_and_class] = source[blob_format_and_class];
  header[blob_level] = level;
  put_u16le(header + blob_width, uint16_t(picture.width));
  put_u16le(header + blob_height, uint16_t(picture.height));
  header[blob_encoder_option] = source[blob_encoder_option];
  header[blob_full_level] = source[blob_full_level];
  std::memcpy(header + blob_properties, source + blob_properties, 2);
  std::memcpy(header + blob_properties_copy, source + blob_properties, 2);
  header[blob_encoded] = encoded;
}

}  // namespace

// The 64-bit shift can reach 2^32, so an n above 2^31 gives 32.
uint32_t ceiling_log2(uint32_t n) {
  uint32_t k = 0;
  while (k < 32 && (uint64_t(1) << k) < n) ++k;
  return k;
}

int32_t make_texture_level(uint8_t level, rgba_image& picture, const uint8_t* source, size_t source_length,
                           std::vector<uint8_t>& blob, size_t size_limit) {
  if (source_length < container_blob_header_size) return -1;
  bool linear_light = blob_class_of(source) == blob_colour_class;
  uint8_t option = source[blob_encoder_option];
  // For level 7, 1000 x 300 becomes 500 x 150 and then 250 x 75, where the ceiling of log2 of 75
  // is 7.
  while (ceiling_log2(std::min(picture.width, picture.height)) > level)
    if (!halve(picture, linear_light)) return -1;
  auto kept = smaller_encoding(picture, option);
  if (!kept) return -1;
  // Ends at 1 x 1 even if the encoding is still over the limit.
  while (kept->size() > size_limit && (picture.width > 1 || picture.height > 1)) {
    if (!halve(picture, linear_light)) return -1;
    kept = smaller_encoding(picture, option);
    if (!kept) return -1;
  }
  const size_t raw_size = picture.pixels.size();
  uint8_t encoded = raw_size < kept->size() ? 0 : 1;
  const std::vector<uint8_t>& payload = encoded ? *kept : picture.pixels;
  // Header bytes that write_level_header does not set stay zero.
  blob.assign(container_blob_header_size, 0);
  write_level_header(blob.data(), source, level, picture, encoded);
  blob.insert(blob.end(), payload.begin(), payload.end());
  return 0;
}

}  // namespace tavrin
