#include "chat/chat_dump.h"

#include <algorithm>

#include "chat/text/chat_text.h"
#include "platform/utf8.h"

namespace tavrin {

namespace {

// Writes the marker at `at`; returns the units it takes (at least 1; a
// marker cut short by the line's end takes the rest).
size_t append_marker(std::string& out, const std::u16string& text, size_t at) {
  size_t units = std::max<size_t>(1, chat_marker_units(text[at]));
  units = std::min(units, text.size() - at);
  out += "{" + std::to_string(unsigned(text[at])) + ":";
  for (size_t k = 1; k < units; ++k) out += (k > 1 ? "," : "") + std::to_string(unsigned(text[at + k]));
  out += "}";
  return units;
}

}  // namespace

std::string chat_lines_as_text(const chat_store& store) {
  std::string out;
  for (const chat_line& line : store.lines) {
    const std::u16string& text = line.formatted;
    for (size_t at = 0; at < text.size();) {
      char16_t unit = text[at];
      if (unit < 0x20) {
        at += append_marker(out, text, at);
        continue;
      }
      char32_t code = unit;
      if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000) {
        code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00);
        ++at;
      }
      append_utf8(out, code);
      ++at;
    }
    out += "\n";
  }
  return out;
}

}  // namespace tavrin
