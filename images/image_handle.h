// images/image_handle.h: the record that holds an open picture decoder or
// encoder with its input and output streams, the codec tags and the result
// codes every codec shares.
//
// Codecs return 0 or a negative code. The shared codes below mean the same
// for every format; each format adds codes of its own (in its header).
// A record belongs to the thread that made it; records on different threads
// share nothing but the process-wide CRC-32 and gamma tables.
#pragma once
#include <cstdint>
#include <memory>

#include "images/byte_stream.h"
#include "images/output_stream.h"

namespace tavrin {

enum image_result : int32_t {
  image_unknown_format = -2,   // fewer than 3 bytes, unknown format, wrong signature
  image_short_read = -3,       // the stream ended inside a header or block
  image_bad_size = -4,         // width or height 0, or a pixel array of 2^31 - 4 bytes or more
  image_not_whole_pixels = -5, // a pixel request that is not a multiple of 4 bytes
  image_past_end = -6,         // a pixel request beyond the end of the picture
  image_not_open = -7,         // the record's stream is not open
};

// Decoders have the even tags, encoders the odd ones.
enum image_codec_tag : uint32_t {
  codec_gif_decoder = 0,
  codec_gif_encoder = 1,
  codec_tiff_decoder = 2,
  codec_tiff_encoder = 3,
  codec_bmp_decoder = 4,
  codec_bmp_encoder = 5,
  codec_jpeg_decoder = 6,
  codec_jpeg_encoder = 7,
  codec_png_decoder = 8,
  codec_png_encoder = 9,
  codec_pcx_decoder = 10,
};

inline bool is_encoder_tag(uint32_t tag) {
  return tag == codec_gif_encoder || tag == codec_tiff_encoder || tag == codec_bmp_encoder ||
         tag == codec_jpeg_encoder || tag == codec_png_encoder;
}

// The state of one open codec; each format's state derives from it and is
// reached through the tag.
struct image_codec_state {
  explicit image_codec_state(uint32_t codec_tag) : tag(codec_tag) {}
  virtual ~image_codec_state() = default;
  image_codec_state(const image_codec_state&) = delete;
  image_codec_state& operator=(const image_codec_state&) = delete;
  uint32_t tag;
};

// Bounds a caller may put on a decoding before the decoder opens (zero: no
// bound). A picture larger than max_width x max_height is refused
// (image_bad_size) before any pixel is decoded, except a JPEG, which the
// library decodes scaled down by n/8 (n = 1..8) to fit when some n does.
// With `strict`, a JPEG whose data ends before its last scan line or whose
// library warns of corrupt data fails instead of being completed.
struct decode_bounds {
  uint32_t max_width = 0;
  uint32_t max_height = 0;
  bool strict = false;
};

struct image_handle {
  byte_stream input;     // where a decoder reads
  output_stream output;  // where an encoder writes
  std::unique_ptr<image_codec_state> codec;
  decode_bounds bounds;  // read by the decoder's open
};

enum image_alpha_kind : uint8_t { alpha_none = 0, alpha_one_colour = 1, alpha_channel = 2 };

struct image_details {
  uint8_t alpha_kind = 0;
  uint8_t multi_frame = 0;
  uint32_t screen_width = 0, screen_height = 0;
  uint8_t background[3] = {0, 0, 0};
  uint32_t frame_left = 0, frame_top = 0, frame_width = 0, frame_height = 0;
  uint32_t colour_count = 0;
  uint32_t user_input = 0, disposal = 0, delay = 0, loop_count = 0;
  uint32_t x_resolution = 0, y_resolution = 0;  // dots per inch, 0 when not stated
};

}  // namespace tavrin
