// images/png_writer.h: the PNG encoder behind format 3 (codec tag 9).
//
// It buffers the whole picture; the rows call that completes it chooses a
// palette (when `colours` allows and the picture fits 256 colours), RGB or
// RGBA, filters each scanline with the filter that scores best, compresses
// the scanlines with our deflate compressor and writes IHDR, PLTE/tRNS/bKGD,
// the IDAT chunks, a last IDAT holding the Adler-32, and IEND. Bit depth is
// always 8, interlacing never used.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

enum png_writer_result : int32_t {
  png_write_failed = -3,
  png_bad_width = -4,            // outside 1..8191
  png_bad_height = -5,           // outside 1..8191
  png_rows_not_whole_pixels = -8,
  png_too_many_pixels = -9,
  png_incomplete = -11,          // closed before the picture was complete
  png_bad_colours = -12,         // colours 1 or above 256
  png_compressor_failed = -13,
};

std::unique_ptr<image_codec_state> make_png_writer();
int32_t png_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options& options);
int32_t png_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels);
int32_t png_close_writer(image_codec_state& state);

}  // namespace tavrin
