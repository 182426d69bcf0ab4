/*
 * Forwards each picture call to the decoder whose tag the record's codec carries. open_image
 * chooses that decoder from the leading bytes, and later calls find it again through open_decoder.
 * load_image_within runs the whole sequence, closing the stream on failure too. Misuse, such as
 * asking a closed record for its size, goes to program_error, while unusable input comes back as a
 * negative code.
 */
#include "images/image_reader.h"

#include <cstring>

#include "foundation/program_error.h"
#include "images/codec_table.h"
#include "images/jpeg_reader.h"
#include "images/jpeg_structure.h"

namespace tavrin {

namespace {

// The decoder tag chosen by the first three bytes, or -1.
int32_t tag_of_first_bytes(const uint8_t first[3]) {
  if (first[0] == 0xFF) return codec_jpeg_decoder;
  if (first[0] == 0x89) return codec_png_decoder;
  if (first[0] == 'B') return codec_bmp_decoder;
  if (first[0] == 'G') return codec_gif_decoder;
  if (first[0] == 'I' || first[0] == 'M') return codec_tiff_decoder;
  // Tested last because it looks only at the third byte: data starting 'B', 'M', 1 must still go
  // to BMP.
  if (first[2] == 1) return codec_pcx_decoder;
  return -1;
}

const decoder_operations& open_decoder(const image_handle& record) {
  if (!record.codec || is_encoder_tag(record.codec->tag)) program_error("image record holds no decoder");
  const decoder_operations* ops = decoder_for(record.codec->tag);
  if (!ops) program_error("image record holds an unknown decoder");
  return *ops;
}

// A bound of 0 is off: with max_width 100 and max_height 0, 100 x 5000 fits and 101 x 1 does not.
bool fits_bounds(uint32_t width, uint32_t height, const decode_bounds& bounds) {
  return (bounds.max_width == 0 || width <= bounds.max_width) &&
         (bounds.max_height == 0 || height <= bounds.max_height);
}

}  // namespace

int32_t open_image(image_handle& record) {
  uint8_t first[3] = {0, 0, 0};
  if (stream_read(record.input, 3, first) < 3) return image_unknown_format;
  // The format check consumed three bytes, and the decoder has to start at byte 0.
  if (stream_seek(record.input, 0, 0) != 0) program_error("open_image: cannot seek back to the start");
  int32_t tag = tag_of_first_bytes(first);
  if (tag < 0) return image_unknown_format;
  const decoder_operations* ops = decoder_for(uint32_t(tag));
  if (!ops) return image_unknown_format;
  std::unique_ptr<image_codec_state> state = ops->make();
  int32_t rc = ops->open(*state, record);
  if (rc != 0) return rc;
  // Stored only after a successful open, so a failed one puts no half-open codec in the record.
  record.codec = std::move(state);
  return 0;
}

void get_image_info(const image_handle& record, uint32_t& width, uint32_t& height) {
  if (!byte_stream_is_open(record.input)) program_error("get_image_info: input stream not open");
  open_decoder(record).size(*record.codec, width, height);
}

int32_t read_image(image_handle& record, uint8_t* pixels, uint32_t length) {
  if (!byte_stream_is_open(record.input) || !record.codec) {
    // The caller gets blank pixels rather than stale memory along with the error.
    if (length > 0) std::memset(pixels, 0, length);
    return image_not_open;
  }
  return open_decoder(record).read(*record.codec, pixels, length);
}

int32_t next_image_frame(image_handle& record) {
  if (!byte_stream_is_open(record.input)) return image_not_open;
  const decoder_operations& ops = open_decoder(record);
  return ops.next_frame ? ops.next_frame(*record.codec) : 1;
}

void get_image_file_info(image_handle& record, image_details& details) {
  details = image_details{};
  if (!byte_stream_is_open(record.input)) program_error("get_image_file_info: input stream not open");
  open_decoder(record).details(*record.codec, details);
}

int32_t close_image(image_handle& record) {
  std::optional<std::vector<uint8_t>> bytes;
  // Asking for the bytes lets the check below notice an encoder record closed through this call.
  int32_t rc = close_image_codec(record, &bytes, 0);
  if (bytes) program_error("close_image: an encoder returned bytes");
  return rc;
}

// The codec closes before its stream, and its own failure replaces `code`: -9 with a close of -11
// gives -11, with a close of 0 it stays -9. When the stream is not open the record is left as it
// was, codec included.
int32_t close_image_codec(image_handle& record, std::optional<std::vector<uint8_t>>* bytes, int32_t code) {
  if (bytes) bytes->reset();
  bool encoder = record.codec && is_encoder_tag(record.codec->tag);
  if (encoder ? !output_stream_is_open(record.output) : !byte_stream_is_open(record.input)) return image_not_open;
  int32_t result = code;
  if (record.codec) {
    int32_t own = encoder ? encoder_for(record.codec->tag)->close(*record.codec)
                          : open_decoder(record).close(*record.codec);
    if (own != 0) result = own;
  }
  if (encoder) {
    auto out = close_output_stream(record.output, result);
    if (bytes) *bytes = std::move(out);
  } else {
    close_image_stream(record.input);
  }
  record = image_handle{};
  return result;
}

int32_t open_image_file(image_handle& record, const uint8_t* data, uint32_t length) {
  // This also clears record.bounds, so bounds set beforehand are lost; load_image_within, which
  // needs them, opens the stream itself.
  record = image_handle{};
  open_image_stream(record.input, data, length);
  int32_t rc = open_image(record);
  if (rc < 0) close_image_stream(record.input);
  return rc;
}

int32_t load_image_from_memory(const uint8_t* data, size_t length, rgba_image& image) {
  return load_image_within(data, length, decode_bounds{}, image);
}

int32_t load_image_within(const uint8_t* data, size_t length, const decode_bounds& bounds,
                          rgba_image& image) {
  image = rgba_image{};
  // Refused here because the cast to 32 bits below would cut a longer length.
  if (length > UINT32_MAX) return image_bad_size;
  if (bounds.strict && is_jpeg_data(data, length) && !jpeg_data_is_complete(data, length))
    return jpeg_incomplete_data;
  image_handle record;
  record.bounds = bounds;
  open_image_stream(record.input, data, uint32_t(length));
  int32_t rc = open_image(record);
  if (rc < 0) {
    close_image_stream(record.input);
    return rc;
  }
  uint32_t width = 0, height = 0;
  get_image_info(record, width, height);
  // Computed in 64 bits: 65536 x 65536 pixels need 2^34 bytes, which would wrap to 0 in 32 bits.
  uint64_t bytes = uint64_t(width) * 4 * height;
  if (width == 0 || height == 0 || bytes >= image_pixel_bytes_limit ||
      !fits_bounds(width, height, bounds)) {
    close_image(record);
    return image_bad_size;
  }
  image.pixels.assign(size_t(bytes), 0);
  image.width = width;
  image.height = height;
  rc = read_image(record, image.pixels.data(), uint32_t(bytes));
  // Closed whatever the read returned. A read error wins over a close error, and either one
  // empties the image.
  int32_t closed = close_image(record);
  if (rc >= 0) rc = closed;
  if (rc < 0) image = rgba_image{};
  return rc < 0 ? rc : 0;
}

}  // namespace tavrin
