// chat/conversation_layout.h: the conversation window's sizes for a chat
// size S (4..11), in dialog units: title 5S, scroll bar and its arrow box
// 18S/4, font 4S, line step and edit 21S/4; the window at least 85 wide
// and tall enough for the title and two line steps; the text area what is
// left beside the scroll bar and above the edit.
//
// Plain value arithmetic: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr int32_t smallest_stored_conversation_side = 60;

struct conversation_layout {
  int32_t title_height = 0;
  int32_t scroll_width = 0;
  int32_t arrow_box = 0;
  int32_t font_height = 0;
  int32_t line_step = 0;
  int32_t edit_height = 0;
  int32_t width = 0, height = 0;
  int32_t text_width = 0, text_height = 0;
};

conversation_layout layout_for_chat_size(int32_t chat_size, int32_t width, int32_t height);

// A stored side below 60 opens at 60.
int32_t stored_conversation_side(int32_t stored);

}  // namespace tavrin
