// platform/utf8.h: UTF-8 encoding of one code point.
//
// The file-name conversions here, the window input checks and the chat
// cabins' texts all append code points to UTF-8 strings through this one
// function. Any thread.
#pragma once
#include <string>

namespace tavrin {

// Appends `code` (at most 0x10FFFF, not a surrogate: the caller checks) as
// one to four UTF-8 bytes.
void append_utf8(std::string& out, char32_t code);

}  // namespace tavrin
