// chat/icons_window.h: the Icons window (dialog 30), the emoticon picker.
//
// The cells of the picker order sit in a grid of 21 x 21 units: changing the
// window's width rearranges them into as many columns as fit (at least 5),
// changing its height alone into as many rows as fit (at least 4). A click
// on a cell asks the conversation window to insert its first code
// (notification 500 + cell). Position and size live in the preferences.
//
// Threads: the window thread.
#pragma once
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

namespace icons_preference {
constexpr size_t x = 148, y = 152, width = 156, height = 160;
}

struct icons_grid {
  int32_t columns = 0, rows = 0;
};

void icons_window_handler(dialog_event* event);
void layout_icons_window(int32_t width, int32_t height);
// The grid after the last layout.
icons_grid current_icons_grid();

}  // namespace tavrin
