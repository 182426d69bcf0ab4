// images/tiff_writer.h: the TIFF encoder behind format 4 (codec tag 3).
//
// Turns the picture into black and white (black where 2R + 4G + B <= 892)
// and writes a little-endian TIFF file with one strip coded by CCITT Group 4
// (T.6): every line is coded two-dimensionally against the line above from
// the positions where its colour changes; only the current and the reference
// line's changing elements are kept. The coded data follows the header; the
// close writes the end of the data, the resolutions, the directory, and
// patches the header's directory offset, so a file closed early has no
// directory and the caller's close discards it.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

enum tiff_writer_result : int32_t {
  tiff_bad_width = -30,            // width 0 (or above 65535 at open_image_writer)
  tiff_bad_height = -31,           // height 0 (or above 65535)
  tiff_incomplete = -33,           // closed before the picture was complete, or a close step failed
  tiff_too_many_pixels_given = -34,
  tiff_write_failed = -36,
  tiff_seek_failed = -37,
  tiff_too_many_entries = -38,
};

// 2R + 4G + B at or below this is black.
constexpr uint32_t tiff_black_threshold = 892;
constexpr uint32_t tiff_max_side = 65535;

std::unique_ptr<image_codec_state> make_tiff_writer();
int32_t tiff_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                         const image_save_options& options);
int32_t tiff_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels);
int32_t tiff_close_writer(image_codec_state& state);

}  // namespace tavrin
