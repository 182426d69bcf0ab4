/*
 * Codes RGBA pixels into a GIF as they arrive. Each pixel passes through colour_index to a table
 * index, code_index to LZW codes, put_code to bits and put_byte to length-prefixed blocks. These
 * steps share one gif_writer_state, so open, rows and close must run in that order on the same
 * state. New colours join the table while pixels are being coded, so finish_file can write the
 * real table only after the last pixel and needs a stream that can seek.
 */
#include "images/gif_writer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrin {

namespace {

constexpr uint32_t dictionary_size = 4096;
constexpr uint16_t no_code = 0xFFFF;
constexpr uint32_t colour_cache_size = 4096;

// A string is its prefix code plus one value. Strings extending the same prefix are linked through
// first_child and next_sibling; 0 ends the list, because code 0 is a single colour and is never a
// child.
struct dictionary_entry {
  uint16_t prefix = no_code;
  uint8_t value = 0;
  uint16_t first_child = 0;
  uint16_t next_sibling = 0;
};

struct gif_writer_state : image_codec_state {
  gif_writer_state() : image_codec_state(codec_gif_encoder) {}

  output_stream* stream = nullptr;
  // Set only once the colour table has been written back.
  bool complete = false;
  bool nearest = false;
  bool transparent = false;
  uint8_t key_colour[3] = {0, 0, 0};
  uint32_t width = 0, height = 0;
  uint32_t table_size = 0;
  uint8_t table[256 * 3] = {};
  // Entries filled so far, the key colour included; never above table_size.
  uint32_t used = 0;
  int64_t table_position = 0;
  // Colours already looked up: a colour's first matching entry never
  // changes, since entries are only appended.
  uint32_t cache_key[colour_cache_size] = {};  // R | G << 8 | B << 16 | 1 << 24 when filled
  uint8_t cache_index[colour_cache_size] = {};

