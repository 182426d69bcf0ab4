/*
 * Gathers page text in a growing string and turns Latin-1 and UTF-16 input into escaped UTF-8 on
 * the way in. A page works through text_ on its own string or on the connection's reply, and
 * start_ marks where the page begins there, so size, truncation and clearing count from it. The
 * first piece that append finds too large sets cut_, and later pieces are dropped until assign
 * resets it. The converters hand single bytes to a callback, so one loop can fill a string or feed
 * the HTML escaper.
 */
#include "web/page_buffer.h"

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "foundation/trace.h"

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> written_into_reply{true};
}  // namespace

void set_pages_written_into_reply(bool written) { written_into_reply = written; }
#endif

page_buffer::page_buffer(size_t capacity) { own_.reserve(capacity); }

page_buffer::page_buffer(tcp_handler& connection, size_t capacity) {
  bool into_reply = connection.reply_buffer != nullptr;
#ifdef TAVRIN_TEST_HOOKS
  into_reply = into_reply && written_into_reply;
#endif
  if (into_reply) {
    text_ = connection.reply_buffer;
    // Taken before the page appends anything, so the bytes already in the reply stay outside the
    // page's text and size.
    start_ = text_->size();
  }
  text_->reserve(start_ + capacity);
}

void page_buffer::cut_at_limit() {
  if (cut_) return;
  cut_ = true;
  write_trace("web page cut at %u bytes\n", uint32_t(size()));
}

void page_buffer::append_number(int64_t number) {
  // An int64_t takes at most 20 characters with its sign, so to_chars cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  append(str_desc(digits, size_t(end - digits)));
}

void page_buffer::clear() {
  // In a reply the bytes must stay, so the page restarts behind them with size 0. cut_ keeps its
  // value here, unlike in assign.
  if (writes_into_reply())
    start_ = text_->size();
  else
    own_.clear();
}

void page_buffer::append_format(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the full length without the terminator: 511 still fits in small, 512 takes
  // the second pass through large.
  if (size_t(n) < sizeof small) {
    append(str_desc(small, size_t(n)));
    return;
  }
  std::string large(size_t(n) + 1, '\0');
  // The first pass used up args, so the list has to be started again.
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  large.resize(size_t(n));
  append(large);
}

void page_buffer::assign(str_desc text) {
  truncate(0);
  cut_ = false;
  append(text);
}

namespace {

// The longest escaped form of one Latin-1 byte or UTF-16 unit ("&amp;").
constexpr size_t escaped_unit_limit = 5;

// Each byte below 0x80 as it is, any other as two UTF-8 bytes, each given
// to `put`.
template <typename Put>
void put_latin1_as_utf8(str_desc text, Put&& put) {
  for (char c : text) {
    uint8_t b = uint8_t(c);
    if (b < 0x80) {
      put(c);
    } else {
      // 0xE9 gives 0xC0 + 3 and 0x80 + 0x29, the bytes C3 A9.
      put(char(0xC0 + (b >> 6)));
      put(char(0x80 + (b & 0x3F)));
    }
  }
}

// The UTF-8 bytes of a UTF-16 text, an unpaired surrogate as "?", each given
// to `put`.
template <typename Put>
void put_utf16_as_utf8(std::u16string_view text, Put&& put) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i skips its
      // second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      put('?');
      continue;
    }
    if (c < 0x80) {
      put(char(c));
    } else if (c < 0x800) {
      put(char(0xC0 | (c >> 6)));
      put(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put(char(0xE0 | (c >> 12)));
      put(char(0x80 | ((c >> 6) & 0x3F)));
      put(char(0x80 | (c & 0x3F)));
    } else {
      put(char(0xF0 | (c >> 18)));
      put(char(0x80 | ((c >> 12) & 0x3F)));
      put(char(0x80 | ((c >> 6) & 0x3F)));
      put(char(0x80 | (c & 0x3F)));
    }
  }
}

// Writes the byte at `out`, escaped for HTML; returns the end.
char* put_escaped(char* out, char c) {
  const char* escaped;
  switch (c) {
    case '<': escaped = "&lt;"; break;
    case '>': escaped = "&gt;"; break;
    case '&': escaped = "&amp;"; break;
    case '"': escaped = "&#34;"; break;
    case '\'': escaped = "&#39;"; break;
    default: *out = c; return out + 1;
  }
  while (*escaped) *out++ = *escaped++;
  return out;
}

}  // namespace

std::string latin1_to_utf8(str_desc text) {
  std::string out;
  out.reserve(text.size() * 2);
  put_latin1_as_utf8(text, [&](char c) { out += c; });
  return out;
}

std::string escape_html(str_desc text) {
  std::string out;
  out.reserve(text.size());
  char escaped[escaped_unit_limit];
  for (char c : text) out.append(escaped, put_escaped(escaped, c));
  return out;
}

std::string utf16_text_to_utf8(std::u16string_view text) {
  std::string out;
  put_utf16_as_utf8(text, [&](char c) { out += c; });
  return out;
}

// Both are converted and escaped on the stack, then appended as one piece.
void append_escaped_text(page_buffer& page, str_desc text) {
  text = text.substr(0, text.find('\0')).substr(0, escaped_text_limit);
  // Holds the worst case of 1024 * 5 bytes without a check in the loop: an ASCII unit escapes to
  // at most 5 bytes, any other unit becomes at most 3 UTF-8 bytes, and those are all above 0x7F
  // and never escaped. Raising escaped_text_limit raises the stack use fivefold.
  char escaped[escaped_text_limit * escaped_unit_limit];
  char* end = escaped;
  put_latin1_as_utf8(text, [&](char c) { end = put_escaped(end, c); });
  page.append(str_desc(escaped, size_t(end - escaped)));
}

void append_escaped_wide_text(page_buffer& page, std::u16string_view text) {
  text = text.substr(0, text.find(u'\0')).substr(0, escaped_text_limit);
  char escaped[escaped_text_limit * escaped_unit_limit];
  char* end = escaped;
  put_utf16_as_utf8(text, [&](char c) { end = put_escaped(end, c); });
  page.append(str_desc(escaped, size_t(end - escaped)));
}

}  // namespace tavrin
