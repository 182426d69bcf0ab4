/*
 * Turns RGBA pixels into a bilevel TIFF strip while holding the colour changes of just two rows.
 * tiff_write_rows thresholds each pixel and notes where the colour flips; a full row passes
 * through end_line to code_line, whose codes fax_put_bits packs into a buffer flushed every 4096
 * bytes. tiff_close_writer lets finish_file add the directory once exactly width times height
 * pixels have arrived. Calls run open, write, close on one state.
 */
#include "images/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "images/fax_codes.h"
#include "images/tiff_format.h"

namespace tavrin {

namespace {

constexpr uint32_t fax_buffer_size = 4096;
constexpr uint32_t max_entries = 12;

struct tiff_writer_state : image_codec_state {
  tiff_writer_state() : image_codec_state(codec_tiff_encoder) {}

  output_stream* stream = nullptr;
  int16_t status = -1;
  uint32_t width = 0, height = 0;
  uint32_t processed = 0, total = 0;
  uint32_t x = 0;
  uint8_t colour = fax_white;
  // Each row starts out white, so even indexes hold changes to black and odd indexes changes back
  // to white. Both arrays need width + 3 elements: up to width real changes and three end marks.
  std::vector<uint32_t> current_changes, reference_changes;
  uint32_t change_count = 0;
  uint8_t bit_mask = 0x80;
  uint8_t buffer[fax_buffer_size] = {};
  uint32_t fill = 0;
  uint32_t x_resolution = 0, y_resolution = 0;
};

tiff_writer_state& as_tiff(image_codec_state& state) { return static_cast<tiff_writer_state&>(state); }

// Appends `code`, first bit first; 4096 complete bytes are written at once.
int32_t fax_put_bits(tiff_writer_state& s, fax_code code) {
  for (int bit = code.length - 1; bit >= 0; --bit) {
    if ((code.bits >> bit) & 1) s.buffer[s.fill] |= s.bit_mask;
    s.bit_mask >>= 1;
    if (s.bit_mask != 0) continue;
    s.bit_mask = 0x80;
    if (++s.fill == fax_buffer_size) {
      if (stream_write(*s.stream, fax_buffer_size, s.buffer) != int32_t(fax_buffer_size)) return tiff_write_failed;
      s.fill = 0;
    }
    // Bits are ORed in, so the next byte must first be cleared of what stood there before the last
    // flush.
    s.buffer[s.fill] = 0;
  }
  return 0;
}

int32_t put_text(tiff_writer_state& s, const char* text) {
  for (const char* c = text; *c; ++c) {
    int32_t rc = fax_put_bits(s, fax_code{uint16_t(*c == '1'), 1});
    if (rc < 0) return rc;
  }
  return 0;
}

// A run of 200 becomes the make-up code for 192 and the terminating code for 8. The terminating
// code goes out even when nothing is left: 64 is make-up 64, then terminating 0.
int32_t put_run(tiff_writer_state& s, fax_colour colour, uint32_t run) {
  int32_t rc = 0;
  while (run > fax_longest_makeup && rc == 0) {
    rc = fax_put_bits(s, fax_makeup_code(colour, fax_longest_makeup));
    run -= fax_longest_makeup;
  }
  if (rc == 0 && run >= 64) {
    rc = fax_put_bits(s, fax_makeup_code(colour, run / 64 * 64));
    run %= 64;
  }
  return rc < 0 ? rc : fax_put_bits(s, fax_terminating_code(colour, run));
}

int32_t put_horizontal(tiff_writer_state& s, int64_t a0, uint32_t ai) {
  const std::vector<uint32_t>& a = s.current_changes;
  int32_t rc = fax_put_bits(s, fax_horizontal_code);
  if (rc < 0) return rc;
  if (ai % 2 == 1) {
    rc = put_run(s, fax_black, uint32_t(a[ai] - a0));
    return rc < 0 ? rc : put_run(s, fax_white, a[ai + 1] - a[ai]);
  }
  // At the start of a row a0 is -1 but the run counts from pixel 0: changes at 5 and 9 give white
  // 5, black 4.
  rc = put_run(s, fax_white, uint32_t(a[ai] - std::max<int64_t>(a0, 0)));
  return rc < 0 ? rc : put_run(s, fax_black, a[ai + 1] - a[ai]);
}

// Codes the completed line against the reference line (T.6).
int32_t code_line(tiff_writer_state& s) {
  // Three marks at width stop the searches below. When this row is the reference, matching the
  // parity can move bi one past the first mark, and b2 is read one further still.
  for (int i = 0; i < 3; ++i) s.current_changes[s.change_count + i] = s.width;
  const std::vector<uint32_t>& a = s.current_changes;
  const std::vector<uint32_t>& b = s.reference_changes;
  int64_t a0 = -1;
  uint32_t ai = 0, bi = 0;
  while (a0 < int64_t(s.width)) {
    while (int64_t(a[ai]) <= a0) ++ai;
    const uint32_t a1 = a[ai];
    // Stepping back two finds changes that a vertical code left to the right of a0. With reference
    // changes at 11 and 12, coding a1 = 10 against 12 leaves a0 at 10, and 11 is the next b1. The
    // parity test then makes b1 a change to the same colour as a1.
    bi = bi >= 2 ? bi - 2 : 0;
    while (int64_t(b[bi]) <= a0) ++bi;
    if ((ai ^ bi) & 1) ++bi;
    const uint32_t b1 = b[bi], b2 = b[bi + 1];
    int32_t rc = 0;
    // The current colour runs on beyond b2, so a0 moves there while ai stays: its change is still
    // uncoded.
    if (b2 < a1) {
      rc = fax_put_bits(s, fax_pass_code);
      a0 = b2;
    } else if (int64_t(a1) - b1 >= -3 && int64_t(a1) - b1 <= 3) {
      // a1 = 10 against b1 = 12 picks index 1. A white row below a white row takes just one code,
      // index 3.
      rc = fax_put_bits(s, fax_vertical_codes[int64_t(a1) - b1 + 3]);
      a0 = a1;
    } else {
      rc = put_horizontal(s, a0, ai);
      a0 = a[ai + 1];
      ai += 2;
    }
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t end_line(tiff_writer_state& s) {
  int32_t rc = code_line(s);
  s.x = 0;
  s.colour = fax_white;
  s.change_count = 0;
  // The coded row takes its end marks along as the new reference; the other array is overwritten
  // from index 0.
  std::swap(s.current_changes, s.reference_changes);
  return rc;
}

// A short fills the first two bytes of the four-byte value field. A rational does not fit there,
// so its value is the file offset of its eight bytes.
void put_entry(uint8_t* at, uint16_t tag, uint16_t type, uint32_t value) {
  put_u16le(at, tag);
  put_u16le(at + 2, type);
  put_u32le(at + 4, 1);
  if (type == tiff_short) {
    put_u16le(at + 8, uint16_t(value));
    put_u16le(at + 10, 0);
  } else {
    put_u32le(at + 8, value);
  }
}

int64_t position_of(output_stream& stream) { return stream_seek_output(stream, 0, 1); }

// The end of the data, the resolutions, the directory and the header's
// directory offset.
int32_t finish_file(tiff_writer_state& s) {
  int32_t rc = put_text(s, fax_eofb_text);
  if (rc < 0) return rc;
  if (s.bit_mask != 0x80) ++s.fill;
  if (s.fill > 0 && stream_write(*s.stream, s.fill, s.buffer) != int32_t(s.fill)) return tiff_write_failed;
  s.fill = 0;
  const int64_t data_end = position_of(*s.stream);
  if (data_end < 0) return tiff_seek_failed;
  int64_t rational_at[2] = {0, 0};
  const uint32_t resolutions[2] = {s.x_resolution, s.y_resolution};
  for (int i = 0; i < 2; ++i) {
    if (resolutions[i] == 0) continue;
    rational_at[i] = position_of(*s.stream);
    if (rational_at[i] < 0) return tiff_seek_failed;
    uint8_t rational[8];
    put_u32le(rational, resolutions[i]);
    put_u32le(rational + 4, 1);
    if (stream_write(*s.stream, 8, rational) != 8) return tiff_write_failed;
  }
  const int64_t directory_at = position_of(*s.stream);
  if (directory_at < 0) return tiff_seek_failed;
  struct entry {
    uint16_t tag, type;
    uint32_t value;
  } entries[max_entries + 1];
  uint32_t count = 0;
  // TIFF requires ascending tag order, so a new entry belongs at its place in the sequence, not at
  // the end.
  entries[count++] = {tiff_image_width, tiff_short, s.width};
  entries[count++] = {tiff_image_length, tiff_short, s.height};
  entries[count++] = {tiff_compression, tiff_short, tiff_ccitt_t6};
  entries[count++] = {tiff_photometric, tiff_short, 0};
  entries[count++] = {tiff_fill_order, tiff_short, 1};
  entries[count++] = {tiff_strip_offsets, tiff_long, tiff_header_size};
  entries[count++] = {tiff_rows_per_strip, tiff_short, s.height};
  entries[count++] = {tiff_strip_byte_counts, tiff_long, uint32_t(data_end - tiff_header_size)};
  if (rational_at[0] > 0) entries[count++] = {tiff_x_resolution, tiff_rational, uint32_t(rational_at[0])};
  if (rational_at[1] > 0) entries[count++] = {tiff_y_resolution, tiff_rational, uint32_t(rational_at[1])};
  if (count > max_entries) return tiff_too_many_entries;
  std::vector<uint8_t> directory(2 + count * tiff_entry_size + 4, 0);
  put_u16le(directory.data(), uint16_t(count));
  for (uint32_t i = 0; i < count; ++i)
    put_entry(directory.data() + 2 + i * tiff_entry_size, entries[i].tag, entries[i].type, entries[i].value);
  if (stream_write(*s.stream, uint32_t(directory.size()), directory.data()) != int32_t(directory.size()))
    return tiff_write_failed;
  if (stream_seek_output(*s.stream, tiff_directory_offset_at, 0) != tiff_directory_offset_at) return tiff_seek_failed;
  return stream_write_u32_le(uint32_t(directory_at), *s.stream) == 0 ? 0 : int32_t(tiff_write_failed);
}

}  // namespace

std::unique_ptr<image_codec_state> make_tiff_writer() { return std::make_unique<tiff_writer_state>(); }

// The stream must stand at its start, because the strip offset is recorded as the header size.
// Counters such as processed and fill are not reset, so each picture needs a new state.
int32_t tiff_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                         const image_save_options& options) {
  auto& s = as_tiff(state);
  if (width == 0) return tiff_bad_width;
  if (height == 0) return tiff_bad_height;
  s.stream = &stream;
  s.width = width;
  s.height = height;
  s.total = uint32_t(width) * height;
  s.current_changes.assign(size_t(width) + 3, 0);
  // The imaginary row above the first is all white, so its changes lie at width.
  s.reference_changes.assign(size_t(width) + 3, width);
  s.bit_mask = 0x80;
  s.status = -1;
  s.x_resolution = options.x_resolution;
  s.y_resolution = options.y_resolution;
  uint8_t header[tiff_header_size] = {'I', 'I', 0, 0, 0, 0, 0, 0};
  put_u16le(header + 2, tiff_magic);
  if (stream_write(stream, tiff_header_size, header) != int32_t(tiff_header_size)) return tiff_write_failed;
  return 0;
}

// count is in bytes and may end inside a row; x and colour carry the partial row into the next
// call. Both refusals happen before a pixel is consumed. Grey 127 weighs 889 and turns black, grey
// 128 weighs 896 and turns white; alpha is ignored.
int32_t tiff_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels) {
  auto& s = as_tiff(state);
  if (count % 4 != 0) return image_not_whole_pixels;
  const uint32_t n = count / 4;
  if (n > s.total - s.processed) return tiff_too_many_pixels_given;
  for (uint32_t i = 0; i < n; ++i, pixels += 4) {
    uint32_t weighted = 2u * pixels[0] + 4u * pixels[1] + pixels[2];
    uint8_t colour = weighted <= tiff_black_threshold ? fax_black : fax_white;
    if (colour != s.colour) {
      s.current_changes[s.change_count++] = s.x;
      s.colour = colour;
    }
    ++s.processed;
    if (++s.x < s.width) continue;
    int32_t rc = end_line(s);
    if (rc < 0) return rc;
  }
  return 0;
}

// Closing again after a success returns 0 and writes nothing, since status is then no longer -1.
int32_t tiff_close_writer(image_codec_state& state) {
  auto& s = as_tiff(state);
  if (s.status == -1 && s.stream != nullptr && s.processed == s.total && finish_file(s) == 0) s.status = 0;
  s.current_changes = {};
  s.reference_changes = {};
  return s.status == -1 ? int32_t(tiff_incomplete) : 0;
}

}  // namespace tavrin
