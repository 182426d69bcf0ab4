// images/bmp_writer.h: the BMP encoder behind format 0 (codec tag 5).
//
// Writes an uncompressed 24-bit Windows bitmap: the 54-byte header at open,
// then each row as soon as it is complete, at its place counted from the end
// of the file (rows are stored bottom-up), by seeking. Alpha is dropped. The
// rows call that brings the last pixel completes the file; closing earlier
// returns bmp_incomplete, so the caller's close discards the output.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

enum bmp_writer_result : int32_t {
  bmp_write_failed = -3,
  bmp_bad_width = -4,              // width 0
  bmp_bad_height = -5,             // height 0, or 0x1FFFFFFF div height below width
  bmp_rows_not_whole_pixels = -8,
  bmp_too_many_pixels_given = -9,
  bmp_seek_failed = -10,
  bmp_incomplete = -11,            // closed before the picture was complete
};

std::unique_ptr<image_codec_state> make_bmp_writer();
int32_t bmp_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options& options);
int32_t bmp_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels);
int32_t bmp_close_writer(image_codec_state& state);

}  // namespace tavrin
