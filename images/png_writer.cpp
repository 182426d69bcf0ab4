/*
 * Collects a whole picture as 8-bit RGBA, then writes it out as one PNG stream. Opening checks the
 * options and writes the signature, the row calls append until the total is reached, and closing
 * frees the buffers and reports whether the end was written. The completing row call settles the
 * colour type, then hands control to the compressor, which pulls filtered scanlines through one
 * callback and pushes compressed pieces out through the other. Both callbacks work on the same
 * state, so the row buffers, running checksum and palette index must stay intact until compression
 * returns.
 */
#include "images/png_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/deflate.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/crc32.h"
#include "images/png_format.h"

namespace tavrin {

namespace {

constexpr uint8_t zlib_header[2] = {0x78, 0x9C};

// RGB -> palette entry, for the entries from search_start on (which are
// distinct). Open addressing over 512 slots; a slot holds rgb + 1 << 24.
struct colour_index {
  // A key of 0 marks a free slot; the extra bit 24 is what lets black, whose rgb is 0, be stored
  // at all.
  uint32_t key[512];
  uint16_t value[512];
  colour_index() { clear(); }
  void clear() { std::memset(key, 0, sizeof key); }
  static uint32_t slot_of(uint32_t rgb) { return (rgb * 2654435761u) >> 23; }
  // Probes onward from the home slot until the key or a free slot turns up. The loop has no other
  // exit, so the table must never fill; the palette limit of 256 entries keeps at least half the
  // slots free.
  int find(uint32_t rgb) const {
    for (uint32_t slot = slot_of(rgb);; slot = (slot + 1) & 511) {
      if (key[slot] == 0) return -1;
      if (key[slot] == (rgb | (1u << 24))) return value[slot];
    }
  }
  // Inserting a colour already present overwrites its value, which png_build_palette relies on to
  // renumber the colour it moves out of entry 0.
  void insert(uint32_t rgb, uint16_t index) {
    uint32_t slot = slot_of(rgb);
    while (key[slot] != 0 && key[slot] != (rgb | (1u << 24))) slot = (slot + 1) & 511;
    key[slot] = rgb | (1u << 24);
    value[slot] = index;
  }
};

struct png_writer_state : image_codec_state {
  png_writer_state() : image_codec_state(codec_png_encoder) {}

