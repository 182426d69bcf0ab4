/*
 * Decodes bilevel, fax-coded TIFF pictures into RGBA rows. Opening reads the header and directory
 * into tiff_reader_state, checks that the fields describe something the decoder handles, and only
 * then sizes the buffers. Each read then pulls rows through decode_row, which starts a new strip
 * when the last one is used up, turns codes into a list of columns where the colour changes, and
 * paints the runs between them. Bits come from a 64-bit window that is refilled from the strip
 * buffer. Two-dimensional rows also depend on the previous row's change list, so rows have to be
 * decoded in order.
 */
#include "images/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "images/fax_codes.h"
#include "images/rgba_image.h"
#include "images/row_handout.h"
#include "images/tiff_format.h"

namespace tavrin {

namespace {

// Strip lists must have fewer entries than this; it bounds the arrays allocated from a count that
// the file supplies.
constexpr uint32_t max_strips = 16384;
// Bytes read at a time when the file has no strip byte counts and the strip's end is unknown.
constexpr uint32_t piece_without_counts = 8192;
constexpr uint32_t min_buffer = 16, max_buffer = 32768;
constexpr uint16_t tiff_planar_configuration = 284, tiff_predictor = 317, tiff_colour_map = 320;
constexpr uint32_t max_colour_map = 16384;

// --- Run-length code tables -------------------------------------------

// Every run code is at most 13 bits long: the table, indexed by the next 13
// bits, holds the run of the code they start with and its length (run << 4 |
// length), or 0 where no code starts them.
constexpr uint32_t run_code_bits = 13;

struct run_table {
  std::vector<uint32_t> entries = std::vector<uint32_t>(size_t(1) << run_code_bits, 0);
  void insert(fax_code code, uint32_t run) {
    // The bits after the code can be anything, so the entry is repeated for every value of them:
    // an 8-bit code leaves 5 spare bits and fills 32 entries. Lengths up to 13 fit the low four
    // bits, and since a length is not 0, even a run of 0 gives a non-zero entry.
    const uint32_t spare = run_code_bits - code.length;
    const uint32_t first = uint32_t(code.bits) << spare;
    for (uint32_t i = 0; i < (1u << spare); ++i) entries[first + i] = run << 4 | code.length;
  }
};

run_table table_for(fax_colour colour) {
  run_table made;
  // Terminating codes cover runs 0 to 63, make-up codes the multiples of 64. decode_run relies on
  // this split to tell whether a run goes on.
  for (uint32_t r = 0; r < 64; ++r) made.insert(fax_terminating_code(colour, r), r);
  for (uint32_t r = 64; r <= fax_longest_makeup; r += 64) made.insert(fax_makeup_code(colour, r), r);
  return made;
}

// Built once, by the first caller (function-local statics are thread-safe).
const run_table& table_of(fax_colour colour) {
  static const run_table white = table_for(fax_white), black = table_for(fax_black);
  return colour == fax_white ? white : black;
}

enum class fax_mode : uint8_t { invalid, pass, horizontal, vertical };

struct mode_entry {
  fax_mode mode = fax_mode::invalid;
  uint8_t length = 0;
  int8_t offset = 0;  // a1 - b1 of vertical mode
};

// The two-dimensional mode codes (at most 7 bits), indexed by the next 7 bits.
constexpr uint32_t mode_code_bits = 7;

std::vector<mode_entry> mode_table_made() {
  std::vector<mode_entry> table(size_t(1) << mode_code_bits);
  auto insert = [&table](fax_code code, fax_mode mode, int32_t offset) {
    const uint32_t spare = mode_code_bits - code.length;
    // As in run_table, each code is repeated for all values of the bits after it. The one-bit code
    // for offset 0 thus fills 64 of the 128 entries; entries that no code reaches stay invalid.
    for (uint32_t i = 0; i < (1u << spare); ++i)
      table[(uint32_t(code.bits) << spare) + i] = mode_entry{mode, code.length, int8_t(offset)};
  };
  insert(fax_pass_code, fax_mode::pass, 0);
  insert(fax_horizontal_code, fax_mode::horizontal, 0);
  // fax_vertical_codes is ordered by offset, with index 0 holding -3 and index 3 holding 0.
  for (int32_t offset = -3; offset <= 3; ++offset)
    insert(fax_vertical_codes[offset + 3], fax_mode::vertical, offset);
  return table;
}

const std::vector<mode_entry>& mode_table() {
  static const std::vector<mode_entry> table = mode_table_made();
  return table;
}

// --- State --------------------------------------------------------------

struct tiff_reader_state : image_codec_state {
  tiff_reader_state() : image_codec_state(codec_tiff_decoder) {}

