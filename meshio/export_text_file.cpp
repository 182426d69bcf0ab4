/*
 * Turns text and raw bytes into the bytes of one export file, through a fixed buffer that ends on
 * disk or in a string. Characters pass through the line-feed step, then the encoder, then the
 * buffer; UTF-8 text for a UTF-8 file normally skips the encoder and is copied in runs. The offset
 * counts the bytes already written out and the fill those still buffered, so their sum is the
 * current end. Steps that need the true end, such as rewinding or patching, flush first. Errors
 * are kept in the file state, which lets inner calls ignore results and report the last one.
 */
#include "meshio/export_text_file.h"

#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// The buffer is written once its fill reaches 16381, because 16384 - 16381 = 3 is below 4. The
// test follows each store, so the next byte finds room.
constexpr uint32_t export_text_min_free = 4;

// The offset moves only after a complete write, so after a failure it still marks where the failed
// block began.
int32_t write_out(export_text_file& file, const uint8_t* bytes, size_t size) {
  if (file.error < 0) return file.error;
  if (size == 0) return 0;
  if (file.in_memory) {
    file.memory.append(reinterpret_cast<const char*>(bytes), size);
    file.offset += int64_t(size);
    return 0;
  }
  const int64_t written = file_write_at(file.handle, bytes, size, file.offset);
  if (written < 0) return file.error = int32_t(written);
  if (size_t(written) != size) return file.error = -1;
  file.offset += written;
  return 0;
}

int32_t write_buffer(export_text_file& file) {
  const int32_t rc = write_out(file, file.buffer.data(), file.fill);
  // The fill is cleared even when the write failed; those bytes are dropped, and the kept error
  // stops later ones.
  file.fill = 0;
  return rc;
}

int32_t put_byte(export_text_file& file, uint8_t b) {
  if (file.error < 0) return file.error;
  file.buffer[file.fill++] = b;
  if (export_text_buffer_size - file.fill < export_text_min_free) return write_buffer(file);
  return 0;
}

// Only the last result is returned: if an earlier byte fails, the following put_byte calls return
// the same kept error. For example U+00E9 gives C3 (C0 | 3) and A9 (80 | 29).
int32_t put_utf8_code_point(export_text_file& file, uint32_t cp) {
  if (cp < 0x80) return put_byte(file, uint8_t(cp));
  if (cp < 0x800) {
    put_byte(file, uint8_t(0xC0 | cp >> 6));
    return put_byte(file, uint8_t(0x80 | (cp & 0x3F)));
  }
  if (cp < 0x10000) {
    put_byte(file, uint8_t(0xE0 | cp >> 12));
    put_byte(file, uint8_t(0x80 | (cp >> 6 & 0x3F)));
    return put_byte(file, uint8_t(0x80 | (cp & 0x3F)));
  }
  put_byte(file, uint8_t(0xF0 | cp >> 18));
  put_byte(file, uint8_t(0x80 | (cp >> 12 & 0x3F)));
  put_byte(file, uint8_t(0x80 | (cp >> 6 & 0x3F)));
  return put_byte(file, uint8_t(0x80 | (cp & 0x3F)));
}

// UTF-8 text byte for byte, each line feed after a carriage return: the
// runs between line feeds are copied whole, the buffer written at the same
// fill as byte by byte.
void put_utf8_text(export_text_file& file, std::string_view text) {
  constexpr uint32_t full = uint32_t(export_text_buffer_size) - export_text_min_free + 1;
  size_t i = 0;
  while (i < text.size() && file.error >= 0) {
    if (text[i] == '\n') {
      put_byte(file, '\r');
      put_byte(file, '\n');
      ++i;
      continue;
    }
    const void* line_feed = std::memchr(text.data() + i, '\n', text.size() - i);
    const size_t run_end = line_feed ? size_t(static_cast<const char*>(line_feed) - text.data()) : text.size();
    // The fill is below 16381 here, so at least one byte is copied and the loop advances. With a
    // fill of 16380 and a run of 10, one byte is copied, the buffer is written, and the other nine
    // go into the emptied buffer.
    const size_t n = std::min(run_end - i, size_t(full - file.fill));
    std::memcpy(file.buffer.data() + file.fill, text.data() + i, n);
    file.fill += uint32_t(n);
    i += n;
    if (file.fill == full) write_buffer(file);
  }
}