  uint32_t min_code_size = 0, code_size = 0;
  uint8_t block[255] = {};
  uint32_t block_len = 0;
  // Bits waiting for a full byte, lowest first. A successful put_code leaves fewer than 8, so
  // adding a 12-bit code needs at most 19.
  uint32_t bit_buffer = 0, bit_count = 0;
  uint32_t processed = 0, total = 0;
  std::vector<dictionary_entry> dictionary;
  uint32_t next_code = 0, clear_code = 0, end_code = 0;
  // The matched string not yet written, or no_code before the first pixel.
  uint16_t prefix = no_code;
};

gif_writer_state& as_gif(image_codec_state& state) { return static_cast<gif_writer_state&>(state); }

// Finds the smallest power of two that holds the colours, with at least 1 bit: 3 colours give 2
// bits, 256 give 8.
uint8_t table_bits(uint32_t colours) {
  uint8_t bits = 1;
  while ((1u << bits) < colours) ++bits;
  return bits;
}

int32_t write_bytes(gif_writer_state& s, const void* bytes, uint32_t count) {
  return stream_write_exact(*s.stream, count, bytes) < 0 ? gif_write_failed : 0;
}

int32_t write_u16(gif_writer_state& s, uint32_t value) {
  const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  return write_bytes(s, b, 2);
}

// An empty block is skipped because a length byte of 0 would end the image data.
int32_t flush_block(gif_writer_state& s) {
  if (s.block_len == 0) return 0;
  uint8_t length = uint8_t(s.block_len);
  int32_t rc = write_bytes(s, &length, 1);
  if (rc == 0) rc = write_bytes(s, s.block, s.block_len);
  s.block_len = 0;
  return rc;
}

int32_t put_byte(gif_writer_state& s, uint8_t byte) {
  s.block[s.block_len++] = byte;
  return s.block_len == sizeof s.block ? flush_block(s) : 0;
}

int32_t put_code(gif_writer_state& s, uint32_t code) {
  s.bit_buffer |= code << s.bit_count;
  s.bit_count += s.code_size;
  while (s.bit_count >= 8) {
    int32_t rc = put_byte(s, uint8_t(s.bit_buffer));
    if (rc < 0) return rc;
    s.bit_buffer >>= 8;
    s.bit_count -= 8;
  }
  return 0;
}

// Clearing the links up to end_code is enough: higher entries become unreachable, and code_index
// overwrites each one before linking it again.
void reset_dictionary(gif_writer_state& s) {
  for (uint32_t i = 0; i <= s.end_code; ++i) {
    s.dictionary[i].first_child = 0;
    s.dictionary[i].next_sibling = 0;
  }
  s.code_size = s.min_code_size + 1;
  s.next_code = s.end_code + 1;
}

// By nearness, a difference of 10 in all three channels gives 300 + 590 + 110 = 1000 and still
// matches; 11 gives 1100 and does not.
bool colours_match(const gif_writer_state& s, const uint8_t* entry, const uint8_t* pixel) {
  if (!s.nearest) return std::memcmp(entry, pixel, 3) == 0;
  uint32_t distance = 30 * uint32_t(std::abs(entry[0] - pixel[0])) + 59 * uint32_t(std::abs(entry[1] - pixel[1])) +
                      11 * uint32_t(std::abs(entry[2] - pixel[2]));
  return distance <= gif_nearness_limit;
}

// Takes the first matching entry, which by nearness need not be the closest. With transparency the
// search starts at 1, so an opaque pixel of the key colour never lands on entry 0.
uint8_t search_table(gif_writer_state& s, const uint8_t* pixel) {
  for (uint32_t i = s.transparent ? 1 : 0; i < s.used; ++i)
    if (colours_match(s, s.table + 3 * i, pixel)) return uint8_t(i);
  if (s.used == s.table_size) return uint8_t(s.table_size - 1);
  std::memcpy(s.table + 3 * s.used, pixel, 3);
  return uint8_t(s.used++);
}

uint8_t colour_index(gif_writer_state& s, const uint8_t* pixel) {
  if (s.transparent && pixel[3] < 255) return 0;
  // Bit 24 marks a filled slot, so black, whose colour bits are all 0, differs from an empty one.
  uint32_t key = pixel[0] | pixel[1] << 8 | pixel[2] << 16 | 1u << 24;
  uint32_t slot = ((key * 2654435761u) >> 20) & (colour_cache_size - 1);
  if (s.cache_key[slot] != key) {
    s.cache_key[slot] = key;
    s.cache_index[slot] = search_table(s, pixel);
  }
  return s.cache_index[slot];
}

// Extends the pending prefix while the dictionary knows the longer string; otherwise stores that
// string, writes the prefix and restarts from k. With a minimum code size of 2, indexes 1, 1, 1
// store (1, 1) as code 6 and come out as codes 1 and 6.
int32_t code_index(gif_writer_state& s, uint8_t k) {
  if (s.prefix == no_code) {
    s.prefix = k;
    return 0;
  }
  for (uint16_t child = s.dictionary[s.prefix].first_child; child != 0; child = s.dictionary[child].next_sibling) {
    if (s.dictionary[child].value == k) {
      s.prefix = child;
      return 0;
    }
  }
  dictionary_entry& added = s.dictionary[s.next_code];
  added = {s.prefix, k, 0, s.dictionary[s.prefix].first_child};
  s.dictionary[s.prefix].first_child = uint16_t(s.next_code);
  ++s.next_code;
  int32_t rc = put_code(s, s.prefix);
  if (rc < 0) return rc;
  s.prefix = k;
  // With 9 bits, adding entry 512 makes next_code 513 and moves to 10. The prefix is written
  // before this, in the old width, because a decoder builds its table one entry behind.
  if ((1u << s.code_size) < s.next_code && s.code_size < 12) ++s.code_size;
  if (s.next_code == dictionary_size) {
    // The clear code must go out in the 12-bit width, before the reset narrows it. The prefix
    // keeps k, a single colour that stays valid in the emptied dictionary.
    rc = put_code(s, s.clear_code);
    reset_dictionary(s);
  }
  return rc;
}

// Ends the image data, writes the trailer and fills in the colour table.
int32_t finish_file(gif_writer_state& s) {
  int32_t rc = 0;
  if (s.prefix != no_code) rc = put_code(s, s.prefix);
  if (rc == 0) rc = put_code(s, s.end_code);
  if (rc == 0 && s.bit_count > 0) rc = put_byte(s, uint8_t(s.bit_buffer));
  s.bit_count = 0;
  if (rc == 0) rc = flush_block(s);
  const uint8_t ending[2] = {0x00, 0x3B};
  if (rc == 0) rc = write_bytes(s, ending, 2);
  if (rc < 0) return rc;
  // Leaves the stream just behind the colour table, not at the end of the file.
  if (stream_seek_output(*s.stream, s.table_position, 0) < 0) return gif_seek_failed;
  rc = write_bytes(s, s.table, 3 * s.table_size);
  if (rc == 0) s.complete = true;
  return rc;
}

int32_t write_headers(gif_writer_state& s, uint8_t bits) {
  const uint8_t signature[6] = {'G', 'I', 'F', '8', '9', 'a'};
  int32_t rc = write_bytes(s, signature, 6);
  if (rc == 0) rc = write_u16(s, s.width);
  if (rc == 0) rc = write_u16(s, s.height);
  // The flag byte announces a global table and holds bits - 1 twice, as colour resolution and
  // table size: 8 bits give 0xF7.
  const uint8_t screen[3] = {uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)), 0, 0};
  if (rc == 0) rc = write_bytes(s, screen, 3);
  if (rc < 0) return rc;
  s.table_position = stream_seek_output(*s.stream, 0, 1);
  if (s.table_position < 0) return gif_seek_failed;
  const uint8_t zeros[256 * 3] = {};
  rc = write_bytes(s, zeros, 3 * s.table_size);
  if (rc == 0 && s.transparent) {
    // Declares index 0 transparent, the index colour_index gives to pixels that are not opaque.
    const uint8_t control[8] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
    rc = write_bytes(s, control, 8);
  }
  const uint8_t descriptor_start[5] = {0x2C, 0, 0, 0, 0};
  if (rc == 0) rc = write_bytes(s, descriptor_start, 5);
  if (rc == 0) rc = write_u16(s, s.width);
  if (rc == 0) rc = write_u16(s, s.height);
  const uint8_t flags_and_code_size[2] = {0, uint8_t(s.min_code_size)};
  if (rc == 0) rc = write_bytes(s, flags_and_code_size, 2);
  return rc;
}

}  // namespace

