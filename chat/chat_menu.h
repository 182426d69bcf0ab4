// chat/chat_menu.h: the conversation's chat menu (right click on its text)
// and the chat windows it opens.
//
//   "Icons"        500   the Icons window (dialog 30), or closes it
//   "Style"        2000  the Style window (dialog 26), or closes it
//   "Size   >"     1001..1008: chat size S = command - 997 (shown 1..8, the
//                  current one ticked), then a new layout of the window
//   "Clear Text"   600   clear_chat_text, then a new layout
//
// Threads: the window thread (the commands come back through the popup
// menu's deferred call).
#pragma once
#include <cstdint>

#include "gui/popup_menu.h"

namespace tavrin {

constexpr int32_t style_window_id = 26;
constexpr int32_t icons_window_id = 30;

menu_items chat_menu_items();
// The "Size" sub-menu alone (the toolbar's text size menu).
menu_items chat_size_items();
void open_chat_menu(int32_t x, int32_t y);
void chat_menu_command(int64_t command, int32_t owner);

// Opens a closed chat window (26, 30) or closes an open one.
void toggle_chat_window(int32_t dialog_id);

}  // namespace tavrin
