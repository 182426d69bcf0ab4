/*
 * Decodes run-length coded scan lines into RGBA rows and hands the pixels out in portions of the
 * length the caller asks for. Opening reads the header, settles the palette, leaves the input at
 * the start of the picture data and only then sizes the buffers. A read drains the rest of the
 * current row first and decodes one more line when that is used up. The read buffer and the rest
 * of an unfinished run live across lines, so rows come strictly in file order.
 */
#include "images/pcx_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "images/rgba_image.h"
#include "images/row_handout.h"

namespace tavrin {

namespace {

constexpr uint32_t pcx_header_read = 70;   // of the 128-byte header
constexpr uint32_t pcx_data_start = 128;
constexpr uint32_t pcx_palette_tail = 769;  // marker byte 12 and 256 x R, G, B
constexpr uint8_t pcx_palette_marker = 12;
constexpr uint32_t read_buffer_size = 4096;

// Header offsets.
constexpr uint32_t version_at = 1, encoding_at = 2, bits_at = 3, xmin_at = 4, ymin_at = 6, xmax_at = 8,
                   ymax_at = 10, header_palette_at = 16, planes_at = 65, bytes_per_line_at = 66;

struct pcx_reader_state : image_codec_state {
  pcx_reader_state() : image_codec_state(codec_pcx_decoder) {}