std::unique_ptr<image_codec_state> make_gif_writer() { return std::make_unique<gif_writer_state>(); }

int32_t gif_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                        const image_save_options& options) {
  gif_writer_state& s = as_gif(state);
  if (width == 0) return gif_bad_width;
  if (height == 0) return gif_bad_height;
  if (options.colours == 1 || options.colours > 256) return gif_bad_colours;
  s.stream = &stream;
  s.width = width;
  s.height = height;
  // At most 65535 * 65535 = 4294836225, which still fits 32 bits.
  s.total = uint32_t(width) * height;
  s.transparent = options.transparency != 0;
  std::memcpy(s.key_colour, options.key_colour, 3);
  uint32_t colours = options.colours;
  s.nearest = colours == 0;
  if (colours == 0) colours = 256;
  // Two entries would leave only one beside the key colour; asking for 3 gives a table of 4.
  if (s.transparent && colours == 2) colours = 3;
  uint8_t bits = table_bits(colours);
  s.table_size = 1u << bits;
  // GIF does not allow a minimum code size of 1, so a two-entry table uses 2.
  s.min_code_size = bits < 2 ? 2 : bits;
  if (s.transparent) {
    std::memcpy(s.table, s.key_colour, 3);
    s.used = 1;
  }
  int32_t rc = write_headers(s, bits);
  if (rc < 0) return rc;
  s.dictionary.assign(dictionary_size, {});
  s.clear_code = 1u << s.min_code_size;
  s.end_code = s.clear_code + 1;
  for (uint32_t i = 0; i < s.clear_code; ++i) s.dictionary[i].value = uint8_t(i);
  reset_dictionary(s);
  s.prefix = no_code;
  rc = put_code(s, s.clear_code);
  if (rc < 0) s.dictionary = {};
  return rc;
}

// Here count is in bytes. Once the file is complete, even an empty call is refused.
int32_t gif_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels) {
  gif_writer_state& s = as_gif(state);
  if (count % 4 != 0) return gif_rows_not_whole_pixels;
  uint32_t n = count / 4;
  if (s.complete || n > s.total - s.processed) return gif_too_many_pixels_given;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t rc = code_index(s, colour_index(s, pixels + 4 * size_t(i)));
    if (rc < 0) return rc;
  }
  s.processed += n;
  return s.processed == s.total ? finish_file(s) : 0;
}

int32_t gif_close_writer(image_codec_state& state) {
  gif_writer_state& s = as_gif(state);
  s.dictionary = {};
  return s.complete ? 0 : gif_incomplete;
}

}  // namespace tavrin
