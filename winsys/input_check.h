// winsys/input_check.h: what a host input record must satisfy before it
// becomes a message. check_input_record mends what can be mended (invalid
// UTF-8 bytes become U+FFFD, over-long texts are cut at a character
// boundary, positions are clamped to the 16-bit range of a message, a repeat
// count of 0 becomes 1) and refuses the rest (an unknown button).
#pragma once
#include <string>

#include "platform/window/window_host.h"

namespace tavrin {

constexpr size_t input_text_limit = 4096;  // bytes of typed text or of a dropped path

// UTF-8 with every invalid or over-long sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& text);

// False when the record must be dropped.
bool check_input_record(input_record& record);

// The code points of valid UTF-8 text.
std::u32string utf8_code_points(const std::string& text);

}  // namespace tavrin