bool is_high_surrogate(char16_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool is_low_surrogate(char16_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

// UTF-8: a surrogate pair becomes one four-byte sequence; an unpaired
// surrogate becomes U+FFFD.
int32_t put_utf8_unit(export_text_file& file, char16_t ch) {
  constexpr uint32_t replacement = 0xFFFD;
  if (file.pending_high_surrogate != 0) {
    const char16_t high = file.pending_high_surrogate;
    file.pending_high_surrogate = 0;
    // D83D followed by DE00 gives 10000 + (3D << 10) + 200 = 1F600, stored as F0 9F 98 80.
    if (is_low_surrogate(ch))
      return put_utf8_code_point(file, 0x10000 + ((uint32_t(high) - 0xD800) << 10) + (ch - 0xDC00));
    // The replacement stands for the held unit only; the current unit is still handled below and
    // may itself be a new high surrogate.
    put_utf8_code_point(file, replacement);
  }
  if (is_high_surrogate(ch)) {
    file.pending_high_surrogate = ch;
    return file.error;
  }
  if (is_low_surrogate(ch)) return put_utf8_code_point(file, replacement);
  return put_utf8_code_point(file, ch);
}

int32_t put_encoded(export_text_file& file, char16_t ch) {
  switch (file.encoding) {
    case export_text_8bit: return put_byte(file, ch > 255 ? uint8_t('?') : uint8_t(ch));
    case export_text_utf8: return put_utf8_unit(file, ch);
    case export_text_utf16le:
      put_byte(file, uint8_t(ch & 0xFF));
      return put_byte(file, uint8_t(ch >> 8));
    default:
      put_byte(file, uint8_t(ch >> 8));
      return put_byte(file, uint8_t(ch & 0xFF));
  }
}

// The next code point of UTF-8 text; a malformed byte gives U+FFFD.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const uint8_t b = uint8_t(text[i++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0 || b >= 0xF8) return 0xFFFD;
  // The shifted mask strips the length bits of the first byte: 1F, 0F or 07 for one, two or three
  // further bytes. E2 82 AC starts as 2, becomes 82 and ends as 20AC.
  uint32_t cp = b & (0x3F >> more);
  for (; more > 0; --more) {
    if (i >= text.size() || (uint8_t(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (uint8_t(text[i++]) & 0x3F);
  }
  return cp;
}

// Does not close a handle, so a file in use must be closed before it is opened again. The buffer's
// old bytes stay but are unreachable with a fill of 0.
void reset(export_text_file& file) {
  file.handle = invalid_file;
  file.error = 0;
  file.encoding = 0;
  file.open_for_writing = false;
  file.in_memory = false;
  file.pending_high_surrogate = 0;
  file.fill = 0;
  file.offset = 0;
  file.memory.clear();
}

}  // namespace

// The state is reset before the path is checked, so a refused path leaves a file that is not open
// rather than its earlier state.
int32_t open_export_text_file(export_text_file& file, std::string_view path, uint8_t encoding) {
  reset(file);
  if (path.size() > export_path_limit) return -1;
  std::u16string wide = utf8_to_utf16(path);
  if (wide.size() >= export_wide_path_units) return -1;
  return open_text_writer(file, wide, encoding);
}

int32_t open_text_writer(export_text_file& file, std::u16string_view path, uint8_t encoding) {
  reset(file);
  const int handle = file_open(path, file_access::read_write, file_disposition::create_always, 0644);
  if (handle < 0) return handle;
  file.handle = handle;
  // Values above 3 are stored as UTF-16 big-endian, the same choice that put_encoded makes by
  // default.
  file.encoding = encoding > export_text_utf16be ? uint8_t(export_text_utf16be) : encoding;
  file.open_for_writing = true;
  if (!write_byte_order_mark(file)) {
    file_close(file.handle);
    file.handle = invalid_file;
    file.open_for_writing = false;
    return -1;
  }
  return 0;
}

// No byte-order mark is added here, so the first byte put is byte 0 of the memory.
void open_export_text_memory(export_text_file& file, uint8_t encoding) {
  reset(file);
  file.in_memory = true;
  file.open_for_writing = true;
  file.encoding = encoding > export_text_utf16be ? uint8_t(export_text_utf16be) : encoding;
}

// The mark goes straight out at the offset, ahead of anything buffered, so the buffer must be
// empty when this is called.
bool write_byte_order_mark(export_text_file& file) {
  static constexpr uint8_t utf8[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t utf16le[] = {0xFF, 0xFE};
  static constexpr uint8_t utf16be[] = {0xFE, 0xFF};
  switch (file.encoding) {
    case export_text_utf8: return write_out(file, utf8, sizeof utf8) == 0;
    case export_text_utf16le: return write_out(file, utf16le, sizeof utf16le) == 0;
    case export_text_utf16be: return write_out(file, utf16be, sizeof utf16be) == 0;
    default: return true;
  }
}

int32_t export_text_file_rewind(export_text_file& file) {
  // Flushing first empties the buffer, which would otherwise land at the start of the emptied
  // file, and reports an earlier error before anything is truncated.
  const int32_t rc = flush_export_text_file(file);
  if (rc < 0) return rc;
  file.offset = 0;
  if (file.in_memory) {
    file.memory.clear();
    return 0;
  }
  const int truncated = file_set_size(file.handle, 0);
  if (truncated < 0) return file.error = truncated;
  return 0;
}

int32_t text_writer_put_char_crlf(char16_t ch, export_text_file& file) {
  // The carriage return passes through the encoder too, so it has the file's unit width: a line
  // feed in UTF-16 little-endian becomes 0D 00 0A 00.
  if (ch == u'\n') put_encoded(file, u'\r');
  return put_encoded(file, ch);
}

int32_t export_text_write(export_text_file& file, std::string_view utf8) {
  // A held high surrogate must be settled before new text, which only the unit-by-unit path does.
  if (file.encoding == export_text_utf8 && file.pending_high_surrogate == 0) {
    put_utf8_text(file, utf8);
    return file.error;
  }
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = next_code_point(utf8, i);
    if (cp >= 0x10000) {
      // Code points from 10000 up are split into two units: 1F600 less 10000 is F600, giving D83D
      // and DE00. An 8-bit file stores a question mark for each.
      text_writer_put_char_crlf(char16_t(0xD800 + ((cp - 0x10000) >> 10)), file);
      text_writer_put_char_crlf(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)), file);
    } else {
      text_writer_put_char_crlf(char16_t(cp), file);
    }
  }
  return file.error;
}

int32_t export_text_write_bytes(export_text_file& file, const void* bytes, size_t size) {
  if (file.error < 0) return file.error;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (size >= export_text_buffer_size) {
    // Blocks of 16384 bytes or more bypass the buffer, so what it holds must be written first to
    // keep the order.
    if (write_buffer(file) < 0) return file.error;
    return write_out(file, b, size);
  }
  for (size_t i = 0; i < size; ++i) put_byte(file, b[i]);
  return file.error;
}

int32_t flush_export_text_file(export_text_file& file) {
  // Closing a disk file clears its handle, so a flush after that ends here, while a closed memory
  // file gets -1 below.
  if (file.handle == invalid_file && !file.in_memory)
    program_error("flush_export_text_file: the file has no handle");
  if (!file.open_for_writing) return -1;
  if (file.error < 0) return file.error;
  return write_buffer(file);
}

int32_t export_text_file_patch(export_text_file& file, int64_t position, const void* bytes, size_t size) {
  const int32_t rc = flush_export_text_file(file);
  if (rc < 0) return rc;
  // The flush makes the offset the full length, so only existing bytes can be replaced: at length
  // 100, four bytes at 98 would end at 102 and are refused. The offset is not moved, so later
  // writes continue at the end.
  if (position < 0 || uint64_t(position) + size > uint64_t(file.offset)) return file.error = -1;
  if (file.in_memory) {
    std::memcpy(file.memory.data() + position, bytes, size);
    return 0;
  }
  const int64_t written = file_write_at(file.handle, bytes, size, position);
  if (written < 0) return file.error = int32_t(written);
  if (size_t(written) != size) return file.error = -1;
  return 0;
}

int64_t export_text_file_position(const export_text_file& file) { return file.offset + file.fill; }

file_handle export_text_file_handle(const export_text_file& file) {
  if (file.handle == invalid_file) program_error("export_text_file_handle: the file is not open");
  return file.handle;
}

int32_t close_export_text_file(export_text_file& file) {
  if (!file.open_for_writing) return -1;
  if (file.error == 0) write_buffer(file);
  int32_t rc = file.error;
  if (!file.in_memory) {
    const int closed = file_close(file.handle);
    // A write error takes precedence over the close's own code. The handle is given up either way,
    // and a second close returns -1.
    if (rc == 0 && closed < 0) rc = closed;
    file.handle = invalid_file;
  }
  file.open_for_writing = false;
  return rc;
}

}  // namespace tavrin
