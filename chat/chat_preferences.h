// chat/chat_preferences.h: the chat's fields of the preferences block
// (client/core/preferences.h) and their readers.
//
//   people window size    25 i32 width, 29 i32 height
//   conversation size     33 i32 width, 37 i32 height (client core's names)
//   chat size S           126 u32, 4..11 (a stored value outside is clamped)
//   chat style            130: font byte (0..16), flags u32 (bit 1 italic,
//                         bit 2 bold), colour u32 (0x00BBGGRR)
//
// Threads: the window thread (the block has no lock).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

namespace chat_preference {
constexpr size_t people_width = 25;
constexpr size_t people_height = 29;
constexpr size_t chat_size = 126;
constexpr size_t style_font = 130;
constexpr size_t style_flags = 131;
constexpr size_t style_colour = 135;
}  // namespace chat_preference

constexpr int32_t smallest_chat_size = 4, largest_chat_size = 11;

struct chat_style {
  uint8_t font = 0;
  uint32_t flags = 0;
  uint32_t color = 0;
};

int32_t clamp_chat_size(int64_t stored);
int32_t stored_chat_size();
chat_style stored_chat_style();
void store_chat_style(const chat_style& style);

}  // namespace tavrin
