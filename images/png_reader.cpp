/*
 * Decodes a PNG stream into one RGBA picture and serves pixel requests from it. Opening reads the
 * signature, the header, the chunks up to the first IDAT and the two-byte zlib header, leaving the
 * chunk cursor at the deflate data. The first pixel request then runs the inflater, which pulls
 * input through png_read_data and pushes output into png_take_inflated, where scanlines are
 * unfiltered and stored. Both sides work on the same reader state and use up the input, so the
 * picture or the failure of that one run answers later requests.
 */
#include "images/png_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/inflate.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/crc32.h"
#include "images/png_format.h"

namespace tavrin {

namespace {

struct png_reader_state : image_codec_state {
  png_reader_state() : image_codec_state(codec_png_decoder) {}

  image_handle* record = nullptr;
  uint32_t width = 0, height = 0;
  uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
  bool decoded = false;
  int32_t decode_failure = 0;  // a failed decoding answers every later request the same
  std::vector<uint8_t> chunk;  // the current chunk's data
  uint32_t chunk_type = 0;
  // chunk_pos to chunk_end is the part of the current chunk not yet consumed.
  uint32_t chunk_pos = 0, chunk_end = 0;
  bool iend_seen = false;
  uint32_t palette_count = 0;
  std::vector<uint8_t> palette;        // 3 bytes per entry
  std::vector<uint8_t> palette_alpha;  // one byte per entry when tRNS gave it
  bool key_present = false;
  // Kept at the stored bit depth, not reduced to 8 bits.
  uint16_t key_r = 0, key_g = 0, key_b = 0;
  uint8_t background[3] = {0, 0, 0};
  uint32_t channels = 1;
  // Distance to the left neighbour in the scanline filters; 1 for pixels smaller than a byte.
  uint32_t bytes_per_pixel = 1;
  std::vector<uint8_t> line_buffer;
  uint32_t line_fill = 0;
  // The last unfiltered scanline, filter byte included; zeros at the start of a pass.
  std::vector<uint8_t> previous_line;
  std::vector<uint8_t> out_pixels;
  uint32_t out_size = 0, out_pos = 0;
  uint8_t* picture = nullptr;  // where rows are stored: out_pixels, or the caller's buffer
  uint32_t adler = adler32_start;
  // A pass above last_pass means that the whole picture has been stored.
  int pass = png_not_interlaced, last_pass = png_not_interlaced;
  // Includes the filter byte in front of the pixels.
  uint32_t line_length = 0;
  // A row of the picture, not a count within the pass.
  uint32_t row = 0;
};

png_reader_state& as_png(image_codec_state& state) { return static_cast<png_reader_state&>(state); }
const png_reader_state& as_png(const image_codec_state& state) {
  return static_cast<const png_reader_state&>(state);
}

bool read_exact(png_reader_state& s, uint32_t count, void* buffer) {
  return stream_read(s.record->input, count, buffer) == int32_t(count);
}

// Reads the next chunk, checking its length and CRC. The data is read in
// pieces, so the buffer never grows past what the stream really holds.
int32_t png_read_chunk(png_reader_state& s) {
  uint8_t head[8];
  if (!read_exact(s, 8, head)) return image_short_read;
  uint32_t crc = crc32_start;
  // The CRC covers the type and the data, not the length.
  crc32_update(crc, head + 4, 4);
  uint32_t length = get_u32be(head);
  if (length > png_max_chunk_length) return png_chunk_too_long;
  s.chunk_type = get_u32be(head + 4);
  s.chunk.clear();
  constexpr uint32_t piece_limit = 1 << 16;
  for (uint32_t have = 0; have < length;) {
    uint32_t piece = std::min(length - have, piece_limit);
    s.chunk.resize(size_t(have) + piece);
    if (!read_exact(s, piece, s.chunk.data() + have)) return image_short_read;
    have += piece;
  }
  crc32_update(crc, s.chunk.data(), length);
  uint8_t stored[4];
  if (!read_exact(s, 4, stored)) return image_short_read;
  if (get_u32be(stored) != crc) return png_bad_crc;
  s.chunk_pos = 0;
  s.chunk_end = length;
  return 0;
}

uint32_t big_u16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

bool bit_depth_allowed(uint8_t colour_type, uint8_t depth) {
  bool any = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  switch (colour_type) {
    case png_grey: return any;
    case png_palette: return any && depth <= 8;
    case png_rgb:
    case png_grey_alpha:
    case png_rgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Counts the picture's columns that belong to the pass: for width 10, pass 0 takes columns 0 and
// 8, (9 + 8) / 8 = 2. A picture that does not reach the first column has none, and the test keeps
// the unsigned subtraction from wrapping.
uint32_t pass_width(const png_reader_state& s, int pass) {
  uint32_t first = png_pass_first_column[pass], step = png_pass_column_step[pass];
  return s.width > first ? (s.width - 1 - first + step) / step : 0;
}

uint32_t pass_height(const png_reader_state& s, int pass) {
  uint32_t first = png_pass_first_row[pass], step = png_pass_row_step[pass];
  return s.height > first ? (s.height - 1 - first + step) / step : 0;
}

// Rounds the bits up to whole bytes and adds the filter byte: 10 pixels of 1 bit take 2 + 1 = 3
// bytes.
uint32_t scanline_length(const png_reader_state& s, uint32_t columns) {
  return uint32_t((uint64_t(columns) * s.channels * s.bit_depth + 7) / 8) + 1;
}

int32_t read_header(png_reader_state& s) {
  int32_t rc = png_read_chunk(s);
  if (rc < 0) return rc;
  if (s.chunk_type != png_ihdr || s.chunk_end != png_ihdr_length) return png_bad_header;
  const uint8_t* h = s.chunk.data();
  uint32_t width = get_u32be(h), height = get_u32be(h + 4);
  if (width < 1 || width > png_max_side || height < 1 || height > png_max_side) return png_bad_size;
  uint8_t depth = h[8], colour = h[9];
  if (!bit_depth_allowed(colour, depth) || h[10] != 0 || h[11] != 0 || h[12] > 1) return png_bad_header;
  s.width = width;
  s.height = height;
  s.bit_depth = depth;
  s.colour_type = colour;
  s.interlace = h[12];
  // With sides of at most 8191 this is at most 268369924 and fits 32 bits.
  s.out_size = width * 4 * height;
  // Interlaced pictures run from pass 0 to 6; others have the single pass 7, whose table entries
  // cover every row and column.
  s.pass = s.last_pass = s.interlace ? 6 : png_not_interlaced;
  if (s.interlace) s.pass = 0;
  s.channels = png_channels(colour);
  // 1-bit grey would give 0 and is raised to 1; 16-bit RGBA gives 8.
  s.bytes_per_pixel = std::max<uint32_t>(1, s.channels * depth / 8);
  return 0;
}

int32_t take_palette(png_reader_state& s) {
  if (s.palette_count > 0) return png_chunk_out_of_order;
  uint32_t length = s.chunk_end;
  if (length < 3 || length % 3 != 0 || length / 3 > (uint32_t(1) << s.bit_depth)) return png_bad_palette;
  s.palette_count = length / 3;
  s.palette.assign(s.chunk.begin(), s.chunk.begin() + length);
  return 0;
}

int32_t take_transparency(png_reader_state& s) {
  const uint8_t* d = s.chunk.data();
  uint32_t length = s.chunk_end;
  switch (s.colour_type) {
    case png_grey:
      if (length != 2) return png_bad_transparency;
      s.key_r = s.key_g = s.key_b = uint16_t(big_u16(d));
      s.key_present = true;
      return 0;
    case png_rgb:
      if (length != 6) return png_bad_transparency;
      s.key_r = uint16_t(big_u16(d));
      s.key_g = uint16_t(big_u16(d + 2));
      s.key_b = uint16_t(big_u16(d + 4));
      s.key_present = true;
      return 0;
    case png_palette:
      if (s.palette_count == 0) return png_chunk_out_of_order;
      if (length > s.palette_count) return png_bad_transparency;
      // tRNS may list fewer entries than the palette; the rest stay opaque.
      s.palette_alpha.assign(s.palette_count, 255);
      std::copy(d, d + length, s.palette_alpha.begin());
      return 0;
    default:
      return 0;
  }
}

int32_t take_background(png_reader_state& s) {
  const uint8_t* d = s.chunk.data();
  uint32_t length = s.chunk_end;
  switch (s.colour_type) {
    case png_grey:
    case png_grey_alpha:
      if (length != 2) return png_bad_background;
      s.background[0] = s.background[1] = s.background[2] = d[1];
      return 0;
    case png_rgb:
    case png_rgba:
      if (length != 6) return png_bad_background;
      s.background[0] = d[1];
      s.background[1] = d[3];
      s.background[2] = d[5];
      return 0;
    default:
      if (length != 1) return png_bad_background;
      // The entry is resolved now, so PLTE has to come before bKGD.
      if (s.palette_count == 0 || d[0] >= s.palette_count) return png_background_not_in_palette;
      std::copy(&s.palette[size_t(d[0]) * 3], &s.palette[size_t(d[0]) * 3] + 3, s.background);
      return 0;
  }
}

// Reads chunks until the first IDAT, which stays current.
int32_t read_chunks_before_data(png_reader_state& s) {
  for (;;) {
    int32_t rc = png_read_chunk(s);
    if (rc < 0) return rc;
    switch (s.chunk_type) {
      case png_plte: rc = take_palette(s); break;
      case png_trns: rc = take_transparency(s); break;
      case png_bkgd: rc = take_background(s); break;
      case png_iend: return png_missing_data;
      // The palette must exist by now: store_pixel falls back to its entry 0 for indices out of
      // range.
      case png_idat: return s.colour_type == png_palette && s.palette_count == 0 ? png_missing_palette : 0;
      default: break;
    }
    if (rc < 0) return rc;
  }
}

// Up to `count` bytes of the zlib data carried by consecutive IDAT chunks.
int32_t png_read_data(png_reader_state& s, int32_t count, uint8_t* buffer) {
  std::memset(buffer, 0, size_t(count));
  int32_t delivered = 0;
  // Crosses chunk borders: a request of 100 with 30 bytes left takes 30 here and 70 from the next
  // IDAT. Fewer bytes than asked for come back only after IEND.
  while (delivered < count) {
    if (s.chunk_pos < s.chunk_end) {
      uint32_t n = std::min(uint32_t(count - delivered), s.chunk_end - s.chunk_pos);
      std::memcpy(buffer + delivered, s.chunk.data() + s.chunk_pos, n);
      s.chunk_pos += n;
      delivered += int32_t(n);
      continue;
    }
    if (s.iend_seen) break;
    int32_t rc = png_read_chunk(s);
    if (rc < 0) return rc;
    if (s.chunk_type == png_idat) continue;
    // Marks a chunk of another type as consumed, so that its bytes never enter the zlib data.
    s.chunk_pos = s.chunk_end;  // delivered nothing of it
    if (s.chunk_type == png_iend) s.iend_seen = true;
  }
  return delivered;
}

int32_t read_zlib_header(png_reader_state& s) {
  uint8_t header[2];
  // Goes through png_read_data because the two bytes may lie in different IDAT chunks.
  int32_t got = png_read_data(s, 2, header);
  if (got < 0) return got;
  if (got < 2) return png_missing_data;
  if ((header[0] & 0x0F) != 8) return png_bad_compression;
  // 0x78 0x9C is 30876 = 31 * 996 and passes.
  if (((uint32_t(header[0]) << 8) | header[1]) % 31 != 0) return png_bad_zlib_check;
  return 0;
}

// Makes `pass` (or the next pass with pixels) current; past the last one,
// pass becomes last_pass + 1.
void start_pass(png_reader_state& s, int pass) {
  // Small interlaced pictures skip passes without pixels: at 1 x 1 only pass 0 has one.
  for (; pass <= s.last_pass; ++pass) {
    uint32_t columns = pass_width(s, pass);
    if (columns == 0 || pass_height(s, pass) == 0) continue;
    s.pass = pass;
    s.row = png_pass_first_row[pass];
    s.line_length = scanline_length(s, columns);
    // The filters of a pass's first scanline must see a row of zeros above.
    std::fill(s.previous_line.begin(), s.previous_line.end(), 0);
    return;
  }
  // line_length keeps its last value, by which png_take_inflated recognises a further scanline.
  s.pass = s.last_pass + 1;
}

void png_next_row(png_reader_state& s) {
  s.row += png_pass_row_step[s.pass];
  if (s.row >= s.height) start_pass(s, s.pass + 1);
}

// Restores the bytes in place, from left to right: x[i - bpp] must already be unfiltered when x[i]
// is computed, and `above` is the unfiltered line before.
void png_unfilter_row(uint8_t filter, const uint8_t* above, uint8_t* x, uint32_t n, uint32_t bpp) {
  switch (filter) {
    case png_filter_sub:
      for (uint32_t i = bpp; i < n; ++i) x[i] = uint8_t(x[i] + x[i - bpp]);
      break;
    case png_filter_up:
      for (uint32_t i = 0; i < n; ++i) x[i] = uint8_t(x[i] + above[i]);
      break;
    case png_filter_average:
      // The first pixel has no left neighbour, which counts as 0.
      for (uint32_t i = 0; i < bpp && i < n; ++i) x[i] = uint8_t(x[i] + above[i] / 2);
      // Added as int before halving, so 200 and 100 average to 150 instead of wrapping.
      for (uint32_t i = bpp; i < n; ++i) x[i] = uint8_t(x[i] + (x[i - bpp] + above[i]) / 2);
      break;
    case png_filter_paeth:
      // With left and upper left at 0 the Paeth predictor always picks the byte above.
      for (uint32_t i = 0; i < bpp && i < n; ++i) x[i] = uint8_t(x[i] + above[i]);
      for (uint32_t i = bpp; i < n; ++i)
        x[i] = uint8_t(x[i] + png_paeth_predictor(x[i - bpp], above[i], above[i - bpp]));
      break;
    default:
      break;  // None, and unknown types, leave the bytes as they are
  }
}

// The sample of pixel `i` (channel `c`) of a scanline, as stored.
uint32_t sample_at(const png_reader_state& s, const uint8_t* line, uint32_t i, uint32_t c) {
  uint32_t index = i * s.channels + c;
  switch (s.bit_depth) {
    case 8: return line[index];
    case 16: return big_u16(line + size_t(index) * 2);
    default: {
      // The first pixel occupies the highest bits: at depth 2, pixel 5 starts at bit 10, which is
      // byte 1 shifted right by 4. Depths below 8 occur only with one channel, so a sample never
      // crosses a byte.
      uint32_t bit = index * s.bit_depth;
      uint32_t shift = 8 - s.bit_depth - (bit & 7);
      return (line[bit >> 3] >> shift) & ((1u << s.bit_depth) - 1);
    }
  }
}

// The factors take the largest sample to 255: 1 * 255, 3 * 85, 15 * 17. 16-bit samples keep their
// high byte.
uint8_t to_8_bits(uint32_t sample, uint8_t depth) {
  switch (depth) {
    case 1: return uint8_t(sample * 255);
    case 2: return uint8_t(sample * 85);
    case 4: return uint8_t(sample * 17);
    case 16: return uint8_t(sample >> 8);
    default: return uint8_t(sample);
  }
}

// A fully transparent pixel gets the background colour but keeps alpha 0.
void put_pixel(const png_reader_state& s, uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 0) {
    r = s.background[0];
    g = s.background[1];
    b = s.background[2];
  }
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

void store_pixel(const png_reader_state& s, const uint8_t* line, uint32_t i, uint8_t* out) {
  switch (s.colour_type) {
    case png_grey: {
      uint32_t v = sample_at(s, line, i, 0);
      uint8_t g = to_8_bits(v, s.bit_depth);
      // The key is compared with the stored sample, because 16-bit values such as 0x1234 and
      // 0x1235 become the same 8-bit grey.
      put_pixel(s, out, g, g, g, s.key_present && v == s.key_r ? 0 : 255);
      return;
    }
    case png_rgb: {
      uint32_t r = sample_at(s, line, i, 0), g = sample_at(s, line, i, 1), b = sample_at(s, line, i, 2);
      bool keyed = s.key_present && r == s.key_r && g == s.key_g && b == s.key_b;
      put_pixel(s, out, to_8_bits(r, s.bit_depth), to_8_bits(g, s.bit_depth), to_8_bits(b, s.bit_depth),
                keyed ? 0 : 255);
      return;
    }
    case png_palette: {
      uint32_t index = sample_at(s, line, i, 0);
      // A 4-bit index can be 12 in a palette of 10 entries; it is then read as entry 0.
      if (index >= s.palette_count) index = 0;
      const uint8_t* entry = &s.palette[size_t(index) * 3];
      put_pixel(s, out, entry[0], entry[1], entry[2], s.palette_alpha.empty() ? 255 : s.palette_alpha[index]);
      return;
    }
    case png_grey_alpha: {
      uint8_t g = to_8_bits(sample_at(s, line, i, 0), s.bit_depth);
      put_pixel(s, out, g, g, g, to_8_bits(sample_at(s, line, i, 1), s.bit_depth));
      return;
    }
    default: {
      put_pixel(s, out, to_8_bits(sample_at(s, line, i, 0), s.bit_depth),
                to_8_bits(sample_at(s, line, i, 1), s.bit_depth), to_8_bits(sample_at(s, line, i, 2), s.bit_depth),
                to_8_bits(sample_at(s, line, i, 3), s.bit_depth));
      return;
    }
  }
}

// The common 8-bit RGB and RGBA rows without interlacing, without the
// per-sample dispatch.
bool store_row_fast(const png_reader_state& s, const uint8_t* line, uint8_t* out) {
  if (s.bit_depth != 8 || s.pass != png_not_interlaced) return false;
  if (s.colour_type == png_rgba) {
    std::memcpy(out, line, size_t(s.width) * 4);
    for (uint32_t x = 0; x < s.width; ++x, out += 4)
      if (out[3] == 0) std::memcpy(out, s.background, 3);
    return true;
  }
  // With a colour key every pixel needs the comparison in store_pixel.
  if (s.colour_type == png_rgb && !s.key_present) {
    for (uint32_t x = 0; x < s.width; ++x, out += 4, line += 3) {
      out[0] = line[0];
      out[1] = line[1];
      out[2] = line[2];
      out[3] = 255;
    }
    return true;
  }
  return false;
}

void png_store_row(png_reader_state& s, const uint8_t* line) {
  uint8_t* row_start = s.picture + size_t(s.row) * s.width * 4;
  if (store_row_fast(s, line, row_start)) return;
  uint32_t step = png_pass_column_step[s.pass];
  // i counts pixels in the scanline while x jumps across the picture: in pass 3, pixels 0 and 1
  // land in columns 2 and 6.
  uint32_t i = 0;
  for (uint32_t x = png_pass_first_column[s.pass]; x < s.width; x += step, ++i)
    store_pixel(s, line, i, row_start + size_t(x) * 4);
}

// The decompressor's output: whole scanlines are unfiltered and stored as
// soon as they are complete. -1 refuses data beyond the last scanline.
int32_t png_take_inflated(png_reader_state& s, int32_t count, const uint8_t* bytes) {
  // The checksum runs over the inflated bytes as they arrive, filter bytes included.
  adler32_update(s.adler, bytes, size_t(count));
  uint32_t left = uint32_t(count);
  while (left > 0) {
    // Never 0: the buffer holds at least one full line, and less than a line stays behind from the
    // round before.
    uint32_t piece = std::min(left, uint32_t(s.line_buffer.size()) - s.line_fill);
    std::memcpy(s.line_buffer.data() + s.line_fill, bytes, piece);
    s.line_fill += piece;
    bytes += piece;
    left -= piece;
    uint32_t consumed = 0;
    while (s.line_fill - consumed >= s.line_length) {
      // Only a whole further scanline is caught here; a shorter rest stays in line_fill for
      // decode_picture to refuse.
      if (s.pass > s.last_pass) return -1;
      uint8_t* line = s.line_buffer.data() + consumed;
      // Saved because png_next_row may start a pass with another line_length, while `consumed`
      // must advance by this line.
      uint32_t length = s.line_length;
      png_unfilter_row(line[0], s.previous_line.data() + 1, line + 1, length - 1, s.bytes_per_pixel);
      // Must precede png_next_row, which zeroes previous_line when a new pass starts.
      std::memcpy(s.previous_line.data(), line, length);
      png_store_row(s, line + 1);
      png_next_row(s);
      consumed += length;
    }
    std::memmove(s.line_buffer.data(), s.line_buffer.data() + consumed, s.line_fill - consumed);
    s.line_fill -= consumed;
  }
  return count;
}

int32_t read_callback(void* context, int32_t maximum, uint8_t* buffer) {
  return png_read_data(*static_cast<png_reader_state*>(context), maximum, buffer);
}

int32_t write_callback(void* context, int32_t count, const uint8_t* bytes) {
  return png_take_inflated(*static_cast<png_reader_state*>(context), count, bytes);
}

// The 4 bytes after the deflate stream must be the Adler-32, and nothing else.
int32_t check_adler(png_reader_state& s, const uint8_t* leftover) {
  // `leftover` starts with a little-endian count, followed by the bytes the inflater took in
  // beyond the end of the deflate data.
  uint32_t have = get_u32le(leftover);
  if (have > 4) return png_data_after_checksum;
  uint8_t tail[4] = {0, 0, 0, 0};
  std::memcpy(tail, leftover + 4, have);
  // The checksum may be split: with 3 bytes left over, the fourth still comes from the chunks.
  if (have < 4) {
    int32_t got = png_read_data(s, int32_t(4 - have), tail + have);
    if (got < 0) return got;
    have += uint32_t(got);
  }
  if (have < 4) return png_missing_data;
  return get_u32be(tail) == s.adler ? 0 : png_bad_adler;
}

// Decodes into `target` (out_size bytes, zero-filled).
int32_t decode_picture(png_reader_state& s, uint8_t* target) {
  s.picture = target;
  uint32_t full_line = scanline_length(s, s.width);
  // No pass has a longer scanline than the full width, so one line fits in any pass.
  s.line_buffer.assign(std::max(png_line_buffer_size, full_line), 0);
  s.previous_line.assign(full_line, 0);
  s.line_fill = 0;
  start_pass(s, s.pass);
  s.adler = adler32_start;
  std::vector<uint8_t> leftover(inflate_leftover_size);
  int32_t rc = inflate_buffer(&s, read_callback, write_callback, leftover.data());
  if (rc == compression_read_failed) return image_short_read;
  if (rc == compression_write_refused) return png_too_much_data;
  if (rc < 0) return png_bad_deflate;
  rc = check_adler(s, leftover.data());
  if (rc < 0) return rc;
  // A rest shorter than a scanline, either from a line cut off or from extra bytes after the last
  // one.
  if (s.line_fill > 0) return png_partial_scanline;
  // The data ended on a scanline border, but rows are still missing.
  if (s.pass <= s.last_pass) return png_partial_pass;
  s.decoded = true;
  return 0;
}

}  // namespace

std::unique_ptr<image_codec_state> make_png_reader() { return std::make_unique<png_reader_state>(); }

// Each step reads on where the one before stopped and runs only when that succeeded. A failure
// empties the buffers through png_close_reader.
int32_t png_open_reader(image_codec_state& state, image_handle& record) {
  auto& s = as_png(state);
  s.record = &record;
  uint8_t signature[8];
  int32_t rc = read_exact(s, 8, signature) ? 0 : image_short_read;
  if (rc == 0 && std::memcmp(signature, png_signature, 8) != 0) rc = image_unknown_format;
  if (rc == 0) rc = read_header(s);
  if (rc == 0) rc = read_chunks_before_data(s);
  if (rc == 0) rc = read_zlib_header(s);
  if (rc < 0) png_close_reader(state);
  return rc;
}

void png_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  width = as_png(state).width;
  height = as_png(state).height;
}

int32_t png_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  auto& s = as_png(state);
  if (length > 0) std::memset(pixels, 0, length);
  if (length % 4 != 0) return image_not_whole_pixels;
  // The decoding consumes the input, so neither a finished nor a failed one is repeated.
  if (!s.decoded && s.decode_failure == 0) {
    // A first request for the whole picture is decoded in place; any other
    // request is served from a picture buffer of our own.
    bool in_place = s.out_pos == 0 && length == s.out_size;
    if (!in_place) s.out_pixels.assign(s.out_size, 0);
    s.decode_failure = decode_picture(s, in_place ? pixels : s.out_pixels.data());
    if (s.decode_failure == 0 && in_place) {
      // Marks the picture as handed out in full: out_pixels stays empty, and a further request for
      // pixels gets image_past_end.
      s.out_pos = s.out_size;
      return 0;
    }
    // An in-place decoding may have stored rows before it failed.
    if (s.decode_failure < 0 && length > 0) std::memset(pixels, 0, length);
  }
  if (s.decode_failure < 0) return s.decode_failure;
  // Written as a subtraction so that a large length cannot overflow; a request is served whole or
  // not at all.
  if (s.out_size - s.out_pos < length) return image_past_end;
  if (length > 0) std::memcpy(pixels, s.out_pixels.data() + s.out_pos, length);
  s.out_pos += length;
  return 0;
}

int32_t png_close_reader(image_codec_state& state) {
  auto& s = as_png(state);
  s.chunk = {};
  s.palette = {};
  s.palette_alpha = {};
  s.out_pixels = {};
  s.line_buffer = {};
  s.previous_line = {};
  s.decoded = false;
  s.out_size = s.out_pos = 0;
  s.picture = nullptr;
  return 0;
}

void png_get_details(const image_codec_state& state, image_details& details) {
  const auto& s = as_png(state);
  // Palette transparency counts as an alpha channel; a colour key exists only for grey and RGB
  // pictures. Without either, alpha_kind keeps the caller's value.
  if (s.colour_type == png_grey_alpha || s.colour_type == png_rgba ||
      (s.colour_type == png_palette && !s.palette_alpha.empty()))
    details.alpha_kind = alpha_channel;
  else if (s.key_present)
    details.alpha_kind = alpha_one_colour;
}

}  // namespace tavrin
