// foundation/str_desc.h: how texts and byte ranges travel through the program.
//
// A text is {pointer, length}, never terminated by a zero inside the range:
//   str_desc    8-bit text or byte range (length in bytes)
//   str16_desc  UTF-16 text (length in 16-bit units); UTF-16 is char16_t
// An output buffer is a span whose length is its capacity.
// Descriptors never own their bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin {

using str_desc = std::string_view;
using str16_desc = std::u16string_view;
using out_buffer = std::span<char>;

// Compares with the ASCII letters a..z folded to A..Z; no other byte is folded.
inline char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

inline bool equal_folded(str_desc a, str_desc b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

inline bool contains_folded(str_desc text, str_desc word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equal_folded(text.substr(i, word.size()), word)) return true;
  return false;
}

// Strict weak order on folded bytes, for ordered containers keyed by names.
struct folded_less {
  using is_transparent = void;
  bool operator()(str_desc a, str_desc b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      auto x = uint8_t(fold_ascii(a[i])), y = uint8_t(fold_ascii(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

}  // namespace tavrin
