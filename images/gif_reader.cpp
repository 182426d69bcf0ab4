/*
 * Decodes GIF frames from a stream into RGBA pixels, one LZW code at a time. Opening reads the
 * screen and global colours, then stops at the first image descriptor and prepares its code table.
 * Each read turns codes into strings of colour indexes, which go to pixel_buffer directly or, for
 * interlaced frames, through rows so that they leave in display order. Moving to the next frame
 * first drains the current frame's data, since the next descriptor lies behind it in the same
 * stream. An empty pixel_buffer marks that no frame is ready to decode.
 */
#include "images/gif_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

// 2^12 entries, matching the 12-bit limit on code size, so a code read from the data cannot index
// past the tables.
constexpr uint32_t table_size = 4096;
// Ends a prefix chain; it lies above the highest code, 4095.
constexpr uint16_t no_prefix = 0xFFFF;
// One above the largest 8-bit index, so no pixel compares equal to it.
constexpr uint32_t no_transparency = 256;

struct gif_reader_state : image_codec_state {
  gif_reader_state() : image_codec_state(codec_gif_decoder) {}

  // Borrowed from the open call: the record must outlive the reading, as each later read goes
  // through its input.
  image_handle* record = nullptr;
  uint32_t screen_width = 0, screen_height = 0;
  uint32_t frame_left = 0, frame_top = 0, frame_width = 0, frame_height = 0;
  uint32_t global_count = 0;
  uint8_t global_table[256 * 3] = {};
  // The number of colours in frame_table, not of frames.
  uint32_t frame_count = 0;
  uint8_t frame_table[256 * 3] = {};
  uint8_t background[3] = {0, 0, 0};
  uint32_t transparent_index = no_transparency;
  uint8_t user_input = 0, disposal = 0;
  uint32_t delay = 0, loop_count = 0;
  bool interlaced = false;

  // Bit reader over the frame's data sub-blocks.
  uint8_t block[256] = {};
  // Equal values mean the sub-block is used up and the next size byte is due.
  uint32_t block_pos = 0, block_len = 0;
  uint32_t bit_buffer = 0, bits_left = 0;
  bool data_ended = false;  // the block terminator has been read

  // LZW.
  uint32_t min_code_size = 0, code_size = 0;
  uint32_t clear_code = 0, end_code = 0, next_code = 0;
  // True until the first code after a clear: that code has no predecessor, so it adds no table
  // entry.
  bool after_clear = true;
  uint32_t previous_code = 0;
  std::vector<uint16_t> prefix;
  // The last and first index of each code's string; first saves walking the prefix chain when an
  // entry is added.
  std::vector<uint8_t> suffix, first;

  uint32_t pixels_decoded = 0, frame_pixels = 0;

  // Interlaced frames: one index row per frame row, made when first written.
  uint32_t pass = 0, row_step = 0;
  std::vector<std::vector<uint8_t>> rows;
  uint32_t decode_row = 0, decode_col = 0;
  // The next position to hand out, which trails or waits for the decoding position above.
  uint32_t emit_row = 0, emit_col = 0;

  std::vector<uint8_t> pixel_buffer;  // indexes ready to be handed out
  uint32_t buffer_pos = 0, buffer_pending = 0;
};

gif_reader_state& as_gif(image_codec_state& state) { return static_cast<gif_reader_state&>(state); }
const gif_reader_state& as_gif(const image_codec_state& state) {
  return static_cast<const gif_reader_state&>(state);
}

bool read_exact(gif_reader_state& s, uint32_t count, void* buffer) {
  return stream_read(s.record->input, count, buffer) == int32_t(count);
}

bool size_is_allowed(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= gif_max_side && height <= gif_max_side &&
         uint64_t(width) * height <= gif_max_pixels;
}

