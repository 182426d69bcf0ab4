// gui/popup_menu.h: the popup menu, a cascade of up to three dialogs (ids
// base .. base + 2, base 2000), each showing one list of items in a window
// control (id 100) that the menu draws itself. open_popup_menu shows level
// 0; hovering an item with a sub-menu opens the next level beside it; a
// click on an enabled item without sub-menu closes the menu and runs the
// item's callback later on the window thread through the main window's
// deferred call (command 30050), after the menu's dialogs are gone. The
// menu closes when none of its levels is active any more.
//
// Geometry in dialog units: items 22 high; a level is as wide as its widest
// text in the popup font plus 24; its dialog is 4 wider and higher (border
// 2, no title bar). Window thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx2d/font_record.h"
#include "gui/dialog_record.h"
#include "gui/gui_hooks.h"

namespace tavrin {

constexpr int32_t popup_menu_base = 2000;
constexpr int32_t popup_item_height = 22;
constexpr int32_t popup_control_id = 100;

struct menu_item;
using menu_items = std::vector<menu_item>;

struct menu_item {
  std::u16string text;
  uint8_t enabled = 1;
  uint8_t checked = 0;
  std::shared_ptr<menu_items> submenu;  // none: a command item
  int64_t command = 0;
  menu_callback callback = nullptr;
};

struct popup_level {
  const menu_items* items = nullptr;
  uint8_t active = 0;
  int32_t x = 0, y = 0;           // dialog units, main window client
  int32_t width = 0, height = 0;  // dialog units, without the frame
  int32_t hover = 0;              // top of the highlighted item (22 x its index)
};

extern popup_level popup_levels[3];

// "Arial" 16, colour 0xBBBBBB.
font_record popup_menu_font();

// Frees the root items and every nested list.
void init_popup_menu();
// Closes the three levels' dialogs and zeroes the level records.
void reset_popup_menu(int32_t base);
void layout_popup_level(int32_t level);
// The main window's client size in pixels.
void get_main_window_size(int32_t& width, int32_t& height);
void popup_menu_handler(dialog_event* event);
void draw_popup_level(int32_t level);
void draw_popup_menu_item(int32_t level, int32_t index, int32_t y, bool hovered, bool checked);
void popup_click(int32_t base, int32_t level, int32_t y);
void popup_hover(int32_t base, int32_t level, int32_t y);
void close_popup_level(int32_t base, int32_t level);

// Resets the menu; with items, places level 0 at (x, y) (dialog units), or
// with its right or bottom edge there when it would reach the main window's
// client edge, and opens dialog 2000. `owner` is handed to the callback.
void open_popup_menu(int32_t x, int32_t y, menu_items items, int32_t owner);

}  // namespace tavrin
