// images/bmp_reader.h: the BMP decoder behind codec tag 4.
//
// Reads Windows bitmaps of 1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed,
// with bit-field masks, or run-length coded (RLE8 with 8 bits, RLE4 with 4),
// stored bottom-up or top-down, and hands the picture out as opaque RGBA rows
// from the top row down. Rows are decoded as pixels are requested: a top-down
// file holds one stored row at a time, a bottom-up file keeps its stored rows
// until the top row (stored last) is reached and then hands them out.
//
// Input may come from anyone: the size is checked at open before anything of
// its size is allocated (width 0, or a pixel array of 2^31 - 4 bytes or more,
// gives image_bad_size), and the colour table and the pixel data must start
// inside the stream. Run-length rows may run on into the stored row's padding
// (ImageMagick writes them so): such pixels are dropped; runs beyond the
// padding are refused.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum bmp_reader_result : int32_t {
  bmp_bad_header = -10,        // planes not 1, bit count or compression not allowed
  bmp_unknown_compression = -11,
  bmp_zero_mask = -12,         // a bit-field mask of 0
  bmp_rle_ended = -13,         // run-length data ends before the row is complete
  bmp_rle_overrun = -14,       // run beyond the stored row, end of line inside a row, end of bitmap
  bmp_rle_delta = -15,         // run-length delta code
};

std::unique_ptr<image_codec_state> make_bmp_reader();
int32_t bmp_open_reader(image_codec_state& state, image_handle& record);
void bmp_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t bmp_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t bmp_close_reader(image_codec_state& state);
void bmp_get_details(const image_codec_state& state, image_details& details);

}  // namespace tavrin
