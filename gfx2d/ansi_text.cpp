/*
 * Widens 8-bit text to UTF-16, one unit per byte, with a table for the range where the two differ.
 */
#include "gfx2d/ansi_text.h"

namespace tavrin {

namespace {

constexpr char16_t high_range[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::u16string ansi_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the range test. Byte
    // 0x85 takes entry 5, 0x2026.
    auto byte = static_cast<unsigned char>(c);
    out.push_back(byte >= 0x80 && byte < 0xA0 ? high_range[byte - 0x80] : char16_t(byte));
  }
  return out;
}

}  // namespace tavrin
