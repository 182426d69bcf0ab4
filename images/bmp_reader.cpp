/*
 * Decodes a bitmap into opaque RGBA pixels that the caller pulls in portions of whole pixels.
 * Opening checks the headers, loads the palette or the channel masks, leaves the input at the
 * pixel data and sets the row counters; it must succeed before pixels are read. Each read first
 * hands out what is left of the converted row, then decodes stored rows until the next picture row
 * is available, and converts that one. The state carries the stored rows, the converted row and
 * the input position from call to call.
 */
#include "images/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "images/bmp_format.h"
#include "images/rgba_image.h"
#include "images/row_handout.h"

namespace tavrin {

namespace {

constexpr uint32_t rle_buffer_size = 4096;

// Bit-field decoding of one channel: ((v & mask) >> shift & mask8) << up.
struct channel_field {
  // mask8 is the mask moved down to bit 0 and at most eight bits wide; up then lifts the value so
  // that its top bit lands in bit 7.
  uint32_t mask = 0, shift = 0, mask8 = 0, up = 0;
};

struct bmp_reader_state : image_codec_state {
  bmp_reader_state() : image_codec_state(codec_bmp_decoder) {}

  // Borrowed, not owned: reads and seeks go through its input, so the handle must outlive the
  // decoding.
  image_handle* record = nullptr;
  uint32_t width = 0, height = 0;
  bool bottom_up = false;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  // Held in RGBA order, so that converting a pixel is one four-byte copy.
  uint8_t palette[256][4] = {};
  channel_field fields[3];  // red, green, blue

  // Stored rows not yet handed out: the whole picture's rows for a bottom-up
  // file (made when the first row is decoded), one row for a top-down file.
  std::vector<uint8_t> rows;
  uint32_t stride = 0;
  // Signed, because it ends at -1 once row 0 of a bottom-up file has been decoded.
  int64_t next_file_row = 0;
  int32_t file_row_step = 0;
  uint32_t file_rows_left = 0;
  // Picture rows converted so far, counted from the top, and so also the number of the next one to
  // convert.
  uint32_t rows_out = 0;

  row_handout out;

