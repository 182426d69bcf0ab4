/*
 * Draws the icon bar at the lower right of the main window and turns presses on it into commands.
 * The bar is one picture on a single surface, so the icons are not controls of their own:
 * toolbar_pointer works out row and column from the position and notes them, and press_icon
 * carries out the command. The note lasts until the release, which ends talking if the press began
 * on the talk icon.
 */
#include "chat/toolbar_window.h"

#include <algorithm>
#include <vector>

#include "chat/chat_menu.h"
#include "chat/chat_binding.h"
#include "chat/toolbar_stand_ins.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "client/core/main_window.h"
#include "client/core/talk_key.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scale.h"
#include "gui/popup_menu.h"
#include "gui/simple_controls.h"
#include "ui/my_profile_window.h"
#include "ui/place_permissions.h"
#include "ui/webcam_controls.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t surface_id = 200;
// button_side must stay twice the cell side, since the picture is drawn doubled and
// toolbar_pointer divides by it to find the icon.
constexpr int32_t side = emoticon_cell_side, columns = 7, button_side = 42;
constexpr int32_t sound_window_id = 34;
constexpr uint8_t background_level = 0x3E;

struct toolbar_state {
  int32_t pressed_row = -1, pressed_column = -1;
};

toolbar_state toolbar;

void main_client_units(int32_t& width, int32_t& height) {
  // Without the hook both sizes stay 0; the divisors below are held at 1 or more.
  width = height = 0;
  if (gui_hooks().main_client_size) gui_hooks().main_client_size(width, height);
  width /= std::max(1, gui_scale_factor);
  height /= std::max(1, gui_scale_factor);
}

bool icon_shown(size_t index) {
  // The column decides for both rows: indexes 2 and 9 are both column 2 and follow the webcam
  // permission.
  size_t column = index % columns;
  if (column == 0) return microphones_allowed_here();
  if (column == 2) return webcams_allowed_here();
  return true;
}

// The 147 x 42 picture of the icons, each pixel doubled.
std::vector<uint8_t> toolbar_picture() {
  constexpr int32_t small_width = side * columns, small_height = side * 2;
  // The fill covers all four bytes of a pixel and stays visible where an icon is withheld or its
  // cell is missing.
  std::vector<uint8_t> small(size_t(small_width * small_height * 4), background_level);
  for (size_t i = 0; i < toolbar_cells.size(); ++i) {
    if (!icon_shown(i)) continue;
    std::vector<uint8_t> cell = emoticon_cell_pixels(toolbar_cells[i]);
    // An unloaded sheet gives empty cells, and copying from one would read past its end.
    if (cell.size() != size_t(side * side * 4)) continue;
    int32_t left = side * int32_t(i % columns), top = side * int32_t(i / columns);
    for (int32_t row = 0; row < side; ++row)
      std::copy_n(&cell[size_t(row * side * 4)], side * 4,
                  &small[(size_t(top + row) * size_t(small_width) + size_t(left)) * 4]);
  }
  std::vector<uint8_t> large(size_t(toolbar_width * toolbar_height * 4));
  // Halving the target position doubles the pixels: (5, 3) is taken from (2, 1).
  for (int32_t y = 0; y < toolbar_height; ++y)
    for (int32_t x = 0; x < toolbar_width; ++x)
      std::copy_n(&small[(size_t(y / 2) * size_t(small_width) + size_t(x / 2)) * 4], 4,
                  &large[(size_t(y) * size_t(toolbar_width) + size_t(x)) * 4]);
  return large;
}

void create_toolbar() {
  int32_t width = 0, height = 0;
  main_client_units(width, height);
  set_border_width(0);
  set_resize_border(0);
  set_transparency(255, 165);
  set_forward_input(1);
  set_title_height(0);
  set_dialog_position(width - toolbar_width, height - toolbar_height);
  set_dialog_size(toolbar_width, toolbar_height);
  create_window(0, 0, toolbar_width, toolbar_height, surface_id);
  draw_toolbar();
}

void open_chat_window_if_closed(int32_t dialog_id) {
  // The flag test makes the toggle open only, so pressing the icon again leaves an open window
  // alone.
  if (window_open_flag(dialog_id) == 0) toggle_chat_window(dialog_id);
}

void press_icon(int32_t row, int32_t column, int32_t screen_x, int32_t screen_y) {
  if (row == 0) {
    switch (column) {
      case 0:
        // The key counts as held until toolbar_pointer reports 0 on release.
        if (microphones_allowed_here()) report_talk_key(1);
        return;
      case 1: return toggle_window(sound_window_id);
      case 2: return press_webcam_button();
      case 3: return open_my_profile();
      case 4: return toggle_window(search_land_window);
      case 5: return open_current_domain_info();
      case 6: return open_help_page_without_anchor();
      default: return;
    }
  }
  switch (column) {
    case 0: return open_microphone_menu(screen_x, screen_y);
    case 1: return open_current_group_page();
    case 2: return open_webcam_device_menu(screen_x, screen_y);
    case 3: return open_chat_window_if_closed(style_window_id);
    case 4: return open_popup_menu(screen_x, screen_y, chat_size_items(), 0);
    case 5: return open_chat_window_if_closed(icons_window_id);
    case 6: return post_main_window_destroy();
    default: return;
  }
}

}  // namespace

void draw_toolbar() {
  std::vector<uint8_t> picture = toolbar_picture();
  set_image(0, 0, toolbar_width, toolbar_height, picture.data(), picture.size(), surface_id, false, true);
}

void toolbar_pointer(int32_t x, int32_t y, bool pressed) {
  int32_t column = x / button_side, row = y / button_side;
  // A release ignores its position: talking that began on the talk icon ends wherever the pointer
  // is let go.
  if (!pressed) {
    if (toolbar.pressed_row == 0 && toolbar.pressed_column == 0) report_talk_key(0);
    toolbar = {};
    return;
  }
  // The signs of x and y are tested because division rounds toward zero: x -5 gives column 0.
  if (x < 0 || y < 0 || column >= columns || row >= 2) return;
  toolbar.pressed_row = row;
  toolbar.pressed_column = column;
  int32_t width = 0, height = 0;
  main_client_units(width, height);
  // Menus open at main window positions, so the corner used in create_toolbar is added back: with
  // a client width of 1000 and a bar 294 wide, x 100 becomes 806.
  press_icon(row, column, width - toolbar_width + x, height - toolbar_height + y);
}

void toolbar_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_toolbar();
    case dialog_event_window_left_down:
      if (event->control_id == surface_id) toolbar_pointer(event->data[3], event->data[4], true);
      return;
    // Unlike the press, this is not limited to the surface, so a release reported for another
    // control still clears the pressed icon.
    case dialog_event_window_left_up: return toolbar_pointer(event->data[3], event->data[4], false);
    case dialog_event_notify:
      if (event->data[1] == 100) draw_toolbar();
      return;
    default: return;
  }
}

}  // namespace tavrin
