/*
 * Turns RGBA pixels into a 24-bit bitmap whose rows are written from the end of the file towards
 * the header. Opening writes the header and derives the sizes and the first row's offset. The rows
 * call gathers pixels in one row buffer and flushes it whenever it is full, so a row may be split
 * over several calls. The stream is borrowed and must allow seeking.
 */
#include "images/bmp_writer.h"

#include <vector>

#include "foundation/bytes.h"
#include "images/bmp_format.h"

namespace tavrin {

namespace {

// The largest stride × height the writer accepts, as width ≤ this div height.
constexpr uint32_t bmp_size_rule = 0x1FFFFFFF;

struct bmp_writer_state : image_codec_state {
  bmp_writer_state() : image_codec_state(codec_bmp_encoder) {}

  output_stream* stream = nullptr;
  int16_t status = -1;  // -1 until the last row is written
  uint32_t width = 0, height = 0;
  uint32_t stride = 0, data_size = 0;
  std::vector<uint8_t> row;  // padding bytes stay 0
  uint32_t row_fill = 0, x = 0;
  uint32_t written = 0, total = 0;
  int64_t next_row_offset = 0;
};

bmp_writer_state& as_writer(image_codec_state& state) { return static_cast<bmp_writer_state&>(state); }

// The buffer must come in zeroed, because fields not set here, the reserved ones among them, are
// left as they are. The positive height marks the rows as bottom-up.
void fill_header(const bmp_writer_state& s, uint8_t* h) {
  h[0] = 'B';
  h[1] = 'M';
  put_u32le(h + bmp_file_size_at, s.data_size + bmp_header_bytes);
  put_u32le(h + bmp_data_offset_at, bmp_header_bytes);
  uint8_t* info = h + bmp_file_header_size;
  put_u32le(info + bmp_header_size_at, bmp_info_header_size);
  put_u32le(info + bmp_width_at, s.width);
  put_u32le(info + bmp_height_at, s.height);
  put_u16le(info + bmp_planes_at, 1);
  put_u16le(info + bmp_bit_count_at, 24);
  put_u32le(info + bmp_compression_at, bmp_uncompressed);
  put_u32le(info + bmp_image_size_at, s.data_size);
}

// The completed row goes to its place, counted from the end of the file.
int32_t flush_row(bmp_writer_state& s) {
  s.x = 0;
  s.row_fill = 0;
  if (stream_seek_output(*s.stream, s.next_row_offset, 0) != s.next_row_offset) return bmp_seek_failed;
  // With 2 by 2 pixels the stride is 8, so the rows go to offset 62 and then 54, right behind the
  // header.
  s.next_row_offset -= s.stride;
  return stream_write_exact(*s.stream, s.stride, s.row.data()) == 0 ? 0 : int32_t(bmp_write_failed);
}

}  // namespace

std::unique_ptr<image_codec_state> make_bmp_writer() { return std::make_unique<bmp_writer_state>(); }

int32_t bmp_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options&) {
  auto& s = as_writer(state);
  if (width == 0) return bmp_bad_width;
  // Equivalent to width * height being at most 0x1FFFFFFF, which keeps total and data_size within
  // 32 bits. At height 65535 the widest picture is 8192.
  if (height == 0 || bmp_size_rule / height < width) return bmp_bad_height;
  s.stream = &stream;
  s.width = width;
  s.height = height;
  s.stride = uint32_t(bmp_stride(width, 24));
  s.data_size = s.stride * s.height;
  s.total = s.width * s.height;
  s.next_row_offset = int64_t(bmp_header_bytes) + s.data_size - s.stride;
  s.status = -1;
  uint8_t header[bmp_header_bytes] = {};
  fill_header(s, header);
  if (stream_write_exact(stream, bmp_header_bytes, header) != 0) return bmp_write_failed;
  s.row.assign(s.stride, 0);
  return 0;
}

int32_t bmp_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels) {
  auto& s = as_writer(state);
  if (count % 4 != 0) return bmp_rows_not_whole_pixels;
  uint32_t n = count / 4;
  // Refuses the whole call before a pixel is taken, so written cannot pass total.
  if (uint64_t(s.written) + n > s.total) return bmp_too_many_pixels_given;
  for (uint32_t i = 0; i < n; ++i, pixels += 4) {
    uint8_t* out = s.row.data() + s.row_fill;
    out[0] = pixels[2];
    out[1] = pixels[1];
    out[2] = pixels[0];
    s.row_fill += 3;
    ++s.written;
    if (++s.x < s.width) continue;
    int32_t rc = flush_row(s);
    if (rc < 0) return rc;
  }
  // The last pixel also fills the last row, so its flush has already run.
  if (s.written == s.total) s.status = 0;
  return 0;
}

int32_t bmp_close_writer(image_codec_state& state) {
  auto& s = as_writer(state);
  s.row = {};
  return s.status == -1 ? int32_t(bmp_incomplete) : 0;
}

}  // namespace tavrin
