// chat/style_window.h: the Style window (dialog 26), where the user picks
// the font, bold, italic and colour of the own chat lines.
//
// The window edits a working copy of the preference chat style; a sample
// line shows it. The colour comes from a red-green square (x red, y green,
// at the current blue) and a blue strip, each point passed through
// limit_dark_color so that no chosen colour is darker than luminance 140.
// Ok stores the style and asks the conversation for a new layout (200);
// Ok and Cancel close the window.
//
// Threads: the window thread.
#pragma once
#include <cstdint>

#include "chat/chat_preferences.h"
#include "gui/dialog_record.h"

namespace tavrin {

void style_window_handler(dialog_event* event);

// The colour of the square at (x, y) with the blue byte (x, y in 0..99).
uint32_t style_square_color(int32_t x, int32_t y, int32_t blue);
// The blue byte of the strip at y (0..99, 255 at the top).
int32_t style_strip_blue(int32_t y);
// The working style of the open window (tests).
chat_style style_window_working_copy();

}  // namespace tavrin
