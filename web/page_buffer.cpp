#include "web/page_buffer.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/trace.h"

namespace tavrin {

void page_buffer::append(str_desc text) {
  if (cut_) return;
  if (text_.size() + text.size() > page_size_limit) {
    cut_ = true;
    write_trace("web page cut at %u bytes\n", uint32_t(text_.size()));
    return;
  }
  text_.append(text.data(), text.size());
}

void page_buffer::append_format(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    append(str_desc(small, size_t(n)));
    return;
  }
  std::string large(size_t(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  large.resize(size_t(n));
  append(large);
}

void page_buffer::assign(str_desc text) {
  text_.clear();
  cut_ = false;
  append(text);
}

std::string latin1_to_utf8(str_desc text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    uint8_t b = uint8_t(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += char(0xC0 + (b >> 6));
      out += char(0x80 + (b & 0x3F));
    }
  }
  return out;
}

std::string escape_html(str_desc text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string utf16_text_to_utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += '?';
      continue;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void append_escaped_text(page_buffer& page, str_desc text) {
  text = text.substr(0, text.find('\0')).substr(0, escaped_text_limit);
  page.append(escape_html(latin1_to_utf8(text)));
}

void append_escaped_wide_text(page_buffer& page, std::u16string_view text) {
  text = text.substr(0, text.find(u'\0')).substr(0, escaped_text_limit);
  page.append(escape_html(utf16_text_to_utf8(text)));
}

}  // namespace tavrin
