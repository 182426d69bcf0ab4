// web/page_buffer.h: the 8-bit text of a page body as it is assembled, and
// the text conversions that fill it: Latin-1 page texts and UTF-16 stored
// names become UTF-8, and every text written into a page is escaped for
// HTML.
//
// A page starts with its planned capacity and grows when a piece does not
// fit; past 8 MiB further text is dropped with one trace line. Texts above
// 1024 bytes or units are cut to that length. One page belongs to one
// connection thread.
//
// A page made for a connection that gathers its reply (tcpip/tcp_blocks.h)
// is written straight behind what the reply holds already: sending it then
// only counts its wait (web/page_pieces.h), so the text is never copied
// from the page to the reply. While such a page is open, everything the
// connection sends goes through it (no other CS_write, no flush_reply).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"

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
  explicit page_buffer(size_t capacity = small_page_capacity);
  // Written into the connection's reply buffer when it has one.
  page_buffer(tcp_handler& connection, size_t capacity);
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;

  void append(str_desc text) {
    if (!cut_ && size() + text.size() <= page_size_limit)
      text_->append(text.data(), text.size());
    else
      cut_at_limit();
  }
  // A number in decimal.
  void append_number(int64_t number);
  // printf-style, for numbers and fixed texts.
  void append_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Replaces the whole text.
  void assign(str_desc text);
  // Empties the page (the bytes of a reply stay in the reply).
  void clear();

  str_desc text() const { return str_desc(*text_).substr(start_); }
  size_t size() const { return text_->size() - start_; }
  bool was_cut() const { return cut_; }
  bool writes_into_reply() const { return text_ != &own_; }

  // For writers that append to the page's string themselves: the string,
  // and the page put back to `size` bytes.
  std::string& text_string() { return *text_; }
  void truncate(size_t size) { text_->resize(start_ + size); }

 private:
  // Drops the text that would pass the limit, and all after it.
  void cut_at_limit();

  std::string own_;
  std::string* text_ = &own_;  // own_ or the connection's reply
  size_t start_ = 0;           // where the page begins in *text_
  bool cut_ = false;
};

#ifdef TAVRIN_TEST_HOOKS
// Tests: when false, pages made for a connection keep their own text and
// their sends copy it into the reply, as before.
void set_pages_written_into_reply(bool written);
#endif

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
