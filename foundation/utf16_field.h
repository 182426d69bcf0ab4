// foundation/utf16_field.h: the text of a fixed-size UTF-16 field of a row
// or job (little-endian units, ended by a zero unit or the field's end).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace tavrin {

inline std::u16string utf16_field_text(const uint8_t* field, size_t units) {
  std::u16string out;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = char16_t(get_u16le(field + 2 * i));
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

}  // namespace tavrin