  output_stream* stream = nullptr;
  // Becomes -1 once the options are accepted and returns to 0 only after IEND is written, so a
  // failure in between still shows in png_close_writer.
  int16_t status = 0;
  uint32_t width = 0, height = 0;
  // 0 ignores alpha, 1 lets a palette be tried with entry 0 as the transparent one, and higher
  // values rule the palette out. A palette built without meeting a transparent pixel resets it to
  // 0.
  uint16_t transparency = 0;
  uint8_t key_colour[3] = {0, 0, 0};
  uint8_t colour_type = 0;
  uint32_t total = 0, received = 0;
  std::vector<uint8_t> picture;
  uint32_t colours = 0;
  uint32_t palette_count = 0;
  uint8_t palette[256 * 3] = {};
  uint32_t search_start = 0;
  std::unique_ptr<colour_index> index;  // while a palette is built and used
  uint32_t bytes_per_pixel = 0;
  std::vector<uint8_t> previous_row, current_row, raw_row, trial_row;
  uint32_t row_length = 0;
  uint32_t row_consumed = 0;
  uint32_t next_row = 0;
  uint32_t adler = adler32_start;
  bool header_written = false;
  int32_t write_failure = 0;
};

png_writer_state& as_writer(image_codec_state& state) { return static_cast<png_writer_state&>(state); }

uint32_t rgb_of(const uint8_t* pixel) { return uint32_t(pixel[0]) | (uint32_t(pixel[1]) << 8) | (uint32_t(pixel[2]) << 16); }

// The CRC covers the type and both data pieces but not the length field. Taking two pieces lets
// the zlib header and compressed bytes share a chunk without first being copied together.
int32_t png_write_chunk(png_writer_state& s, uint32_t type, uint32_t length1, const uint8_t* data1, uint32_t length2,
                        const uint8_t* data2) {
  uint8_t head[8];
  put_u32be(head, length1 + length2);
  put_u32be(head + 4, type);
  uint32_t crc = crc32_start;
  crc32_update(crc, head + 4, 4);
  crc32_update(crc, data1, length1);
  crc32_update(crc, data2, length2);
  uint8_t tail[4];
  put_u32be(tail, crc);
  int32_t rc = stream_write_exact(*s.stream, 8, head);
  if (rc == 0 && length1 > 0) rc = stream_write_exact(*s.stream, length1, data1);
  if (rc == 0 && length2 > 0) rc = stream_write_exact(*s.stream, length2, data2);
  if (rc == 0) rc = stream_write_exact(*s.stream, 4, tail);
  return rc;
}

int32_t png_write_chunk(png_writer_state& s, uint32_t type, uint32_t length, const uint8_t* data) {
  return png_write_chunk(s, type, length, data, 0, nullptr);
}

// A palette of the picture's colours, entry 0 standing for every transparent
// pixel when transparency is asked for. False when more than 256 entries
// would be needed.
bool png_build_palette(png_writer_state& s) {
  s.index = std::make_unique<colour_index>();
  uint32_t n = 0;
  s.search_start = 0;
  bool any_transparent = false;
  for (uint32_t offset = 0; offset < s.total; offset += 4) {
    const uint8_t* pixel = &s.picture[offset];
    // Any alpha below 255 counts as transparent, so pixels of alpha 0 and alpha 200 both end up in
    // entry 0 and lose their own colour.
    if (s.transparency != 0 && pixel[3] < 255) {
      if (any_transparent) continue;
      if (n == 256) return false;
      // The first transparent pixel claims entry 0, so the colour there moves to the end. With A
      // and B at 0 and 1, A goes to entry 2, entry 0 takes the key colour and the count becomes 3.
      // The key colour stays out of the index, so an opaque pixel of the same RGB gets its own
      // entry.
      std::memcpy(&s.palette[n * 3], &s.palette[0], 3);
      if (n > 0) s.index->insert(rgb_of(&s.palette[n * 3]), uint16_t(n));
      ++n;
      std::memcpy(&s.palette[0], s.key_colour, 3);
      s.search_start = 1;
      any_transparent = true;
      continue;
    }
    uint32_t rgb = rgb_of(pixel);
    if (s.index->find(rgb) >= 0) continue;
    if (n == 256) return false;
    std::memcpy(&s.palette[n * 3], pixel, 3);
    s.index->insert(rgb, uint16_t(n));
    ++n;
  }
  s.palette_count = n;
  if (!any_transparent) s.transparency = 0;
  return true;
}

void raw_scanline(png_writer_state& s, uint32_t y, uint8_t* out) {
  const uint8_t* pixel = &s.picture[size_t(y) * s.width * 4];
  switch (s.colour_type) {
    case png_rgb:
      for (uint32_t x = 0; x < s.width; ++x, pixel += 4, out += 3) std::memcpy(out, pixel, 3);
      break;
    case png_rgba:
      std::memcpy(out, pixel, size_t(s.width) * 4);
      break;
    default:
      for (uint32_t x = 0; x < s.width; ++x, pixel += 4, ++out)
        *out = s.transparency > 0 && pixel[3] < 255 ? 0 : uint8_t(s.index->find(rgb_of(pixel)));
      break;
  }
}

// Predictions use unfiltered bytes, so raw and out must be separate buffers. Differences wrap
// modulo 256: for the average filter, raw 10 with left 200 and above 101 gives 10 - 150 = -140,
// stored as 116.
void apply_filter(uint8_t filter, const uint8_t* raw, const uint8_t* above, uint8_t* out, uint32_t n, uint32_t bpp) {
  switch (filter) {
    case png_filter_none:
      std::memcpy(out, raw, n);
      break;
    case png_filter_sub:
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - (i >= bpp ? raw[i - bpp] : 0));
      break;
    case png_filter_up:
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - above[i]);
      break;
    case png_filter_average:
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - ((i >= bpp ? raw[i - bpp] : 0) + above[i]) / 2);
      break;
    default:
      // With no pixel to the left, the Paeth predictor reduces to the byte above.
      for (uint32_t i = 0; i < bpp && i < n; ++i) out[i] = uint8_t(raw[i] - above[i]);
      for (uint32_t i = bpp; i < n; ++i)
        out[i] = uint8_t(raw[i] - png_paeth_predictor(raw[i - bpp], above[i], above[i - bpp]));
      break;
  }
}