  // Used for run-length data alone. It is filled in blocks, so the stream's own position can be
  // well past the byte decoded last.
  std::vector<uint8_t> read_buffer;
  uint32_t read_pos = 0, read_avail = 0;
};

// The cast is unchecked: the state must come from make_bmp_reader.
bmp_reader_state& as_bmp(image_codec_state& state) { return static_cast<bmp_reader_state&>(state); }
const bmp_reader_state& as_bmp(const image_codec_state& state) {
  return static_cast<const bmp_reader_state&>(state);
}

// A partial read counts as a failure.
bool read_exact(bmp_reader_state& s, uint32_t count, void* buffer) {
  return stream_read(s.record->input, count, buffer) == int32_t(count);
}

bool seek_to(bmp_reader_state& s, int64_t offset) { return stream_seek(s.record->input, offset, 0) == offset; }

// The stream's length, or -1 when it cannot be taken; the position is kept.
int64_t stream_length(byte_stream& stream) {
  // Offset 0 from origin 1 only asks for the position. The seek to the end does move the stream,
  // so it has to be put back before the headers are read on.
  int64_t here = stream_seek(stream, 0, 1);
  int64_t end = stream_seek(stream, 0, 2);
  if (here < 0 || stream_seek(stream, here, 0) != here) return -1;
  return end;
}

bool bit_count_allowed(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Run-length coding needs the bit count its runs are made for.
bool compression_allowed(uint32_t compression, uint32_t bits) {
  // Bit-field data passes at each allowed bit count, but only 16 and 32 bits go on to read_masks;
  // the others decode as if uncompressed.
  switch (compression) {
    case bmp_uncompressed:
    case bmp_bit_fields: return true;
    case bmp_rle8: return bits == 8;
    case bmp_rle4: return bits == 4;
    default: return false;
  }
}

int32_t read_palette(bmp_reader_state& s) {
  // The full table is read, 2, 16 or 256 entries, so every index a pixel can hold has its colour.
  // The file stores blue, green, red and a fourth byte, which is ignored.
  uint32_t entries = 1u << s.bit_count;
  uint8_t table[256 * 4];
  if (!read_exact(s, entries * 4, table)) return image_short_read;
  for (uint32_t i = 0; i < entries; ++i) {
    s.palette[i][0] = table[4 * i + 2];
    s.palette[i][1] = table[4 * i + 1];
    s.palette[i][2] = table[4 * i];
    s.palette[i][3] = 255;
  }
  return 0;
}

// The mask must not be 0. For 0x7C00 the shift is 10, mask8 is 31 with a width of 5 bits, and up
// is 3. A mask wider than eight bits is shifted further until its top eight remain: 0x3FF ends
// with shift 2 and mask8 255.
channel_field field_of_mask(uint32_t mask) {
  channel_field f;
  f.mask = mask;
  f.shift = uint32_t(std::countr_zero(mask));
  while ((mask >> f.shift) > 255) ++f.shift;
  f.mask8 = mask >> f.shift;
  f.up = 7 - uint32_t(std::bit_width(f.mask8) - 1);
  return f;
}

int32_t read_masks(bmp_reader_state& s, uint32_t header_size) {
  if (s.compression != bmp_uncompressed && s.compression != bmp_bit_fields) return bmp_bad_header;
  uint32_t masks[3];
  if (s.compression == bmp_bit_fields) {
    // Longer information headers carry the masks inside; the reading goes on
    // at the colour table afterwards, where nothing is needed for these depths.
    if (header_size >= bmp_masks_inside_from && !seek_to(s, bmp_file_header_size + bmp_masks_at))
      return image_short_read;
    // With a shorter header no seek was made: the stream still stands right behind the header,
    // where read_headers put it.
    uint8_t raw[12];
    if (!read_exact(s, 12, raw)) return image_short_read;
    for (int i = 0; i < 3; ++i) masks[i] = get_u32le(raw + 4 * i);
  } else if (s.bit_count == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else {
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
  }
  for (int i = 0; i < 3; ++i) {
    // A zero mask has to stop here, since field_of_mask would shift by 32, which is undefined for
    // a 32-bit value.
    if (masks[i] == 0) return bmp_zero_mask;
    s.fields[i] = field_of_mask(masks[i]);
  }
  return 0;
}

// Width, height and the pixel array's bytes, in 64 bits before anything is
// sized; a picture of no rows still has one row's buffer.
bool size_allowed(uint32_t width, uint32_t height) {
  // A stored row takes at most width * 4 bytes, because no allowed bit count exceeds 32. The limit
  // therefore also bounds the buffer that decode_next_row makes for a bottom-up file.
  return width > 0 && uint64_t(width) * 4 * std::max<uint64_t>(height, 1) < image_pixel_bytes_limit;
}

// On success the stream stands at the pixel data, ready for decode_next_row. Fields of the state
// are filled before they are checked, so they may be relied on only when the result is 0.
int32_t read_headers(bmp_reader_state& s) {
  uint8_t file_header[bmp_file_header_size];
  if (!read_exact(s, bmp_file_header_size, file_header) || file_header[0] != 'B' || file_header[1] != 'M' ||
      get_u16le(file_header + bmp_reserved_at) != 0)
    return image_unknown_format;
  uint32_t data_offset = get_u32le(file_header + bmp_data_offset_at);
  uint8_t info[bmp_info_read_size];
  if (!read_exact(s, bmp_info_read_size, info)) return image_short_read;
  uint32_t header_size = get_u32le(info + bmp_header_size_at);
  s.width = get_u32le(info + bmp_width_at);
  // Widened to 64 bits so that the lowest i32, -2^31, can be negated.
  int64_t height = get_i32le(info + bmp_height_at);
  s.bottom_up = height >= 0;
  s.height = uint32_t(height < 0 ? -height : height);
  s.bit_count = get_u16le(info + bmp_bit_count_at);
  s.compression = get_u32le(info + bmp_compression_at);
  if (get_u16le(info + bmp_planes_at) != 1 || !bit_count_allowed(s.bit_count) ||
      !compression_allowed(s.compression, s.bit_count))
    return bmp_bad_header;
  if (!size_allowed(s.width, s.height)) return image_bad_size;

  int64_t length = stream_length(s.record->input);
  uint64_t table_at = uint64_t(bmp_file_header_size) + header_size;
  // Four bytes an entry: 4 << 1 is 8 bytes for 1 bit, 4 << 8 is 1024 for 8 bits.
  uint64_t table_bytes = s.bit_count <= 8 ? 4u << s.bit_count : 0;
  // A negative length means that it could not be taken. The test is then left out, and a later
  // short read shows where the data ends.
  if (length >= 0 && (table_at + table_bytes > uint64_t(length) || data_offset > uint64_t(length)))
    return image_short_read;
  // The table is found through the size the header states, not from the 20 bytes read so far, so
  // the rest of a longer header is stepped over.
  if (!seek_to(s, int64_t(table_at))) return image_short_read;
  int32_t rc = s.bit_count <= 8 ? read_palette(s) : 0;
  if (rc == 0 && (s.bit_count == 16 || s.bit_count == 32)) rc = read_masks(s, header_size);
  if (rc < 0) return rc;
  return seek_to(s, data_offset) ? 0 : image_short_read;
}

void prepare_rows(bmp_reader_state& s) {
  // Three pixels of 24 bits are 72 bits, which round up to three words, a stride of 12.
  s.stride = uint32_t(bmp_stride(s.width, s.bit_count));
  s.next_file_row = s.bottom_up ? int64_t(s.height) - 1 : 0;
  s.file_row_step = s.bottom_up ? -1 : 1;
  s.file_rows_left = s.height;
  s.rows_out = 0;
  s.out.row.assign(size_t(s.width) * 4, 0);
  if (s.compression == bmp_rle8 || s.compression == bmp_rle4) s.read_buffer.assign(rle_buffer_size, 0);
}

// --- Stored rows --------------------------------------------------------

uint8_t* slot_of(bmp_reader_state& s, int64_t file_row) {
  // A top-down file uses one slot for all its rows, so a row must be converted before the next one
  // is decoded.
  if (!s.bottom_up) return s.rows.data();
  return s.rows.data() + size_t(file_row) * s.stride;
}

// With three rows stored bottom-up, next_file_row runs 2, 1, 0, -1, and picture row 0 counts as
// decoded only at -1. Top-down, row 0 is ready as soon as the counter reaches 1.
bool row_is_decoded(const bmp_reader_state& s, uint32_t row) {
  return s.bottom_up ? int64_t(row) > s.next_file_row : int64_t(row) < s.next_file_row;
}

// --- Run-length input ---------------------------------------------------

int32_t next_rle_byte(bmp_reader_state& s, uint8_t& byte) {
  // Bytes that one row leaves in the buffer belong to the next row, so the buffer must not be
  // emptied between rows.
  if (s.read_avail == 0) {
    int32_t got = stream_read(s.record->input, rle_buffer_size, s.read_buffer.data());
    if (got < 0) return image_short_read;
    if (got == 0) return bmp_rle_ended;
    s.read_pos = 0;
    s.read_avail = uint32_t(got);
  }
  byte = s.read_buffer[s.read_pos++];
  --s.read_avail;
  return 0;
}

// The next two bytes without taking them; false when the data ends first.
bool peek_rle_pair(bmp_reader_state& s, uint8_t& first, uint8_t& second) {
  if (s.read_avail < 2) {
    // A single byte left over moves to the front, and the new bytes go behind it, so a pair split
    // between two blocks ends up side by side.
    if (s.read_avail == 1) s.read_buffer[0] = s.read_buffer[s.read_pos];
    s.read_pos = 0;
    int32_t got = stream_read(s.record->input, rle_buffer_size - s.read_avail, s.read_buffer.data() + s.read_avail);
    if (got > 0) s.read_avail += uint32_t(got);
    if (s.read_avail < 2) return false;
  }
  first = s.read_buffer[s.read_pos];
  second = s.read_buffer[s.read_pos + 1];
  return true;
}

int32_t next_rle_pair(bmp_reader_state& s, uint8_t& first, uint8_t& second) {
  int32_t rc = next_rle_byte(s, first);
  return rc < 0 ? rc : next_rle_byte(s, second);
}

// Even pixels sit in the high half of the byte. The other half is kept, because it may hold a
// neighbouring pixel.
void put_nibble(uint8_t* row, uint32_t x, uint8_t value) {
  uint8_t& byte = row[x / 2];
  byte = (x & 1) ? uint8_t((byte & 0xF0) | (value & 0x0F)) : uint8_t((byte & 0x0F) | (value << 4));
}

// The codes after a zero count: end of line (only before the row's first
// pixel), end of bitmap and delta are refused; 3 and more start an absolute
// run. Returns 1 when the code was an accepted end of line.
int32_t check_escape(uint8_t code, uint32_t x) {
  // Decoding stops as soon as a row's width is filled, so the end-of-line code behind it is still
  // in the data and turns up at the start of the next row, where x is 0.
  if (code == 0) return x == 0 ? 1 : bmp_rle_overrun;
  if (code == 1) return bmp_rle_overrun;
  if (code == 2) return bmp_rle_delta;
  return 0;
}

// Pixels a run may reach: the width and the stored row's padding up to whole
// 32-bit words, which some writers fill with runs as well, in the row's last
// run or in runs of their own after it.
uint32_t run_limit(const bmp_reader_state& s, bool four_bits) { return four_bits ? s.stride * 2 : s.stride; }

int32_t absolute_run8(bmp_reader_state& s, uint8_t* row, uint32_t& x, uint32_t count) {
  // Tested before a byte is stored, because in a bottom-up file another row's slot can follow
  // directly. Width 5 gives a stride of 8, so at x = 4 a count of 4 passes and a count of 5 is
  // refused.
  if (x + count > run_limit(s, false)) return bmp_rle_overrun;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t rc = next_rle_byte(s, row[x + i]);
    if (rc < 0) return rc;
  }
  x += count;
  uint8_t pad = 0;
  // Absolute runs fill whole 16-bit units: a count of 3 is followed by one filler byte, which has
  // to be taken to reach the next code.
  return (count & 1) ? next_rle_byte(s, pad) : 0;
}

int32_t absolute_run4(bmp_reader_state& s, uint8_t* row, uint32_t& x, uint32_t count) {
  if (x + count > run_limit(s, true)) return bmp_rle_overrun;
  // Each round takes two bytes, or four pixels, which keeps to 16-bit units. A count of 5 reads
  // four bytes and drops the last three nibbles.
  for (uint32_t i = 0; i < count; i += 4) {
    uint8_t pair[2];
    int32_t rc = next_rle_pair(s, pair[0], pair[1]);
    if (rc < 0) return rc;
    for (uint32_t k = 0; k < 4 && i + k < count; ++k) {
      uint8_t byte = pair[k / 2];
      put_nibble(row, x + i + k, (k & 1) ? uint8_t(byte & 0x0F) : uint8_t(byte >> 4));
    }
  }
  x += count;
  return 0;
}

// Runs that fill the row's padding after its last pixel (ImageMagick writes
// them) belong to this row; they are taken and dropped.
void skip_padding_runs(bmp_reader_state& s, uint32_t x, bool four_bits) {
  uint8_t count = 0, value = 0;
  // The pair is only peeked at, because a zero count, or a run too long for the padding, must stay
  // in the data for the next row. Data ending here is no error, as the row is already complete.
  while (x < run_limit(s, four_bits) && peek_rle_pair(s, count, value) && count > 0 &&
         x + count <= run_limit(s, four_bits)) {
    next_rle_pair(s, count, value);
    x += count;
  }
}

int32_t decode_rle_row(bmp_reader_state& s, uint8_t* row, bool four_bits) {
  uint32_t x = 0;
  while (x < s.width) {
    uint8_t count = 0, value = 0;
    int32_t rc = next_rle_pair(s, count, value);
    if (rc < 0) return rc;
    if (count > 0) {
      if (x + count > run_limit(s, four_bits)) return bmp_rle_overrun;
      if (four_bits) {
        // The nibbles alternate from the run's own start, not from x: a count of 3 with value 0x12
        // gives 1, 2, 1 at an odd x too.
        for (uint32_t i = 0; i < count; ++i)
          put_nibble(row, x + i, (i & 1) ? uint8_t(value & 0x0F) : uint8_t(value >> 4));
      } else {
        std::memset(row + x, value, count);
      }
      x += count;
      continue;
    }
    rc = check_escape(value, x);
    if (rc < 0) return rc;
    // x is still 0, so the row simply begins with the next pair.
    if (rc == 1) continue;
    rc = four_bits ? absolute_run4(s, row, x, value) : absolute_run8(s, row, x, value);
    if (rc < 0) return rc;
  }
  skip_padding_runs(s, x, four_bits);
  return 0;
}

// Decodes the next stored row into its slot; nothing when every row is done.
int32_t decode_next_row(bmp_reader_state& s) {
  if (s.file_rows_left == 0) return 0;
  // Opening a file thus takes no memory for stored rows; they are made for the first row decoded.
  if (s.rows.empty()) s.rows.assign(s.bottom_up ? size_t(s.stride) * s.height : s.stride, 0);
  uint8_t* row = slot_of(s, s.next_file_row);
  int32_t rc = 0;
  switch (s.compression) {
    case bmp_uncompressed:
    case bmp_bit_fields: rc = read_exact(s, s.stride, row) ? 0 : image_short_read; break;
    case bmp_rle8: rc = decode_rle_row(s, row, false); break;
    case bmp_rle4: rc = decode_rle_row(s, row, true); break;
    default: rc = bmp_unknown_compression; break;
  }
  if (rc < 0) return rc;
  // Moved on only after success, so row_is_decoded never reports a row that failed.
  s.next_file_row += s.file_row_step;
  --s.file_rows_left;
  return 0;
}

// --- Conversion to RGBA -------------------------------------------------

void convert_indexed(const bmp_reader_state& s, const uint8_t* row, uint8_t* out) {
  for (uint32_t x = 0; x < s.width; ++x, out += 4) {
    uint32_t index = 0;
    // For 8 bits the byte is the index. Pixels of 4 bits start in the high nibble, and those of 1
    // bit at the top: x = 0 shifts by 7, x = 7 by 0.
    if (s.bit_count == 8) index = row[x];
    else if (s.bit_count == 4) index = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    else index = (row[x / 8] >> (7 - (x & 7))) & 1;
    std::memcpy(out, s.palette[index], 4);
  }
}

void convert_24(const bmp_reader_state& s, const uint8_t* row, uint8_t* out) {
  for (uint32_t x = 0; x < s.width; ++x, out += 4, row += 3) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
    out[3] = 255;
  }
}

// With the field of mask 0x7C00, a pixel of 0x7C00 gives 31 << 3 = 248; the bits below the lifted
// value stay 0.
uint8_t field_value(const channel_field& f, uint32_t v) {
  return uint8_t((((v & f.mask) >> f.shift) & f.mask8) << f.up);
}

void convert_fields(const bmp_reader_state& s, const uint8_t* row, uint8_t* out) {
  bool wide = s.bit_count == 32;
  for (uint32_t x = 0; x < s.width; ++x, out += 4) {
    uint32_t v = wide ? get_u32le(row + 4 * size_t(x)) : get_u16le(row + 2 * size_t(x));
    out[0] = field_value(s.fields[0], v);
    out[1] = field_value(s.fields[1], v);
    out[2] = field_value(s.fields[2], v);
    out[3] = 255;
  }
}

void convert_row(bmp_reader_state& s, const uint8_t* row) {
  uint8_t* out = s.out.row.data();
  if (s.bit_count <= 8) convert_indexed(s, row, out);
  else if (s.bit_count == 24) convert_24(s, row, out);
  else convert_fields(s, row, out);
}

void release_rows(bmp_reader_state& s) {
  s.rows = {};
  s.out.row = {};
  s.read_buffer = {};
}

}  // namespace

std::unique_ptr<image_codec_state> make_bmp_reader() { return std::make_unique<bmp_reader_state>(); }

int32_t bmp_open_reader(image_codec_state& state, image_handle& record) {
  auto& s = as_bmp(state);
  s.record = &record;
  int32_t rc = read_headers(s);
  if (rc < 0) {
    bmp_close_reader(state);
    return rc;
  }
  prepare_rows(s);
  return 0;
}

void bmp_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  width = as_bmp(state).width;
  height = as_bmp(state).height;
}