  image_handle* record = nullptr;
  bool big_endian = false;
  int64_t stream_size = -1;
  uint32_t width = 0, height = 0;
  // The starting values here and below apply when the directory lacks the tag.
  uint16_t samples_per_pixel = 1;
  uint16_t bits_per_sample[3] = {1, 1, 1};
  uint16_t compression = 1;
  uint32_t t4_options = 0, t6_options = 0;
  uint16_t predictor = 1, fill_order = 1, photometric = 1, planar = 1;
  // Without the tag a single strip holds the whole picture, since start_strip takes the smaller of
  // this and the rows that remain.
  uint32_t rows_per_strip = UINT32_MAX;
  std::vector<uint32_t> strip_offsets, strip_byte_counts;
  bool have_colour_map = false;
  uint32_t x_resolution = 0, y_resolution = 0;

  // Strip input and the bit reader.
  uint32_t strip_index = 0;
  // Both start at 0 and so are equal, which makes the first decode_row open strip 0.
  uint32_t strip_rows = 0, strip_row = 0;
  int64_t strip_next = 0;  // stream offset of the strip's next unread byte
  int64_t strip_left = 0;  // bytes of the strip not yet read; -1 without byte counts
  std::vector<uint8_t> buffer;
  uint32_t buffer_size = 0, buffer_len = 0, buffer_pos = 0;
  uint64_t bits = 0;       // unread bits, the next one highest
  uint32_t bit_count = 0;  // of them
  bool data_ended = false;