// A table of 2^(bits + 1) entries, read when present, else a grey ramp.
int32_t read_colour_table(gif_reader_state& s, uint8_t packed, uint8_t* table, uint32_t& count) {
  // Packed bits of 7 give 256 entries, the table's full 768 bytes. The count is at least 2, so the
  // ramp's divisor is not zero; 4 entries give 0, 85, 170 and 255.
  count = 1u << ((packed & 7) + 1);
  if (packed & 0x80) return read_exact(s, 3 * count, table) ? 0 : image_short_read;
  for (uint32_t i = 0; i < count; ++i) std::memset(table + 3 * i, int(i * 255 / (count - 1)), 3);
  return 0;
}

// Needs four bytes, which the caller checks. Packed 0x09, for instance, means a transparent index
// is given and disposal is 2.
void read_graphic_control(gif_reader_state& s, const uint8_t* data) {
  uint8_t packed = data[0];
  if (packed & 1) s.transparent_index = data[3];
  s.disposal = (packed >> 2) & 7;
  s.user_input = (packed >> 1) & 1;
  s.delay = get_u16le(data + 1);
}

bool is_netscape_block(const uint8_t* data, uint32_t size) {
  static const char name[] = "netscape";
  if (size != 11) return false;
  // Setting 0x20 folds ASCII capitals to small letters. The last three of the 11 bytes are not
  // compared.
  for (int i = 0; i < 8; ++i)
    if ((data[i] | 0x20) != uint8_t(name[i])) return false;
  return true;
}

int32_t gif_read_extension(gif_reader_state& s) {
  uint8_t label = 0;
  if (!read_exact(s, 1, &label)) return image_short_read;
  bool netscape = false;
  for (;;) {
    uint8_t size = 0;
    if (!read_exact(s, 1, &size)) return image_short_read;
    if (size == 0) return 0;
    uint8_t data[255];
    if (!read_exact(s, size, data)) return image_short_read;
    if (label == 0xF9 && size == 4) read_graphic_control(s, data);
    if (label == 0xFF) {
      // The flag is tested before it is recomputed, so a loop count is taken just from the
      // sub-block right after the name. Data 1, 5, 0 gives a count of 5.
      if (netscape && size == 3 && data[0] == 1) s.loop_count = get_u16le(data + 1);
      netscape = is_netscape_block(data, size);
    }
  }
}

int32_t read_image_descriptor(gif_reader_state& s) {
  uint8_t d[9];
  if (!read_exact(s, 9, d)) return image_short_read;
  uint32_t left = get_u16le(d), top = get_u16le(d + 2);
  uint32_t width = get_u16le(d + 4), height = get_u16le(d + 6);
  if (!size_is_allowed(width, height)) return gif_bad_screen;
  // The fields are 16 bits wide and summed in 32, so the sums cannot wrap.
  if (left >= s.screen_width || top >= s.screen_height || left + width > s.screen_width ||
      top + height > s.screen_height)
    return gif_frame_outside;
  s.frame_left = left;
  s.frame_top = top;
  s.frame_width = width;
  s.frame_height = height;
  s.interlaced = (d[8] & 0x40) != 0;
  if (d[8] & 0x80) return read_colour_table(s, d[8], s.frame_table, s.frame_count);
  // Copying the global table lets pixel lookup use frame_table whichever table the frame has.
  std::memcpy(s.frame_table, s.global_table, sizeof s.frame_table);
  s.frame_count = s.global_count;
  return 0;
}

// Passes over stray bytes and extensions up to the next image descriptor.
int32_t gif_find_image(gif_reader_state& s) {
  // Transparency belongs to one frame, so it is dropped before the extensions of the next are
  // read. Delay, disposal and user input keep their values until another control block sets them.
  s.transparent_index = no_transparency;
  for (;;) {
    uint8_t byte = 0;
    if (!read_exact(s, 1, &byte)) return image_short_read;
    if (byte == 0x21) {
      int32_t rc = gif_read_extension(s);
      if (rc < 0) return rc;
    } else if (byte == 0x2C) {
      return read_image_descriptor(s);
    } else if (byte == 0x3B) {
      return gif_no_image;
    }
  }
}

