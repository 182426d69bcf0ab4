// gfx2d/ansi_text.h: 8-bit texts of the Western Windows code page (1252),
// the character set of texts drawn into pictures, as UTF-16.
#pragma once
#include <string>
#include <string_view>

namespace tavrin {

// Bytes 0x80..0x9F map to the code page's punctuation and letters (unused
// bytes to themselves); every other byte is its own code point.
std::u16string ansi_to_utf16(std::string_view text);

}  // namespace tavrin
