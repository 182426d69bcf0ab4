/*
 * Cuts a path down to its bare file name, then decodes that as UTF-8 and narrows each kept code
 * point to one byte.
 */
#include "ui/sound_display_name.h"

#include <cstdint>

namespace tavrin {

namespace {

// The next code point of UTF-8 text, advancing `at`; a byte that does not
// start a valid sequence gives 0xFFFD.
uint32_t next_code_point(std::string_view text, size_t& at) {
  const uint8_t lead = uint8_t(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || at + size_t(extra) > text.size()) return 0xFFFD;
  // The mask keeps the lead's payload bits: 0xC3 0xA9 has extra 1, so 0xC3 & 0x1F = 3, then 3 << 6
  // | 0x29 = 0xE9.
  uint32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const uint8_t b = uint8_t(text[at]);
    // The offending byte is not consumed, so the next call starts on it.
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (b & 0x3F);
    ++at;
  }
  return c;
}

}  // namespace

std::string sound_display_name(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  std::string name;
  for (size_t at = 0; at < file.size() && name.size() < sound_display_name_length;) {
    const uint32_t c = next_code_point(file, at);
    // 0xFFFD lies outside the range, so malformed bytes vanish from the name.
    if (c >= 0x20 && c <= 0xFF && c != 0x7F) name.push_back(char(uint8_t(c)));
  }
  return name.empty() ? "unnamed" : name;
}

}  // namespace tavrin