void gif_free_frame(gif_reader_state& s) {
  s.pixel_buffer = {};
  s.rows = {};
  s.prefix = {};
  s.suffix = {};
  s.first = {};
}

// Forgets the added entries by moving next_code back; stale ones cannot be reached, as codes above
// next_code are refused. A minimum size of 2 gives clear code 4, end code 5, next code 6 and 3-bit
// codes.
void reset_code_table(gif_reader_state& s) {
  s.next_code = s.end_code + 1;
  s.code_size = s.min_code_size + 1;
  s.after_clear = true;
}

int32_t gif_start_frame(gif_reader_state& s) {
  uint8_t code_size = 0;
  if (!read_exact(s, 1, &code_size)) return image_short_read;
  if (code_size < 2 || code_size > 8) return gif_bad_code_size;
  s.min_code_size = code_size;
  s.block_pos = s.block_len = s.bits_left = s.bit_buffer = 0;
  s.data_ended = false;
  s.pixels_decoded = 0;
  s.frame_pixels = s.frame_width * s.frame_height;
  s.pass = s.interlaced ? 1 : 0;
  s.row_step = 8;
  s.prefix.assign(table_size, no_prefix);
  s.suffix.assign(table_size, 0);
  s.first.assign(table_size, 0);
  s.clear_code = 1u << code_size;
  s.end_code = s.clear_code + 1;
  // Roots stand for themselves and keep no_prefix, which ends each chain.
  for (uint32_t i = 0; i < s.clear_code; ++i) s.suffix[i] = s.first[i] = uint8_t(i);
  reset_code_table(s);
  s.previous_code = 0;
  if (s.interlaced) s.rows.assign(s.frame_height, {});
  s.decode_row = s.decode_col = s.emit_row = s.emit_col = 0;
  s.pixel_buffer.assign(table_size, 0);
  s.buffer_pos = s.buffer_pending = 0;
  return 0;
}

// Codes are packed from the low bit up and may straddle bytes and sub-blocks. With 3-bit codes the
// byte 0x8C yields 4, then 1, and leaves two bits for the next code. At most 19 bits are held.
int32_t gif_read_code(gif_reader_state& s, uint32_t& code) {
  while (s.bits_left < s.code_size) {
    if (s.block_pos == s.block_len) {
      // Once the terminator is read, further calls must not touch the stream, or they would
      // consume bytes of the next block.
      if (s.data_ended) return gif_end_of_data;
      uint8_t size = 0;
      if (!read_exact(s, 1, &size)) return image_short_read;
      if (size == 0) {
        s.data_ended = true;
        return gif_end_of_data;
      }
      if (!read_exact(s, size, s.block)) return image_short_read;
      s.block_pos = 0;
      s.block_len = size;
    }
    s.bit_buffer |= uint32_t(s.block[s.block_pos++]) << s.bits_left;
    s.bits_left += 8;
  }
  code = s.bit_buffer & ((1u << s.code_size) - 1);
  s.bit_buffer >>= s.code_size;
  s.bits_left -= s.code_size;
  return 0;
}

// Moves decode_row to the first row of the next pass that has rows.
int32_t advance_interlace_pass(gif_reader_state& s) {
  static const uint32_t start_row[] = {0, 0, 4, 2, 1};
  static const uint32_t step[] = {0, 8, 8, 4, 2};
  // A loop, because short frames have passes without rows. With height 3, row 0 comes in pass 1,
  // pass 2 would start at row 4 and is skipped, then rows 2 and 1 follow.
  while (s.decode_row >= s.frame_height) {
    if (s.pass >= 4) return gif_past_last_pass;
    ++s.pass;
    s.decode_row = start_row[s.pass];
    s.row_step = step[s.pass];
  }
  return 0;
}

int32_t place_interlaced(gif_reader_state& s, const uint8_t* indexes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t rc = advance_interlace_pass(s);
    if (rc < 0) return rc;
    std::vector<uint8_t>& row = s.rows[s.decode_row];
    if (row.empty()) row.assign(s.frame_width, 0);
    row[s.decode_col++] = indexes[i];
    if (s.decode_col == s.frame_width) {
      s.decode_col = 0;
      s.decode_row += s.row_step;
    }
  }
  return 0;
}

