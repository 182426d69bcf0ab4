// meshio/obj_text_reader.cpp: buffered line reading with byte-order marks.
#include "meshio/obj_text_reader.h"

namespace tavrin {

namespace {

// Picks the shortest form, one to four bytes: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

obj_text_reader::~obj_text_reader() {
  if (file_ != invalid_file) file_close(file_);
}

int obj_text_reader::open(std::string_view path) {
  const int handle = file_open(path, file_access::read, file_disposition::open_existing);
  if (handle < 0) return handle;
  // Set before read_mark, which already pulls bytes through fill.
  file_ = handle;
  buffer_.resize(obj_text_buffer_size);
  data_ = buffer_.data();
  read_mark();
  return 0;
}

void obj_text_reader::open_memory(std::string_view bytes) {
  memory_ = true;
  data_ = bytes.data();
  size_ = bytes.size();
  read_mark();
}

// Replaces the whole buffer, so position_ can be stepped back only within the current block. A
// read error ends the text just as the end of the file does.
bool obj_text_reader::fill() {
  if (memory_ || file_ == invalid_file) return false;
  const int64_t got = file_read_at(file_, buffer_.data(), buffer_.size(), file_offset_);
  if (got <= 0) return false;
  file_offset_ += got;
  size_ = size_t(got);
  position_ = 0;
  return true;
}

int obj_text_reader::next_byte() {
  if (position_ == size_ && !fill()) return -1;
  // Going through unsigned char keeps byte 0xFF at 255, distinct from the -1 that means the end.
  return static_cast<unsigned char>(data_[position_++]);
}

// Must run before any character is read, because it sets the encoding and leaves position_ on the
// first byte of real text.
void obj_text_reader::read_mark() {
  const int a = next_byte();
  if (a < 0) return;
  const int b = next_byte();
  if (a == 0xFF && b == 0xFE) {
    encoding_ = encoding::utf16_le;
    return;
  }
  if (a == 0xFE && b == 0xFF) {
    encoding_ = encoding::utf16_be;
    return;
  }
  if (a == 0xEF && b == 0xBB) {
    const int c = next_byte();
    if (c == 0xBF) return;
    // Not a mark: give the three bytes back (the buffer still holds them,
    // since a fresh buffer is at least three bytes long).
    position_ -= c < 0 ? 2 : 3;
    return;
  }
  // With a one-byte text the second read took nothing, so only one byte is given back.
  position_ -= b < 0 ? 1 : 2;
}

int32_t obj_text_reader::next_char() {
  if (peeked_ != -2) {
    const int32_t c = peeked_;
    peeked_ = -2;
    return c;
  }
  if (encoding_ == encoding::bytes) return next_byte();
  const auto unit = [this]() -> int32_t {
    const int a = next_byte();
    if (a < 0) return -1;
    const int b = next_byte();
    // An odd byte at the end of a UTF-16 text is dropped.
    if (b < 0) return -1;
    return encoding_ == encoding::utf16_le ? (b << 8 | a) : (a << 8 | b);
  };
  const int32_t first = unit();
  if (first < 0xD800 || first > 0xDBFF) return first;
  const int32_t second = unit();
  // A high surrogate without its partner becomes one replacement character, and the unit read
  // after it is consumed with it.
  if (second < 0xDC00 || second > 0xDFFF) return 0xFFFD;
  // The units D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

int32_t obj_text_reader::peek_char() {
  // -2 marks an empty slot because -1 is a valid peeked result, the end of the text.
  if (peeked_ == -2) peeked_ = next_char();
  return peeked_;
}

bool obj_text_reader::read_text_line(std::string& line) {
  line.clear();
  size_t characters = 0;
  while (characters < obj_text_line_limit) {
    const int32_t c = next_char();
    // A last line without a line feed is still delivered; the call after it returns false.
    if (c < 0) return !line.empty();
    ++characters;
    if (c == '\r') {
      // The line feed of a CR LF pair is swallowed here, so it does not show up as an extra empty
      // line.
      if (peek_char() == '\n') next_char();
      line.push_back('\n');
      return true;
    }
    if (encoding_ == encoding::bytes)
      line.push_back(char(c));
    else
      append_utf8(line, uint32_t(c));
    if (c == '\n') return true;
  }
  return true;
}

bool obj_text_reader::text_reader_at_end() { return peek_char() < 0; }

std::string_view trim_text_blanks(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_text_blank(text[first])) ++first;
  // Stopping at first makes a text of blanks alone come out empty.
  size_t last = text.size();
  while (last > first && is_text_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void skip_text_blanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_text_blank(text[pos])) ++pos;
}

}  // namespace tavrin
