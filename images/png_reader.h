// images/png_reader.h: the PNG decoder behind codec tag 8.
//
// Open reads the chunks up to the first IDAT and the zlib header; the first
// pixel request decodes the whole picture into an RGBA buffer (inflating the
// IDAT data, undoing the scanline filters, placing interlaced passes and
// converting every colour type and bit depth to 8-bit RGBA); later requests
// copy bytes out of that buffer in order. Every chunk's CRC-32 is checked,
// skipped ancillary chunks included, up to IEND.
//
// Input may come from anyone: sizes are bounded (1..8191 per side) before the
// picture buffer is made, chunk data is read in pieces so a declared length
// allocates nothing the stream does not hold, and scanlines longer than the
// usual line buffer get a buffer of their own length.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum png_reader_result : int32_t {
  png_bad_header = -12,          // first chunk not a 13-byte IHDR, or a field not allowed
  png_bad_size = -13,            // width or height outside 1..8191
  png_bad_crc = -14,
  png_chunk_too_long = -15,      // length above 2^28
  png_bad_palette = -16,
  png_missing_palette = -17,
  png_bad_transparency = -18,
  png_bad_background = -19,
  png_background_not_in_palette = -20,
  png_chunk_out_of_order = -21,  // second PLTE, or tRNS of a palette picture before PLTE
  png_bad_compression = -22,     // zlib method not 8
  png_bad_adler = -23,
  png_missing_data = -24,        // IEND before IDAT, zlib header or checksum missing
  png_too_much_data = -25,       // more decompressed data than the picture needs
  png_bad_deflate = -26,
  png_partial_scanline = -27,
  png_partial_pass = -28,
  png_bad_zlib_check = -29,      // zlib header not a multiple of 31
  png_data_after_checksum = -30,
};

constexpr uint32_t png_line_buffer_size = 32765;

std::unique_ptr<image_codec_state> make_png_reader();
int32_t png_open_reader(image_codec_state& state, image_handle& record);
void png_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t png_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t png_close_reader(image_codec_state& state);
void png_get_details(const image_codec_state& state, image_details& details);

}  // namespace tavrin
