// images/tiff_reader.h: the TIFF decoder behind codec tag 2.
//
// Reads bilevel TIFF pictures (one sample of one bit) whose strips are coded
// with the CCITT fax codes: compression 2 (modified Huffman, rows on byte
// boundaries), 3 (T.4 one-dimensional; end-of-line codes, also byte aligned,
// are recognised and skipped) and 4 (T.6, two-dimensional). Only the first
// directory is used. Rows are decoded one at a time into their changing
// elements and handed out as opaque black and white RGBA pixels by the
// photometric rule (0: white is zero).
//
// Input may come from anyone: the size is bounded at open before anything of
// its size is allocated (width above 65532 or 2^31 - 4 bytes of pixels or
// more: image_bad_size), offsets must point past the header and inside the
// stream, and the coding line never holds more elements than the row has
// pixels.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum tiff_reader_result : int32_t {
  tiff_bad_code = -10,          // invalid run or mode code, or a run beyond the row
  tiff_bad_bits_type = -11,
  tiff_bad_bits_count = -12,
  tiff_bad_compression_type = -13,
  tiff_bad_photometric_type = -14,
  tiff_bad_fill_order_type = -15,
  tiff_bad_strip_offsets_type = -16,
  tiff_second_strip_offsets = -17,
  tiff_too_many_strips = -18,
  tiff_bad_samples_type = -19,
  tiff_bad_samples_value = -20,
  tiff_bad_rows_per_strip_type = -21,
  tiff_bad_byte_counts_type = -22,
  tiff_second_byte_counts = -23,
  tiff_bad_byte_counts_count = -24,
  tiff_bad_planar_type = -25,
  tiff_bad_t4_options_type = -26,
  tiff_bad_t6_options_type = -27,
  tiff_bad_predictor_type = -28,
  tiff_bad_colour_map_type = -29,
  tiff_second_colour_map = -30,
  tiff_bad_colour_map_count = -31,
  tiff_colour_map_too_long = -32,
  tiff_t6_too_wide = -33,       // compression 4 with width + 3 of 32767 or more
  tiff_missing_fields = -34,    // width, height or strips missing
  tiff_not_bilevel = -35,
  tiff_not_chunky = -36,
  tiff_unsupported_compression = -37,
  tiff_unsupported_options = -38,
  tiff_bad_fill_order = -39,
};

constexpr uint32_t tiff_max_entries = 682;
constexpr uint32_t tiff_max_width = 65532;

std::unique_ptr<image_codec_state> make_tiff_reader();
int32_t tiff_open_reader(image_codec_state& state, image_handle& record);
void tiff_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t tiff_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t tiff_close_reader(image_codec_state& state);
void tiff_get_details(const image_codec_state& state, image_details& details);

}  // namespace tavrin