// Bytes count as signed distances from 0, so 255 costs 1 and 128 costs 128.
uint32_t filter_score(const uint8_t* bytes, uint32_t n) {
  uint32_t score = 0;
  for (uint32_t i = 0; i < n; ++i) score += uint32_t(std::abs(int(int8_t(bytes[i]))));
  return score;
}

// Filters the raw row with the type of the lowest score (ties keep the lower
// type) into current_row, and makes the raw row the next row's line above.
void png_choose_filter(png_writer_state& s) {
  uint32_t n = s.row_length - 1;
  const uint8_t* raw = s.raw_row.data() + 1;
  const uint8_t* above = s.previous_row.data() + 1;
  // Higher than any reachable score, so filter 0 always passes its comparison and current_row is
  // sure to be filled from this row.
  uint32_t best_score = 2000000000u;
  uint8_t best = 0;
  for (uint8_t filter = 0; filter <= png_filter_paeth; ++filter) {
    apply_filter(filter, raw, above, s.trial_row.data() + 1, n, s.bytes_per_pixel);
    uint32_t score = filter_score(s.trial_row.data() + 1, n);
    if (score < best_score) {
      best_score = score;
      best = filter;
      std::swap(s.trial_row, s.current_row);
    }
  }
  s.current_row[0] = best;
  std::swap(s.raw_row, s.previous_row);
  s.row_consumed = 0;
}

// The compressor's input: scanlines built one by one as they are needed.
int32_t png_feed_scanlines(png_writer_state& s, int32_t maximum, uint8_t* buffer) {
  int32_t delivered = 0;
  while (delivered < maximum) {
    if (s.row_consumed == s.row_length) {
      if (s.next_row >= s.height) break;
      raw_scanline(s, s.next_row++, s.raw_row.data() + 1);
      png_choose_filter(s);
    }
    uint32_t n = std::min(uint32_t(maximum - delivered), s.row_length - s.row_consumed);
    std::memcpy(buffer + delivered, s.current_row.data() + s.row_consumed, n);
    s.row_consumed += n;
    delivered += int32_t(n);
  }
  adler32_update(s.adler, buffer, size_t(delivered));
  return delivered;
}

// Each piece of compressed data becomes one IDAT chunk; the first carries
// the zlib header before it.
int32_t png_write_idat(png_writer_state& s, int32_t count, const uint8_t* bytes) {
  uint32_t header_length = s.header_written ? 0 : 2;
  int32_t rc = png_write_chunk(s, png_idat, header_length, zlib_header, uint32_t(count), bytes);
  if (rc < 0) {
    // The compressor's result tells write_picture just that a write was refused, so the stream's
    // own error is kept here.
    s.write_failure = rc;
    return rc;
  }
  s.header_written = true;
  return count;
}

int32_t read_callback(void* context, int32_t maximum, uint8_t* buffer) {
  return png_feed_scanlines(*static_cast<png_writer_state*>(context), maximum, buffer);
}

int32_t write_callback(void* context, int32_t count, const uint8_t* bytes) {
  return png_write_idat(*static_cast<png_writer_state*>(context), count, bytes);
}

