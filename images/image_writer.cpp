/*
 * Encodes RGBA pixels with the encoder that options.format selects. open_image_writer sets it up
 * on an already open output stream, write_image_rows feeds it and close_image_codec finishes it;
 * save_image runs all three on a memory stream.
 */
#include "images/image_writer.h"

#include "images/codec_table.h"
#include "images/image_reader.h"
#include "images/tiff_writer.h"

namespace tavrin {

namespace {

// The encoder's codec tag of each format number.
constexpr uint32_t encoder_tags[5] = {codec_bmp_encoder, codec_jpeg_encoder, codec_gif_encoder,
                                      codec_png_encoder, codec_tiff_encoder};

}  // namespace

int32_t open_image_writer(image_handle& record, uint32_t width, uint32_t height, const image_save_options& options) {
  if (!output_stream_is_open(record.output)) return image_not_open;
  // Must come before the lookup, since format indexes encoder_tags directly.
  if (options.format > image_format_tiff) return image_unknown_format;
  const encoder_operations* ops = encoder_for(encoder_tags[options.format]);
  if (!ops) return image_unknown_format;
  // Encoders take the low 16 bits of the size; a fax picture larger than
  // that is refused rather than written cut.
  if (options.format == image_format_tiff && width > tiff_max_side) return tiff_bad_width;
  if (options.format == image_format_tiff && height > tiff_max_side) return tiff_bad_height;
  std::unique_ptr<image_codec_state> state = ops->make();
  int32_t rc = ops->open(*state, record.output, uint16_t(width), uint16_t(height), options);
  if (rc != 0) return rc;
  record.codec = std::move(state);
  return 0;
}

// Despite the name, count is in bytes: a row of 10 pixels is 40.
int32_t write_image_rows(image_handle& record, uint32_t count, const uint8_t* pixels) {
  if (!output_stream_is_open(record.output) || !record.codec || !is_encoder_tag(record.codec->tag))
    return image_not_open;
  return encoder_for(record.codec->tag)->rows(*record.codec, count, pixels);
}

int32_t save_image(const rgba_image& image, const image_save_options& options,
                   std::optional<std::vector<uint8_t>>& out) {
  out.reset();
  image_handle record;
  open_memory_output(record.output);
  int32_t rc = open_image_writer(record, image.width, image.height, options);
  if (rc < 0) {
    close_output_stream(record.output, rc);
    return rc;
  }
  rc = write_image_rows(record, uint32_t(image.pixels.size()), image.pixels.data());
  // Runs after a failed write too, so that codec and stream are released. The close may return a
  // different code, such as gif_incomplete after gif_too_many_pixels_given, so the test below
  // reports the write's own error and drops any output.
  int32_t closed = close_image_codec(record, &out, rc < 0 ? rc : 0);
  if (rc < 0) {
    out.reset();
    return rc;
  }
  return closed;
}

}  // namespace tavrin