// The chain runs from the last index to the first, so the scratch array is filled from its end.
// The pixel count is checked before anything is stored. The result overwrites pixel_buffer, so
// this may run only when nothing is pending there.
int32_t gif_output_string(gif_reader_state& s, uint32_t entry) {
  uint8_t string[table_size];
  uint32_t length = 0;
  for (uint32_t at = entry; at != no_prefix && length < table_size; at = s.prefix[at])
    string[table_size - 1 - length++] = s.suffix[at];
  s.pixels_decoded += length;
  if (s.pixels_decoded > s.frame_pixels) return gif_too_many_pixels;
  const uint8_t* start = string + table_size - length;
  if (s.interlaced) return place_interlaced(s, start, length);
  std::memcpy(s.pixel_buffer.data(), start, length);
  s.buffer_pos = 0;
  s.buffer_pending = length;
  return 0;
}

void add_entry(gif_reader_state& s, uint32_t prefix_code, uint8_t last) {
  s.prefix[s.next_code] = uint16_t(prefix_code);
  s.suffix[s.next_code] = last;
  s.first[s.next_code] = s.first[prefix_code];
  ++s.next_code;
}

int32_t decode_one_code(gif_reader_state& s) {
  uint32_t code = 0;
  int32_t rc = gif_read_code(s, code);
  if (rc < 0) return rc;
  if (code == s.clear_code) {
    reset_code_table(s);
    return 0;
  }
  if (code == s.end_code) return image_past_end;
  if (code < s.next_code) {
    rc = gif_output_string(s, code);
    if (rc < 0) return rc;
    // With the table full, nothing more is added and decoding goes on with the existing entries
    // until a clear code.
    if (!s.after_clear && s.next_code < table_size) add_entry(s, s.previous_code, s.first[code]);
  } else if (code == s.next_code && !s.after_clear) {
    // The code names the entry about to be made, so it must be added before it is output. After
    // clear code 4 and code 1, code 6 becomes the string 1, 1.
    add_entry(s, s.previous_code, s.first[s.previous_code]);
    rc = gif_output_string(s, code);
    if (rc < 0) return rc;
  } else {
    return gif_code_too_high;
  }
  s.after_clear = false;
  s.previous_code = code;
  // Widens as soon as next_code no longer fits. From 3 bits and next code 6, the third code after
  // a clear brings next_code to 8, and the fourth is read with 4 bits.
  if ((1u << s.code_size) == s.next_code && s.code_size < 12) ++s.code_size;
  return 0;
}

// Hands the interlaced indexes that are complete, in display order, to the
// pixel buffer. Returns how many it gave.
uint32_t emit_interlaced(gif_reader_state& s) {
  if (s.emit_row >= s.frame_height || s.rows[s.emit_row].empty()) return 0;
  // The row still being filled may give out just the columns decoded so far; other non-empty rows
  // are complete.
  bool current = s.emit_row == s.decode_row;
  uint32_t available = (current ? s.decode_col : s.frame_width) - s.emit_col;
  available = std::min(available, table_size);
  std::memcpy(s.pixel_buffer.data(), s.rows[s.emit_row].data() + s.emit_col, available);
  s.buffer_pos = 0;
  s.buffer_pending = available;
  s.emit_col += available;
  if (s.emit_col == s.frame_width) {
    s.rows[s.emit_row] = {};
    s.emit_col = 0;
    ++s.emit_row;
  }
  return available;
}

}  // namespace

std::unique_ptr<image_codec_state> make_gif_reader() { return std::make_unique<gif_reader_state>(); }