  image_handle* record = nullptr;
  uint32_t width = 0, height = 0;
  uint8_t bits_per_pixel = 0, planes = 0;
  // bytes_per_line counts one plane; line_bytes is the whole decoded line, the planes one after
  // another.
  uint32_t bytes_per_line = 0, line_bytes = 0;
  uint8_t palette[256][3] = {};
  uint32_t rows_done = 0;
  std::vector<uint8_t> read_buffer;
  uint32_t read_pos = 0, read_avail = 0;
  std::vector<uint8_t> line;
  uint8_t carry_value = 0;
  uint32_t carry_count = 0;
  row_handout out;
};

pcx_reader_state& as_pcx(image_codec_state& state) { return static_cast<pcx_reader_state&>(state); }
const pcx_reader_state& as_pcx(const image_codec_state& state) {
  return static_cast<const pcx_reader_state&>(state);
}

bool read_exact(pcx_reader_state& s, uint32_t count, void* buffer) {
  return stream_read(s.record->input, count, buffer) == int32_t(count);
}

// Moves the input away to the end, so read_header has to seek to the picture data afterwards. In a
// file of 1000 bytes the marker is expected at 231.
int32_t read_tail_palette(pcx_reader_state& s) {
  int64_t end = stream_seek(s.record->input, 0, 2);
  if (end < pcx_palette_tail || stream_seek(s.record->input, end - pcx_palette_tail, 0) != end - pcx_palette_tail)
    return image_short_read;
  uint8_t marker = 0;
  if (!read_exact(s, 1, &marker)) return image_short_read;
  if (marker != pcx_palette_marker) return pcx_no_palette;
  return read_exact(s, 768, s.palette) ? 0 : int32_t(image_short_read);
}

// The decoded scan line must hold every pixel the width asks for.
bool line_holds_width(const pcx_reader_state& s) {
  // One byte holds eight 1-bit pixels, so 40 bytes per line serve a width of up to 320.
  uint64_t pixels_per_plane = s.bits_per_pixel == 1 ? uint64_t(s.bytes_per_line) * 8 : s.bytes_per_line;
  return s.bytes_per_line > 0 && s.width <= pixels_per_plane;
}

int32_t read_header(pcx_reader_state& s) {
  uint8_t h[pcx_header_read];
  if (!read_exact(s, pcx_header_read, h)) return image_short_read;
  uint16_t xmin = get_u16le(h + xmin_at), ymin = get_u16le(h + ymin_at);
  uint16_t xmax = get_u16le(h + xmax_at), ymax = get_u16le(h + ymax_at);
  if (h[encoding_at] != 1 || xmax < xmin || ymax < ymin) return pcx_bad_encoding;
  // The bounds are inclusive: xmin 0 and xmax 319 make 320 pixels.
  s.width = uint32_t(xmax - xmin) + 1;
  s.height = uint32_t(ymax - ymin) + 1;
  s.bits_per_pixel = h[bits_at];
  s.planes = h[planes_at];
  s.bytes_per_line = get_u16le(h + bytes_per_line_at);
  s.line_bytes = uint32_t(s.planes) * s.bytes_per_line;
  if (s.planes == 0 || s.planes == 2) return pcx_bad_planes;
  bool allowed = s.planes == 1 ? (s.bits_per_pixel == 1 || s.bits_per_pixel == 8) : s.bits_per_pixel == 8;
  if (!allowed || !line_holds_width(s)) return pcx_bad_bits;
  // Both sides can reach 65536, whose product times 4 is 2^34, hence the 64-bit arithmetic.
  if (uint64_t(s.width) * 4 * s.height >= image_pixel_bytes_limit) return image_bad_size;
  if (s.planes == 1) {
    // Only 48 bytes are filled here; in a fresh state the entries from 16 up stay black.
    if (s.bits_per_pixel == 1 || h[version_at] < 5) {
      std::memcpy(s.palette, h + header_palette_at, 48);
    } else {
      int32_t rc = read_tail_palette(s);
      if (rc < 0) return rc;
    }
  }
  return stream_seek(s.record->input, pcx_data_start, 0) == pcx_data_start ? 0 : int32_t(image_short_read);
}

int32_t next_byte(pcx_reader_state& s, uint8_t& byte) {
  if (s.read_avail == 0) {
    int32_t got = stream_read(s.record->input, read_buffer_size, s.read_buffer.data());
    if (got < 0) return image_short_read;
    if (got == 0) return pcx_data_ended;
    s.read_pos = 0;
    s.read_avail = uint32_t(got);
  }
  byte = s.read_buffer[s.read_pos++];
  --s.read_avail;
  return 0;
}

int32_t decode_line(pcx_reader_state& s) {
  uint8_t* line = s.line.data();
  // The rest of the previous line's run comes first. It can outlast this line too: a rest of 40
  // with 16 bytes per line fills two lines and leaves 8 for the third.
  uint32_t x = std::min(s.carry_count, s.line_bytes);
  std::memset(line, s.carry_value, x);
  s.carry_count -= x;
  while (x < s.line_bytes) {
    uint8_t b = 0;
    int32_t rc = next_byte(s, b);
    if (rc < 0) return rc;
    // Bytes from 0xC0 up start a run, with the length in the low six bits: 0xC5 repeats the next
    // byte five times. A length of 0 still consumes its value byte.
    if (b < 0xC0) {
      line[x++] = b;
      continue;
    }
    uint32_t count = b & 0x3F;
    uint8_t value = 0;
    rc = next_byte(s, value);
    if (rc < 0) return rc;
    uint32_t room = s.line_bytes - x;
    // With 10 bytes of room, a run of 25 puts 10 here and leaves 15 to the next call.
    if (count > room) {
      s.carry_count = count - room;
      s.carry_value = value;
      count = room;
    }
    std::memset(line + x, value, count);
    x += count;
  }
  return 0;
}

void convert_line(pcx_reader_state& s) {
  const uint8_t* line = s.line.data();
  uint8_t* out = s.out.row.data();
  for (uint32_t x = 0; x < s.width; ++x, out += 4) {
    if (s.planes >= 3) {
      out[0] = line[x];
      out[1] = line[s.bytes_per_line + x];
      out[2] = line[2 * size_t(s.bytes_per_line) + x];
    } else {
      // The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1.
      uint32_t index = s.bits_per_pixel == 1 ? (line[x / 8] >> (7 - (x & 7))) & 1 : line[x];
      std::memcpy(out, s.palette[index], 3);
    }
    out[3] = 255;
  }
  s.out.restart(s.width);
  ++s.rows_done;
}

}  // namespace

std::unique_ptr<image_codec_state> make_pcx_reader() { return std::make_unique<pcx_reader_state>(); }

int32_t pcx_open_reader(image_codec_state& state, image_handle& record) {
  auto& s = as_pcx(state);
  s.record = &record;
  int32_t rc = read_header(s);
  if (rc < 0) {
    pcx_close_reader(state);
    return rc;
  }
  s.rows_done = 0;
  s.read_buffer.assign(read_buffer_size, 0);
  s.line.assign(s.line_bytes, 0);
  s.carry_count = 0;
  s.out.row.assign(size_t(s.width) * 4, 0);
  return 0;
}

void pcx_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  width = as_pcx(state).width;
  height = as_pcx(state).height;
}

int32_t pcx_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  auto& s = as_pcx(state);
  if (length > 0) std::memset(pixels, 0, length);
  if (length % 4 != 0) return image_not_whole_pixels;
  uint32_t wanted = length / 4;
  for (;;) {
    wanted -= s.out.copy_pending(pixels, wanted);
    if (wanted == 0) return 0;
    // Checked after the drain, because rows_done counts converted rows: the last one may still be
    // waiting to be copied.
    if (s.rows_done >= s.height) return image_past_end;
    int32_t rc = decode_line(s);
    if (rc < 0) return rc;
    convert_line(s);
  }
}

// Also called when opening fails, before the buffers were filled. Width and height stay readable.
int32_t pcx_close_reader(image_codec_state& state) {
  auto& s = as_pcx(state);
  s.line = {};
  s.out.row = {};
  s.read_buffer = {};
  s.out.pending = 0;
  return 0;
}

void pcx_get_details(const image_codec_state&, image_details&) {}

}  // namespace tavrin