  // Rows.
  uint32_t rows_done = 0;
  std::vector<uint32_t> reference, coding;  // changing elements, then width three times
  uint32_t coding_count = 0;
  row_handout out;
};

// The cast is unchecked, so the state must be one that make_tiff_reader made.
tiff_reader_state& as_tiff(image_codec_state& state) { return static_cast<tiff_reader_state&>(state); }
const tiff_reader_state& as_tiff(const image_codec_state& state) {
  return static_cast<const tiff_reader_state&>(state);
}

// --- Header, directory and tags ----------------------------------------

uint16_t u16_of(const tiff_reader_state& s, const uint8_t* p) {
  return s.big_endian ? uint16_t(p[0] << 8 | p[1]) : get_u16le(p);
}
uint32_t u32_of(const tiff_reader_state& s, const uint8_t* p) { return s.big_endian ? get_u32be(p) : get_u32le(p); }

// An offset must point past the header and, with `bytes`, end inside the stream.
bool offset_allowed(const tiff_reader_state& s, uint64_t offset, uint64_t bytes) {
  // The arithmetic is 64-bit so that an offset near 2^32 plus a length cannot wrap round to a
  // small number. A negative stream size means the length is unknown, and then only the lower
  // bound is tested.
  return offset >= tiff_header_size && (s.stream_size < 0 || offset + bytes <= uint64_t(s.stream_size));
}

// Seeks before each read, so callers may fetch values in any order; a short read is reported as
// false.
bool read_at(tiff_reader_state& s, uint64_t offset, uint32_t count, void* out) {
  return offset_allowed(s, offset, count) && stream_seek(s.record->input, int64_t(offset), 0) == int64_t(offset) &&
         stream_read(s.record->input, count, out) == int32_t(count);
}

// Bytes per value of the TIFF field types 1 to 12, and 0 for other numbers.
uint32_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct tiff_entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  // Points into the directory bytes held by read_directory, so it is valid only while that
  // function runs.
  const uint8_t* value = nullptr;  // the 4-byte value field
};

// The product is taken in 64 bits: in 32 bits a count of 0x40000001 LONG values would wrap to 4
// bytes and pass as inline.
bool inline_values(const tiff_entry& e) { return uint64_t(e.count) * type_size(e.type) <= 4; }

// The i-th SHORT or LONG value of an entry (inline or at its offset).
int32_t value_of(tiff_reader_state& s, const tiff_entry& e, uint32_t i, uint32_t& out) {
  uint32_t size = type_size(e.type);
  if (inline_values(e)) {
    // Two SHORT values fit inline, at bytes 0 and 2 of the field, but only one LONG, so `i`
    // matters just for the former. Three SHORT values take 6 bytes and are read through the offset
    // below.
    out = size == 2 ? u16_of(s, e.value + 2 * i) : u32_of(s, e.value);
    return 0;
  }
  uint8_t raw[4];
  if (!read_at(s, uint64_t(u32_of(s, e.value)) + uint64_t(i) * size, size, raw)) return image_short_read;
  out = size == 2 ? u16_of(s, raw) : u32_of(s, raw);
  return 0;
}

bool short_or_long(const tiff_entry& e) { return e.type == tiff_short || e.type == tiff_long; }

int32_t read_rational(tiff_reader_state& s, const tiff_entry& e, uint32_t& out) {
  // A resolution of another type or count is ignored rather than refused, and the value stays 0.
  if (e.type != tiff_rational || e.count != 1) return 0;
  uint8_t raw[8];
  if (!read_at(s, u32_of(s, e.value), 8, raw)) return image_short_read;
  uint32_t numerator = u32_of(s, raw), denominator = u32_of(s, raw + 4);
  // Whole-number division drops the fraction: 3000000 / 10000 gives 300. A denominator of 0 is
  // treated like 1, which avoids dividing by zero.
  out = denominator > 1 ? numerator / denominator : numerator;
  return 0;
}

int32_t read_strip_list(tiff_reader_state& s, const tiff_entry& e, std::vector<uint32_t>& out) {
  out.assign(e.count, 0);
  for (uint32_t i = 0; i < e.count; ++i) {
    int32_t rc = value_of(s, e, i, out[i]);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t read_strip_offsets(tiff_reader_state& s, const tiff_entry& e) {
  if (!short_or_long(e)) return tiff_bad_strip_offsets_type;
  if (!s.strip_offsets.empty()) return tiff_second_strip_offsets;
  // Has to come before read_strip_list, which allocates as many entries as the count says.
  if (e.count >= max_strips) return tiff_too_many_strips;
  return read_strip_list(s, e, s.strip_offsets);
}

int32_t read_byte_counts(tiff_reader_state& s, const tiff_entry& e) {
  if (!short_or_long(e)) return tiff_bad_byte_counts_type;
  if (!s.strip_byte_counts.empty()) return tiff_second_byte_counts;
  // The offsets tag must already have been read, as it has in a directory sorted by tag number.
  // The comparison also bounds this list by the strip limit.
  if (e.count != s.strip_offsets.size()) return tiff_bad_byte_counts_count;
  return read_strip_list(s, e, s.strip_byte_counts);
}

int32_t read_short(tiff_reader_state& s, const tiff_entry& e, int32_t wrong_type, uint16_t& out) {
  if (e.type != tiff_short) return wrong_type;
  uint32_t v = 0;
  int32_t rc = value_of(s, e, 0, v);
  out = uint16_t(v);
  return rc;
}

int32_t read_long(tiff_reader_state& s, const tiff_entry& e, int32_t wrong_type, uint32_t& out) {
  if (e.type != tiff_long) return wrong_type;
  return value_of(s, e, 0, out);
}

int32_t read_bits_per_sample(tiff_reader_state& s, const tiff_entry& e) {
  if (e.type != tiff_short) return tiff_bad_bits_type;
  // bits_per_sample has three places, so this test also keeps the loop below inside the array.
  if (e.count != 1 && e.count != 3) return tiff_bad_bits_count;
  for (uint32_t i = 0; i < e.count; ++i) {
    uint32_t v = 0;
    int32_t rc = value_of(s, e, i, v);
    if (rc < 0) return rc;
    s.bits_per_sample[i] = uint16_t(v);
  }
  return 0;
}

int32_t read_colour_map(tiff_reader_state& s, const tiff_entry& e) {
  if (e.type != tiff_short) return tiff_bad_colour_map_type;
  if (s.have_colour_map) return tiff_second_colour_map;
  if (e.count < 3 || e.count % 3 != 0) return tiff_bad_colour_map_count;
  if (e.count >= max_colour_map) return tiff_colour_map_too_long;
  // Kept for nothing: bilevel pictures have no use for it; its place is checked.
  if (!offset_allowed(s, u32_of(s, e.value), uint64_t(e.count) * 2)) return image_short_read;
  // Serves only to refuse a second colour map.
  s.have_colour_map = true;
  return 0;
}

int32_t read_tag(tiff_reader_state& s, const tiff_entry& e) {
  switch (e.tag) {
    case tiff_image_width:
      // A size of the wrong type is skipped here; width or height then stays 0 and check_fields
      // reports the field as missing.
      if (!short_or_long(e)) return 0;
      return value_of(s, e, 0, s.width);
    case tiff_image_length:
      if (!short_or_long(e)) return 0;
      return value_of(s, e, 0, s.height);
    case tiff_bits_per_sample: return read_bits_per_sample(s, e);
    case tiff_compression: return read_short(s, e, tiff_bad_compression_type, s.compression);
    case tiff_photometric: return read_short(s, e, tiff_bad_photometric_type, s.photometric);
    case tiff_fill_order: return read_short(s, e, tiff_bad_fill_order_type, s.fill_order);
    case tiff_strip_offsets: return read_strip_offsets(s, e);
    case tiff_samples_per_pixel: {
      int32_t rc = read_short(s, e, tiff_bad_samples_type, s.samples_per_pixel);
      // Three samples pass at this point but are turned down by check_fields, which accepts
      // bilevel pictures only.
      return rc < 0 ? rc : (s.samples_per_pixel == 1 || s.samples_per_pixel == 3) ? 0 : int32_t(tiff_bad_samples_value);
    }
    case tiff_rows_per_strip:
      if (!short_or_long(e)) return tiff_bad_rows_per_strip_type;
      return value_of(s, e, 0, s.rows_per_strip);
    case tiff_strip_byte_counts: return read_byte_counts(s, e);
    case tiff_x_resolution: return read_rational(s, e, s.x_resolution);
    case tiff_y_resolution: return read_rational(s, e, s.y_resolution);
    case tiff_planar_configuration: return read_short(s, e, tiff_bad_planar_type, s.planar);
    case tiff_t4_options: return read_long(s, e, tiff_bad_t4_options_type, s.t4_options);
    case tiff_t6_options: return read_long(s, e, tiff_bad_t6_options_type, s.t6_options);
    case tiff_predictor: return read_short(s, e, tiff_bad_predictor_type, s.predictor);
    case tiff_colour_map: return read_colour_map(s, e);
    default: return 0;
  }
}

int32_t read_directory(tiff_reader_state& s) {
  uint8_t header[tiff_header_size];
  if (stream_read(s.record->input, tiff_header_size, header) != int32_t(tiff_header_size)) return image_short_read;
  if (header[0] == 'I' && header[1] == 'I') s.big_endian = false;
  else if (header[0] == 'M' && header[1] == 'M') s.big_endian = true;
  else return image_unknown_format;
  if (u16_of(s, header + 2) != tiff_magic) return image_unknown_format;
  // Seeks to the end to learn the length that offset_allowed checks against; later reads seek for
  // themselves, so the position left behind does not matter.
  s.stream_size = stream_seek(s.record->input, 0, 2);
  uint32_t directory = u32_of(s, header + tiff_directory_offset_at);
  uint8_t count_bytes[2];
  if (!read_at(s, directory, 2, count_bytes)) return image_short_read;
  uint32_t count = u16_of(s, count_bytes);
  // Checked before the allocation below, whose size comes from this count.
  if (count > tiff_max_entries) return image_unknown_format;
  std::vector<uint8_t> entries(size_t(count) * tiff_entry_size);
  if (count > 0 && !read_at(s, uint64_t(directory) + 2, uint32_t(entries.size()), entries.data()))
    return image_short_read;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* raw = entries.data() + size_t(i) * tiff_entry_size;
    tiff_entry e{u16_of(s, raw), u16_of(s, raw + 2), u32_of(s, raw + 4), raw + 8};
    // Entries of unknown types are passed over, so type_size is not 0 for the entries that reach
    // read_tag.
    if (e.type < 1 || e.type > 12) continue;
    int32_t rc = read_tag(s, e);
    if (rc < 0) return rc;
  }
  return 0;
}

// Runs once after the whole directory is read, because the tests combine fields from several tags.
// The row decoders rely on the limits set here and do not repeat them.
int32_t check_fields(tiff_reader_state& s) {
  if (s.width == 0 || s.height == 0 || s.strip_offsets.empty()) return tiff_missing_fields;
  if (s.samples_per_pixel != 1 || s.bits_per_sample[0] != 1) return tiff_not_bilevel;
  if (s.planar != 1) return tiff_not_chunky;
  if (s.compression < tiff_ccitt_rle || s.compression > tiff_ccitt_t6) return tiff_unsupported_compression;
  // T.4 option 4 announces fill bits before end-of-line codes, which skip_end_of_lines passes over
  // anyway. Bit 0 would announce two-dimensional rows, which the T.4 path does not decode.
  if ((s.compression == tiff_ccitt_t4 && s.t4_options != 0 && s.t4_options != 4) ||
      (s.compression == tiff_ccitt_t6 && s.t6_options != 0))
    return tiff_unsupported_options;
  if (s.fill_order != 1 && s.fill_order != 2) return tiff_bad_fill_order;
  if (s.compression == tiff_ccitt_t6 && s.width + 3 >= 32767) return tiff_t6_too_wide;
  if (s.width > tiff_max_width || uint64_t(s.width) * 4 * s.height >= image_pixel_bytes_limit) return image_bad_size;
  for (size_t i = 0; i < s.strip_offsets.size(); ++i) {
    // Without byte counts the strip's length is unknown, so just its first byte has to lie inside
    // the stream.
    uint64_t bytes = s.strip_byte_counts.empty() ? 1 : s.strip_byte_counts[i];
    if (!offset_allowed(s, s.strip_offsets[i], bytes)) return image_short_read;
  }
  return 0;
}

void prepare(tiff_reader_state& s) {
  uint32_t largest = 0;
  for (uint32_t count : s.strip_byte_counts) largest = std::max(largest, count);
  // The buffer fits the longest strip within 16 to 32768 bytes; longer strips are read in several
  // pieces.
  s.buffer_size = s.strip_byte_counts.empty() ? piece_without_counts : std::clamp(largest, min_buffer, max_buffer);
  s.buffer.assign(s.buffer_size, 0);
  // The three extra places hold the closing width entries, which let find_b1 and the read of b2
  // run past the last real change.
  s.reference.assign(size_t(s.width) + 3, s.width);
  s.coding.assign(size_t(s.width) + 3, s.width);
  s.out.row.assign(size_t(s.width) * 4, 0);
}

// --- Bits ---------------------------------------------------------------

uint8_t reversed(uint8_t b) {
  // Swaps the two nibbles, then the bit pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and
  // finally 0x80.
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Reads the strip's next piece into the buffer; false when none is left.
bool refill_buffer(tiff_reader_state& s) {
  if (s.strip_left == 0) return false;
  uint32_t want = s.strip_left < 0 ? s.buffer_size : uint32_t(std::min<int64_t>(s.strip_left, s.buffer_size));
  if (stream_seek(s.record->input, s.strip_next, 0) != s.strip_next) return false;
  int32_t got = stream_read(s.record->input, want, s.buffer.data());
  if (got <= 0) return false;
  s.strip_next += got;
  // Stays at -1 without byte counts; the strip then goes on until its codes are used up or the
  // stream ends.
  if (s.strip_left > 0) s.strip_left -= got;
  s.buffer_len = uint32_t(got);
  s.buffer_pos = 0;
  return true;
}

// Keeps at least `wanted` (up to 32) bits ready unless the strip ends first.
// Fills up to 57 or more bits at once so that most calls find them ready.
void fill_bits(tiff_reader_state& s, uint32_t wanted) {
  if (s.bit_count >= wanted) return;
  // A byte is added only while 8 places are free, so the loop stops at 57 to 64 bits and the shift
  // below cannot go negative.
  while (s.bit_count <= 56 && !s.data_ended) {
    if (s.buffer_pos == s.buffer_len && !refill_buffer(s)) {
      s.data_ended = true;
      break;
    }
    uint8_t byte = s.buffer[s.buffer_pos++];
    if (s.fill_order == 2) byte = reversed(byte);
    // Places the byte directly below the unread bits: with 5 bits held it is shifted by 51 and
    // fills bits 58 to 51.
    s.bits |= uint64_t(byte) << (56 - s.bit_count);
    s.bit_count += 8;
  }
}

// The next n bits (n <= 32) without taking them; missing bits read as 0.
uint32_t peek_bits(tiff_reader_state& s, uint32_t n) {
  fill_bits(s, n);
  // n must be at least 1, since shifting a 64-bit value by 64 is undefined.
  return uint32_t(s.bits >> (64 - n));
}

bool skip_bits(tiff_reader_state& s, uint32_t n) {
  fill_bits(s, n);
  // Peeking hides the end of the data behind zeros; this is where running out is noticed, and
  // nothing is taken then.
  if (s.bit_count < n) return false;
  s.bits <<= n;
  s.bit_count -= n;
  return true;
}

void align_to_byte(tiff_reader_state& s) {
  // Bytes enter the window whole, so the remainder is the unread part of the current byte: of 21
  // bits, 5 are dropped and 16 stay.
  uint32_t extra = s.bit_count % 8;
  s.bits <<= extra;
  s.bit_count -= extra;
}

// End-of-line codes of T.4 (eleven or more zero bits, then a one), with any
// fill bits before them, are skipped.
int32_t skip_end_of_lines(tiff_reader_state& s) {
  // Past the end of the data peek_bits also yields zeros, but skip_bits then fails, so the loops
  // end with image_short_read instead of spinning.
  while (peek_bits(s, 11) == 0) {
    while (peek_bits(s, 1) == 0)
      if (!skip_bits(s, 1)) return image_short_read;
    if (!skip_bits(s, 1)) return image_short_read;  // the one that ends the code
  }
  return 0;
}

// One run of a colour: make-up codes, then its terminating code.
int32_t decode_run(tiff_reader_state& s, fax_colour colour, uint32_t& run) {
  const run_table& table = table_of(colour);
  run = 0;
  for (;;) {
    if (s.compression == tiff_ccitt_t4) {
      int32_t rc = skip_end_of_lines(s);
      if (rc < 0) return rc;
    }
    // A code cut off by the end of the data may still match thanks to the zero filling; the skip
    // below then refuses it.
    const uint32_t entry = table.entries[peek_bits(s, run_code_bits)];
    if (entry == 0) return tiff_bad_code;
    if (!skip_bits(s, entry & 15)) return image_short_read;
    const uint32_t length = entry >> 4;
    run += length;
    // Tested after each code, so repeated make-up codes cannot overflow the sum, and callers may
    // add the run to a column.
    if (run > s.width) return tiff_bad_code;
    // A run of 100 arrives as make-up 64, which continues the loop, and then terminating 36, which
    // ends it.
    if (length < 64) return 0;
  }
}

// --- Rows ---------------------------------------------------------------

int32_t add_change(tiff_reader_state& s, uint32_t column) {
  // Leaves room for the three closing entries that decode_row adds. It also ends rows made of
  // endless zero-length runs, which add changes without moving the column.
  if (s.coding_count >= s.width) return tiff_bad_code;
  s.coding[s.coding_count++] = column;
  return 0;
}

int32_t decode_one_dimensional_row(tiff_reader_state& s) {
  uint32_t column = 0;
  fax_colour colour = fax_white;
  // A row starts with a white run, so one that begins black codes a white run of 0 and records a
  // change at column 0.
  while (column < s.width) {
    uint32_t run = 0;
    int32_t rc = decode_run(s, colour, run);
    if (rc < 0) return rc;
    if (column + run > s.width) return tiff_bad_code;
    column += run;
    // The row's end is not recorded as a change; the closing entries stand for it.
    if (column < s.width && (rc = add_change(s, column)) < 0) return rc;
    colour = colour == fax_white ? fax_black : fax_white;
  }
  return 0;
}

fax_mode next_mode(tiff_reader_state& s, int32_t& offset) {
  const mode_entry& entry = mode_table()[peek_bits(s, mode_code_bits)];
  // No code, or too few bits left for it, gives invalid, which the row decoder turns into an
  // error.
  if (entry.mode == fax_mode::invalid || !skip_bits(s, entry.length)) return fax_mode::invalid;
  offset = entry.offset;
  return entry.mode;
}

// b1: the first changing element of the reference line right of a0 whose
// colour is opposite to the current colour (changes alternate, the line
// starting white, so its parity tells its colour); b2 the one after it.
// The coding lines never decrease (the sentinels are the width), so the
// first element of b1's parity past a0 is found in steps of two.
void find_b1(const tiff_reader_state& s, int64_t a0, fax_colour colour, uint32_t& index) {
  // Steps back before searching, because a vertical mode with a negative offset can put a0 left of
  // the last b1, and an earlier change may then qualify again.
  index = index >= 2 ? index - 2 : 0;
  // Even entries turn the reference line black and odd ones turn it white, so this depends on
  // fax_white being 0 and fax_black 1.
  if ((index & 1) != colour) ++index;
  while (int64_t(s.reference[index]) <= a0 && index < s.width) index += 2;
}

int32_t decode_two_dimensional_row(tiff_reader_state& s) {
  // Starts before the first pixel so that a change at column 0 still counts as right of a0, while
  // runs are measured from column 0. That is why a0 and column are kept apart.
  int64_t a0 = -1;
  uint32_t column = 0, bi = 0;
  fax_colour colour = fax_white;
  while (column < s.width) {
    int32_t offset = 0;
    fax_mode mode = next_mode(s, offset);
    if (mode == fax_mode::invalid) return tiff_bad_code;
    find_b1(s, a0, colour, bi);
    const uint32_t b1 = s.reference[bi], b2 = s.reference[bi + 1];
    int32_t rc = 0;
    if (mode == fax_mode::pass) {
      if (int64_t(b2) < a0 || b2 > s.width) return tiff_bad_code;
      // Pass mode moves on to b2 without a change and keeps the colour, so the current run simply
      // grows.
      column = b2;
      a0 = b2;
    } else if (mode == fax_mode::vertical) {
      // With b1 at 10 and offset -2 the colour changes at column 8. The test below refuses a
      // change left of the current column, which keeps the list from decreasing.
      int64_t a1 = int64_t(b1) + offset;
      if (a1 < int64_t(column) || a1 < a0 || a1 > int64_t(s.width)) return tiff_bad_code;
      if (a1 < int64_t(s.width) && (rc = add_change(s, uint32_t(a1))) < 0) return rc;
      column = uint32_t(a1);
      a0 = a1;
      colour = colour == fax_white ? fax_black : fax_white;
    } else {
      uint32_t first = 0, second = 0;
      if ((rc = decode_run(s, colour, first)) < 0) return rc;
      if ((rc = decode_run(s, colour == fax_white ? fax_black : fax_white, second)) < 0) return rc;
      // Two runs are taken at once, so the colour is the same afterwards: from column 4, runs of 6
      // and 3 record changes at 10 and 13.
      uint64_t a1 = uint64_t(column) + first, a2 = a1 + second;
      if (a2 > s.width) return tiff_bad_code;
      if (a1 < s.width && (rc = add_change(s, uint32_t(a1))) < 0) return rc;
      if (a2 < s.width && (rc = add_change(s, uint32_t(a2))) < 0) return rc;
      column = uint32_t(a2);
      a0 = int64_t(a2);
    }
  }
  return 0;
}

int32_t start_strip(tiff_reader_state& s) {
  if (s.strip_index >= s.strip_offsets.size()) return image_past_end;
  s.strip_next = s.strip_offsets[s.strip_index];
  s.strip_left = s.strip_byte_counts.empty() ? -1 : int64_t(s.strip_byte_counts[s.strip_index]);
  s.buffer_len = s.buffer_pos = 0;
  s.bits = 0;
  s.bit_count = 0;
  s.data_ended = false;
  // Also refuses a strip whose byte count is 0.
  if (!refill_buffer(s)) return image_short_read;
  // The last strip may be shorter: 100 rows at 40 per strip give 40, 40 and 20.
  s.strip_rows = std::min(s.rows_per_strip, s.height - s.rows_done);
  s.strip_row = 0;
  // Each strip is coded on its own, with an imaginary all-white line above its first row, so the
  // previous strip's changes must go.
  std::fill(s.reference.begin(), s.reference.end(), s.width);
  ++s.strip_index;
  return 0;
}

// Pixels [from, to) of a row of `width`, each of the four bytes one word. Away
// from the row's end four pixels are stored at a time, the last store
// reaching up to three pixels past `to`: the runs that follow write them.
void fill_run(uint8_t* row, uint32_t from, uint32_t to, uint32_t width, uint32_t pixel) {
  // The last store starts at `to` - 1 at the latest and so ends before the row does. A run from 3
  // to 8 in a row of 20 writes pixels 3 to 10, and later runs then overwrite 8 to 10; runs
  // therefore have to be painted from left to right.
  if (to + 4 <= width) {
    const uint32_t four[4] = {pixel, pixel, pixel, pixel};
    for (uint32_t x = from; x < to; x += 4) std::memcpy(row + size_t(x) * 4, four, 16);
    return;
  }
  for (uint32_t x = from; x < to; ++x) std::memcpy(row + size_t(x) * 4, &pixel, 4);
}

uint32_t grey_pixel(uint8_t v) {
  const uint8_t bytes[4] = {v, v, v, 255};
  uint32_t pixel = 0;
  // Copying bytes keeps the R, G, B, A order in memory whatever the machine's byte order.
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}

// Writes the decoded row as RGBA into `out` (width * 4 bytes), left to right.
void convert_row(const tiff_reader_state& s, uint8_t* out) {
  // White runs stand for 0 samples, and photometric 1 shows 0 as black, so they come out black
  // there and white otherwise.
  const uint8_t white = s.photometric == 1 ? 0 : 255;
  const uint32_t pixels[2] = {grey_pixel(white), grey_pixel(uint8_t(255 - white))};
  uint32_t column = 0;
  // Goes one past the last change to paint the final run up to the width: changes 3 and 5 in a row
  // of 10 give runs 0 to 3, 3 to 5 and 5 to 10, with even ones white.
  for (uint32_t i = 0; i <= s.coding_count; ++i) {
    uint32_t end = i < s.coding_count ? s.coding[i] : s.width;
    fill_run(out, column, end, s.width, pixels[i % 2]);
    column = end;
  }
}

// Decodes the next row and writes its pixels into `out` (width * 4 bytes).
int32_t decode_row(tiff_reader_state& s, uint8_t* out) {
  if (s.strip_row == s.strip_rows) {
    int32_t rc = start_strip(s);
    if (rc < 0) return rc;
  }
  // In this compression each row begins on a byte boundary; without this the padding bits would be
  // read as codes.
  if (s.compression == tiff_ccitt_rle) align_to_byte(s);
  s.coding_count = 0;
  int32_t rc = s.compression == tiff_ccitt_t6 ? decode_two_dimensional_row(s) : decode_one_dimensional_row(s);
  if (rc < 0) return rc;
  // Must be done before the swap below, since the next row searches this list as its reference and
  // needs the closing entries to stop.
  for (uint32_t i = 0; i < 3; ++i) s.coding[s.coding_count + i] = s.width;
  convert_row(s, out);
  // The row just decoded becomes the reference for the next, and the old reference is reused as
  // space. convert_row reads `coding`, so it has to run first.
  if (s.compression == tiff_ccitt_t6) std::swap(s.coding, s.reference);
  ++s.strip_row;
  ++s.rows_done;
  return 0;
}

}  // namespace

std::unique_ptr<image_codec_state> make_tiff_reader() { return std::make_unique<tiff_reader_state>(); }

int32_t tiff_open_reader(image_codec_state& state, image_handle& record) {
  auto& s = as_tiff(state);
  // Only the pointer is kept, so the record has to outlive the reading.
  s.record = &record;
  int32_t rc = read_directory(s);
  if (rc == 0) rc = check_fields(s);
  if (rc < 0) {
    // Drops the strip lists that the directory may already have filled.
    tiff_close_reader(state);
    return rc;
  }
  prepare(s);
  return 0;
}

void tiff_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  width = as_tiff(state).width;
  height = as_tiff(state).height;
}

// Whole rows asked for from a row's start are decoded straight into the
// caller's pixels; a row only partly asked for goes through the reader's own row. Pixels
// not reached because of an error are zero.
int32_t tiff_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  auto& s = as_tiff(state);
  if (length % 4 != 0) {
    std::memset(pixels, 0, length);
    return image_not_whole_pixels;
  }
  uint32_t wanted = length / 4;
  int32_t rc = 0;
  while (wanted > 0) {
    // Leftovers of an earlier read go out first, which brings the reader back to a row's start
    // before anything is decoded.
    if (const uint32_t copied = s.out.copy_pending(pixels, wanted); copied > 0) {
      wanted -= copied;
      continue;
    }
    if (s.rows_done >= s.height) {
      rc = image_past_end;
      break;
    }
    // With rows of 100 pixels, a read of 150 decodes one row directly and the next into the
    // reader's own row, hands out 50 of it and leaves 50 pending.
    const bool whole_row = wanted >= s.width;
    rc = decode_row(s, whole_row ? pixels : s.out.row.data());
    if (rc < 0) break;
    if (whole_row) {
      pixels += size_t(s.width) * 4;
      wanted -= s.width;
    } else {
      s.out.restart(s.width);
    }
  }
  // convert_row runs only after a row has decoded, so `pixels` still marks the start of what was
  // not delivered, and earlier rows stay intact.
  if (rc < 0) std::memset(pixels, 0, size_t(wanted) * 4);
  return rc;
}

int32_t tiff_close_reader(image_codec_state& state) {
  auto& s = as_tiff(state);
  s.strip_offsets = {};
  s.strip_byte_counts = {};
  s.buffer = {};
  s.reference = {};
  s.coding = {};
  s.out.row = {};
  // Without this, copy_pending would go on reading from the row just emptied. The size and
  // resolution remain readable after closing.
  s.out.pending = 0;
  return 0;
}

// Gives the whole numbers left by read_rational, or 0 where the directory had no usable
// resolution.
void tiff_get_details(const image_codec_state& state, image_details& details) {
  details.x_resolution = as_tiff(state).x_resolution;
  details.y_resolution = as_tiff(state).y_resolution;
}

}  // namespace tavrin