int32_t gif_open_reader(image_codec_state& state, image_handle& record) {
  gif_reader_state& s = as_gif(state);
  s.record = &record;
  uint8_t header[6];
  if (!read_exact(s, 6, header)) return image_short_read;
  if (std::memcmp(header, "GIF", 3) != 0) return image_unknown_format;
  uint8_t screen[7];
  if (!read_exact(s, 7, screen)) return image_short_read;
  s.screen_width = get_u16le(screen);
  s.screen_height = get_u16le(screen + 2);
  if (!size_is_allowed(s.screen_width, s.screen_height)) return gif_bad_screen;
  int32_t rc = read_colour_table(s, screen[4], s.global_table, s.global_count);
  if (rc < 0) return rc;
  // The index is at most 255, so the three bytes lie within the table whatever its count.
  std::memcpy(s.background, s.global_table + 3 * screen[5], 3);
  rc = gif_find_image(s);
  if (rc < 0) return rc;
  rc = gif_start_frame(s);
  if (rc < 0) gif_free_frame(s);
  return rc;
}

// The size of the current frame, not of the screen; it can change after gif_next_frame.
void gif_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height) {
  const gif_reader_state& s = as_gif(state);
  width = s.frame_width;
  height = s.frame_height;
}

// Successive calls continue where the last one stopped. The output is cleared first, so after an
// error the pixels not reached are zero.
int32_t gif_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length) {
  gif_reader_state& s = as_gif(state);
  if (length > 0) std::memset(pixels, 0, length);
  if (length % 4 != 0) return image_not_whole_pixels;
  uint32_t n = length / 4;
  if (s.pixel_buffer.empty()) return n == 0 ? 0 : image_past_end;
  for (;;) {
    while (s.buffer_pending > 0 && n > 0) {
      uint8_t index = s.pixel_buffer[s.buffer_pos++];
      --s.buffer_pending;
      std::memcpy(pixels, s.frame_table + 3 * index, 3);
      pixels[3] = index == s.transparent_index ? 0 : 255;
      pixels += 4;
      --n;
    }
    if (n == 0) return 0;
    // Stored rows are used up before more is decoded. Row 1 arrives in the last pass, so most of
    // an interlaced frame may be held in rows by then.
    if (s.interlaced && emit_interlaced(s) > 0) continue;
    int32_t rc = decode_one_code(s);
    if (rc < 0) return rc;
  }
}

// Reads the remaining codes without interpreting them, which leaves the stream just behind the
// block terminator. The old frame is dropped before errors are returned, so a later pixel read
// finds no frame. Reaching the trailer gives 1.
int32_t gif_next_frame(image_codec_state& state) {
  gif_reader_state& s = as_gif(state);
  int32_t rc = 0;
  if (!s.pixel_buffer.empty()) {
    uint32_t code = 0;
    while ((rc = gif_read_code(s, code)) == 0) {
    }
  } else {
    rc = gif_end_of_data;  // the previous frame failed to start
  }
  gif_free_frame(s);
  if (rc != gif_end_of_data) return rc;
  rc = gif_find_image(s);
  if (rc == gif_no_image) return 1;
  if (rc < 0) return rc;
  rc = gif_start_frame(s);
  if (rc < 0) gif_free_frame(s);
  return rc;
}

// Drops the frame's buffers and leaves the input stream alone.
int32_t gif_close_reader(image_codec_state& state) {
  gif_free_frame(as_gif(state));
  return 0;
}

// Describes the current frame. The loop count is the one met so far, as extensions are read only
// while looking for a frame.
void gif_get_details(const image_codec_state& state, image_details& details) {
  const gif_reader_state& s = as_gif(state);
  details.alpha_kind = s.transparent_index < no_transparency ? alpha_one_colour : alpha_none;
  details.multi_frame = 1;
  details.screen_width = s.screen_width;
  details.screen_height = s.screen_height;
  std::memcpy(details.background, s.background, 3);
  details.frame_left = s.frame_left;
  details.frame_top = s.frame_top;
  details.frame_width = s.frame_width;
  details.frame_height = s.frame_height;
  details.colour_count = s.frame_count;
  details.user_input = s.user_input;
  details.disposal = s.disposal;
  details.delay = s.delay;
  details.loop_count = s.loop_count;
}

}  // namespace tavrin
