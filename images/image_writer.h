// images/image_writer.h: turning an rgba_image into a picture file through
// one interface. The picture is handed to the encoder in pieces of whole
// pixels, in order, and the encoder writes through the record's
// output_stream; save_image encodes a whole picture into a new byte array.
//
// Calling order: open the record's output stream -> open_image_writer ->
// write_image_rows as often as needed -> close_image_codec (image_reader.h),
// to which the caller passes its first failure so that nothing partial
// survives. Built encoders: BMP, GIF, JPEG, PNG and TIFF.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "images/image_handle.h"
#include "images/rgba_image.h"

namespace tavrin {

enum image_format : uint32_t {
  image_format_bmp = 0,
  image_format_jpeg = 1,
  image_format_gif = 2,
  image_format_png = 3,
  image_format_tiff = 4,
};

// Filled by the caller; every field zero unless set.
struct image_save_options {
  uint32_t format = 0;
  uint16_t quality = 0;        // JPEG 0..100
  uint8_t grayscale = 0;       // JPEG: one grey component
  uint8_t with_alpha = 0;      // JPEG: four components, colour and alpha
  uint16_t colours = 0;        // 0, or 2..256: a palette of at most this many entries may be used
  uint16_t transparency = 0;   // 0 opaque; 1 alpha below 255 becomes transparent; 2 full alpha (PNG)
  uint8_t key_colour[3] = {0, 0, 0};
  uint32_t x_resolution = 0;   // dots per inch, 0 = not stated
  uint32_t y_resolution = 0;
};

// The record's output stream must be open. Encoders work with the low 16 bits
// of width and height.
int32_t open_image_writer(image_handle& record, uint32_t width, uint32_t height, const image_save_options& options);

// `count` bytes of RGBA pixels, continuing where the previous call stopped.
int32_t write_image_rows(image_handle& record, uint32_t count, const uint8_t* pixels);

// The whole picture encoded into `out` (none on failure).
int32_t save_image(const rgba_image& image, const image_save_options& options,
                   std::optional<std::vector<uint8_t>>& out);

}  // namespace tavrin