int32_t bmp_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  auto& s = as_bmp(state);
  // Cleared before anything can fail, so bytes that no pixel reaches hold 0 when an error is
  // returned.
  if (length > 0) std::memset(pixels, 0, length);
  if (length % 4 != 0) return image_not_whole_pixels;
  uint32_t wanted = length / 4;
  for (;;) {
    wanted -= s.out.copy_pending(pixels, wanted);
    // Tested ahead of the picture's end, so a request for exactly the remaining pixels succeeds
    // and only a further one gives image_past_end.
    if (wanted == 0) return 0;
    if (s.rows_out >= s.height) return image_past_end;
    int32_t rc = decode_next_row(s);
    if (rc < 0) return rc;
    // For a bottom-up file this stays false until the last stored row is in. After that
    // decode_next_row does nothing, and each round converts a row from memory.
    if (row_is_decoded(s, s.rows_out)) {
      convert_row(s, slot_of(s, s.rows_out));
      s.out.restart(s.width);
      ++s.rows_out;
      // The stored rows can go already, since the last picture row has its own copy in s.out.row.
      if (s.rows_out == s.height) s.rows = {};
    }
  }
}

// Also the clean-up after a failed open. It frees the buffers but leaves the input stream open.
int32_t bmp_close_reader(image_codec_state& state) {
  auto& s = as_bmp(state);
  release_rows(s);
  s.out.pending = 0;
  s.file_rows_left = 0;
  return 0;
}

void bmp_get_details(const image_codec_state&, image_details&) {}

}  // namespace tavrin
