/*
 * Reads and writes the chat's fields as bytes and little-endian words at fixed offsets, so the
 * block's layout depends on no struct padding. The chat size is brought into range on reading,
 * while the style is passed on as stored.
 */
#include "chat/chat_preferences.h"

#include <algorithm>

#include "client/core/preferences.h"
#include "foundation/bytes.h"

namespace tavrin {

int32_t clamp_chat_size(int64_t stored) {
  return int32_t(std::clamp<int64_t>(stored, smallest_chat_size, largest_chat_size));
}

// The word is read as signed, so 0xFFFFFFFF counts as -1 and becomes 4, not 11.
int32_t stored_chat_size() { return clamp_chat_size(int32_t(get_u32le(&preferences[chat_preference::chat_size]))); }

chat_style stored_chat_style() {
  return {preferences[chat_preference::style_font], get_u32le(&preferences[chat_preference::style_flags]),
          get_u32le(&preferences[chat_preference::style_colour])};
}

void store_chat_style(const chat_style& style) {
  preferences[chat_preference::style_font] = style.font;
  put_u32le(&preferences[chat_preference::style_flags], style.flags);
  put_u32le(&preferences[chat_preference::style_colour], style.color);
}

}  // namespace tavrin
