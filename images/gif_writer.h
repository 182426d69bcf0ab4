// images/gif_writer.h: the GIF encoder behind format 2 (codec tag 1).
//
// Writes one GIF89a image with one global colour table. The table is built
// while the pixels arrive: colours are matched exactly, or by nearness when
// the colour count is 0 (a 256-entry table); a full table maps new colours
// to its last entry. With transparency the key colour is entry 0 and every
// pixel with alpha below 255 takes it. Indexes are coded with variable-length
// LZW (a clear code when the table reaches 4096 codes); pixels are not
// buffered. The rows call that brings the last pixel ends the data and goes
// back to fill in the colour table written as a placeholder at open.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

enum gif_writer_result : int32_t {
  gif_write_failed = -3,
  gif_bad_width = -4,              // width 0
  gif_bad_height = -5,             // height 0
  gif_rows_not_whole_pixels = -8,
  gif_too_many_pixels_given = -9,
  gif_seek_failed = -10,
  gif_incomplete = -11,            // closed before the picture was complete
  gif_bad_colours = -12,           // colours 1 or above 256
};

// Two colours match by nearness when 30 |dR| + 59 |dG| + 11 |dB| is at most this.
constexpr uint32_t gif_nearness_limit = 1000;

std::unique_ptr<image_codec_state> make_gif_writer();
int32_t gif_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options& options);
int32_t gif_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels);
int32_t gif_close_writer(image_codec_state& state);

}  // namespace tavrin
