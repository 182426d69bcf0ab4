// images/gif_reader.h: the GIF decoder behind codec tag 0.
//
// Reads GIF87a and GIF89a files frame by frame. Each frame is handed out on
// its own rectangle (never painted onto the logical screen) as RGBA pixels in
// display order; interlaced frames are put back into row order. Callers that
// animate read the frame rectangle, disposal, delay and transparency through
// get_image_file_info and move on with next_image_frame.
//
// Input may come from anyone: the logical screen and every frame are bounded
// (1..16384 per side, at most 64 million pixels, frames inside the screen)
// before anything of their size is allocated, and LZW codes are checked
// against the table before they are followed.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum gif_reader_result : int32_t {
  gif_bad_code_size = -12,     // LZW minimum code size outside 2..8
  gif_bad_screen = -13,        // logical screen or frame empty or too large
  gif_too_many_pixels = -14,   // more pixel indexes than the frame holds
  gif_code_too_high = -15,     // a code above the next free table entry
  gif_past_last_pass = -17,    // interlaced data beyond the last pass
  gif_frame_outside = -18,     // frame rectangle outside the logical screen
  gif_end_of_data = -19,       // block terminator reached while reading a code
  gif_no_image = -20,          // trailer where an image was expected
};

constexpr uint32_t gif_max_side = 16384;
constexpr uint64_t gif_max_pixels = uint64_t(64) << 20;

std::unique_ptr<image_codec_state> make_gif_reader();
int32_t gif_open_reader(image_codec_state& state, image_handle& record);
void gif_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t gif_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t gif_close_reader(image_codec_state& state);
void gif_get_details(const image_codec_state& state, image_details& details);
// 0 when the next frame is ready, 1 at the trailer, negative on failure.
int32_t gif_next_frame(image_codec_state& state);

}  // namespace tavrin