int32_t write_header_chunks(png_writer_state& s) {
  uint8_t ihdr[13];
  put_u32be(ihdr, s.width);
  put_u32be(ihdr + 4, s.height);
  ihdr[8] = 8;
  ihdr[9] = s.colour_type;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  int32_t rc = png_write_chunk(s, png_ihdr, 13, ihdr);
  if (rc < 0) return rc;
  if (s.colour_type == png_palette) {
    rc = png_write_chunk(s, png_plte, 3 * s.palette_count, s.palette);
    if (rc == 0 && s.transparency != 0) {
      // A single tRNS byte makes entry 0 fully transparent; entries beyond the end of tRNS are
      // opaque by PNG's rules. In bKGD the same zero is a palette index, pointing at the key
      // colour.
      const uint8_t zero = 0;
      rc = png_write_chunk(s, png_trns, 1, &zero);
      if (rc == 0) rc = png_write_chunk(s, png_bkgd, 1, &zero);
    }
  } else if (s.colour_type == png_rgba) {
    uint8_t background[6] = {0, s.key_colour[0], 0, s.key_colour[1], 0, s.key_colour[2]};
    rc = png_write_chunk(s, png_bkgd, 6, background);
  }
  return rc;
}

int32_t write_picture(png_writer_state& s) {
  if (s.colours > 0 && s.transparency <= 1 && png_build_palette(s))
    s.colour_type = png_palette;
  else
    s.colour_type = s.transparency > 0 ? png_rgba : png_rgb;
  int32_t rc = write_header_chunks(s);
  if (rc < 0) return rc;
  s.bytes_per_pixel = s.colour_type == png_rgb ? 3 : s.colour_type == png_rgba ? 4 : 1;
  s.row_length = s.bytes_per_pixel * s.width + 1;
  // The zeros in previous_row serve as the line above the first scanline.
  for (auto* row : {&s.previous_row, &s.current_row, &s.raw_row, &s.trial_row}) row->assign(s.row_length, 0);
  // Marks the current row as used up, so the first read builds row 0.
  s.row_consumed = s.row_length;
  s.adler = adler32_start;
  s.next_row = 0;
  rc = deflate_compress(&s, read_callback, write_callback);
  if (rc == compression_write_refused) return s.write_failure < 0 ? s.write_failure : png_write_failed;
  if (rc < 0) return png_compressor_failed;
  // The Adler-32 is complete only after the compressor has read every scanline, so it follows in
  // an IDAT of its own; decoders join the data of consecutive IDAT chunks.
  uint8_t checksum[4];
  put_u32be(checksum, s.adler);
  rc = png_write_chunk(s, png_idat, 4, checksum);
  if (rc == 0) rc = png_write_chunk(s, png_iend, 0, nullptr);
  if (rc == 0) s.status = 0;
  return rc;
}

}  // namespace

std::unique_ptr<image_codec_state> make_png_writer() { return std::make_unique<png_writer_state>(); }

int32_t png_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options& options) {
  auto& s = as_writer(state);
  if (width < 1 || width > png_max_side) return png_bad_width;
  if (height < 1 || height > png_max_side) return png_bad_height;
  if (options.colours == 1 || options.colours > 256) return png_bad_colours;
  s.stream = &stream;
  s.width = width;
  s.height = height;
  s.colours = options.colours;
  s.transparency = options.transparency;
  std::memcpy(s.key_colour, options.key_colour, 3);
  s.total = uint32_t(width) * 4 * height;
  s.status = -1;
  return stream_write_exact(stream, 8, png_signature);
}

int32_t png_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels) {
  auto& s = as_writer(state);
  if (count % 4 != 0) return png_rows_not_whole_pixels;
  if (s.picture.empty()) s.picture.reserve(s.total);
  // Testing count first keeps the sum from wrapping: total is at most 8191 * 8191 * 4 = 268369924,
  // and twice that fits in 32 bits.
  if (count > s.total || s.received + count > s.total) return png_too_many_pixels;
  s.picture.insert(s.picture.end(), pixels, pixels + count);
  s.received += count;
  // An empty call after completion must not write the picture a second time.
  if (s.received < s.total || count == 0) return 0;
  return write_picture(s);
}

int32_t png_close_writer(image_codec_state& state) {
  auto& s = as_writer(state);
  s.picture = {};
  s.previous_row = s.current_row = s.raw_row = s.trial_row = {};
  s.index.reset();
  return s.status == -1 ? png_incomplete : 0;
}

}  // namespace tavrin
