// web/page_buffer.h: the 8-bit text of a page body as it is assembled, and
// the text conversions that fill it: Latin-1 page texts and UTF-16 stored
// names become UTF-8, and every text written into a page is escaped for
// HTML.
//
// A page starts with its planned capacity and grows when a piece does not
// fit; past 8 MiB further text is dropped with one trace line. Texts above
// 1024 bytes or units are cut to that length. One page belongs to one
// connection thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

// First capacities of the pages.
constexpr size_t small_page_capacity = 8192;
constexpr size_t list_page_capacity = 32768;
constexpr size_t emoticon_page_capacity = 40960;
constexpr size_t panel_page_capacity = 221184;
constexpr size_t statistics_page_capacity = 1048576;
constexpr size_t page_size_limit = 8u << 20;
constexpr size_t page_flush_threshold = 16384;
constexpr size_t escaped_text_limit = 1024;

class page_buffer {
 public:
  explicit page_buffer(size_t capacity = small_page_capacity) { text_.reserve(capacity); }

  void append(str_desc text);
  // printf-style, for numbers and fixed texts.
  void append_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Replaces the whole text.
  void assign(str_desc text);
  void clear() { text_.clear(); }

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  bool was_cut() const { return cut_; }

 private:
  std::string text_;
  bool cut_ = false;
};

// Each byte below 0x80 as it is, any other as two UTF-8 bytes.
std::string latin1_to_utf8(str_desc text);
// "<" ">" "&" "\"" "'" as "&lt;" "&gt;" "&amp;" "&#34;" "&#39;".
std::string escape_html(str_desc text);
// A UTF-16 text as UTF-8, an unpaired surrogate as "?".
std::string utf16_text_to_utf8(std::u16string_view text);

// A Latin-1 text (to its first zero, at most 1024 bytes) converted and
// escaped.
void append_escaped_text(page_buffer& page, str_desc text);
// A UTF-16 text (to its first zero unit, at most 1024 units) converted and
// escaped.
void append_escaped_wide_text(page_buffer& page, std::u16string_view text);

}  // namespace tavrin
