// chat/toolbar_window.h: the chat edition's toolbar (dialog 46), fourteen
// icons of the emoticon sheet in two rows of seven at the bottom right of
// the main window, drawn twice their size:
//
//   row 0: talk, Sound window, webcam, My Profile, Search Land, Domain
//          Info, help page
//   row 1: microphone menu, group page, webcam menu, Style window, chat
//          text size menu, Icons window, quit
//
// The microphone and webcam icons are drawn only where the current domain
// allows them; a press on the talk icon talks until the release.
//
// Threads: the window thread.
#pragma once
#include <array>
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t toolbar_window_id = 46;
constexpr int32_t toolbar_width = 294, toolbar_height = 84;
constexpr std::array<int16_t, 14> toolbar_cells{128, 244, 86, 58, 75, 70, 95, 127, 387, 43, 42, 131, 3, 59};

void toolbar_handler(dialog_event* event);
void draw_toolbar();
// A press (true) or release (false) at (x, y) of the toolbar.
void toolbar_pointer(int32_t x, int32_t y, bool pressed);

}  // namespace tavrin
