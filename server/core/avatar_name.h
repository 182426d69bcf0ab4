// server/core/avatar_name.h: avatar names as stored and as shown.
//
// A name is a fixed 52-byte record: 24 UTF-16 units of text (zero-filled)
// and a u32 number that tells apart holders of the same text. An avatar's
// full name is a pair of records, the current name then the previous one
// (all zero until the first rename). Everything that shows a name to people
// builds its text here.
#pragma once
#include <array>
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t avatar_name_units = 24;
constexpr size_t avatar_name_record_size = 52;
constexpr size_t avatar_name_text_units = 34;       // name and a 10-digit number
constexpr size_t avatar_full_name_text_units = 71;  // "current (previous)"

struct avatar_name_record {
  std::array<char16_t, avatar_name_units> name{};
  uint32_t number = 0;

  // The text up to its first zero unit.
  str16_desc text() const;
  static avatar_name_record read(const uint8_t* bytes);  // 52 bytes, little-endian
  void write(uint8_t* bytes) const;
};

struct avatar_full_name {
  avatar_name_record current, previous;
};

using avatar_name_text = std::array<char16_t, avatar_name_text_units>;
using avatar_full_name_text = std::array<char16_t, avatar_full_name_text_units>;

// The name, followed by its number in decimal when the number is not 0;
// zero-filled after the text.
void format_avatar_name(const avatar_name_record& record, avatar_name_text& out);
// The current name, followed by " (previous)" when there was a rename.
void format_avatar_full_name(const avatar_full_name& pair, avatar_full_name_text& out);

// The text of a zero-filled output, up to its first zero unit.
template <size_t N>
str16_desc text_of(const std::array<char16_t, N>& out) {
  size_t n = 0;
  while (n < N && out[n] != 0) ++n;
  return str16_desc(out.data(), n);
}

}  // namespace tavrin
