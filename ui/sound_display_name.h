// ui/sound_display_name.h: the name a chosen sound file
// shows and is added under: the part of the path after its last "/" or "\"
// and before its last ".", keeping only the characters 0x20..0xFF other
// than 0x7F (the path is UTF-8), at most 32 of them, each as one 8-bit
// character; "unnamed" when nothing is left.
#pragma once
#include <string>
#include <string_view>

namespace tavrin {

constexpr size_t sound_display_name_length = 32;

std::string sound_display_name(std::string_view path);

}  // namespace tavrin
