/*
 * Shows the emoticons as one picture of equal cells, and turns a click into a notification to the
 * conversation window, which inserts that emoticon's code. The grid links the two: layout computes
 * it from the window's size, drawing fills it in picker order, and a click is mapped back through
 * it. Sizes snap to whole cells, and both size and place are kept in the preferences.
 */
#include "chat/icons_window.h"

#include <algorithm>
#include <vector>

#include "chat/chat_menu.h"
#include "chat/chat_queue.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t grid_id = 100;
constexpr int32_t side = emoticon_cell_side;
constexpr int32_t title_height = 20, frame_width = 4;
constexpr uint8_t background_level = 0x3E;

struct icons_window_state {
  int32_t remembered_width = 0, remembered_height = 0;
  icons_grid grid;
};

icons_window_state window;

// A stored 0 counts as never set and takes the default. Any other value is raised to at least 28.
int32_t stored_side(size_t offset, int32_t when_zero) {
  int32_t stored = int32_t(get_u32le(&preferences[offset]));
  return std::max(28, stored == 0 ? when_zero : stored);
}

void draw_icons() {
  const emoticon_order& order = emoticon_picker_order();
  int32_t width = side * window.grid.columns, height = side * window.grid.rows;
  // Every byte starts at the background's level, so places after the last emoticon look like the
  // empty window.
  std::vector<uint8_t> picture(size_t(width) * size_t(height) * 4, background_level);
  for (size_t i = 0; i < order.count; ++i) {
    std::vector<uint8_t> cell = emoticon_cell_pixels(order.cells[i]);
    // A cell of another size is skipped, as the row copies below rely on exactly this many bytes.
    if (cell.size() != size_t(side * side * 4)) continue;
    // Cells run left to right, then down: with 5 columns, index 7 falls in column 2 of row 1.
    int32_t left = side * int32_t(i % size_t(window.grid.columns)), top = side * int32_t(i / size_t(window.grid.columns));
    for (int32_t row = 0; row < side; ++row)
      std::copy_n(&cell[size_t(row * side * 4)], side * 4, &picture[(size_t(top + row) * size_t(width) + size_t(left)) * 4]);
  }
  set_image(0, 0, width, height, picture.data(), picture.size(), grid_id, false, true);
}

void create_icons_window() {
  // Clearing the remembered sizes matters: the width is at least 28 and so differs from 0, which
  // makes the layout call below compute the grid from the width and draw it.
  window = {};
  set_dialog_position(int32_t(get_u32le(&preferences[icons_preference::x])),
                      int32_t(get_u32le(&preferences[icons_preference::y])));
  int32_t width = stored_side(icons_preference::width, 550), height = stored_side(icons_preference::height, 40);
  set_dialog_size(width, height);
  set_title_w(user_text({u" Emotic\u00f4nes", u" Icons", u" Emoticons"}));
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_border_width(0);
  set_resize_border(4);
  set_close_box(1);
  set_title_height(title_height);
  set_title_color(0x4E4E4E);
  set_background_color(0x3E3E3E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_forward_input(1);
  create_window(0, 0, 1, 1, grid_id);
  window_open_flag(icons_window_id) = 1;
  layout_icons_window(width, height);
}

void pick_cell(int32_t x, int32_t y) {
  // A point right of the last column must be refused, or the index would run on into the next row.
  if (x < 0 || y < 0 || window.grid.columns <= 0 || x >= side * window.grid.columns) return;
  size_t index = size_t((y / side) * window.grid.columns + x / side);
  const emoticon_order& order = emoticon_picker_order();
  // The last row may be partly empty, and a click behind the last emoticon has no cell to report.
  if (index < order.count) notify_dialog(conversation_window_id, 500 + order.cells[index]);
}

}  // namespace

icons_grid current_icons_grid() { return window.grid; }

void layout_icons_window(int32_t width, int32_t height) {
  int32_t count = int32_t(emoticon_picker_order().count);
  icons_grid grid = window.grid;
  // A changed width decides the columns, and the rows follow from the count, rounded up: 12
  // emoticons in 5 columns need (12 + 4) / 5 = 3 rows. Only when the width is unchanged does the
  // height decide.
  if (width != window.remembered_width) {
    grid.columns = std::max(5, (width - frame_width) / side);
    grid.rows = (count + grid.columns - 1) / grid.columns;
  } else if (height != window.remembered_height) {
    grid.rows = std::max(4, (height - title_height) / side);
    grid.columns = (count + grid.rows - 1) / grid.rows;
  } else {
    return;
  }
  // The sizes asked for are remembered, not the snapped ones set below, and the next call is
  // compared with these.
  window.remembered_width = width;
  window.remembered_height = height;
  window.grid = grid;
  // The snapped width leads back to the same column count when the window is opened again, since
  // taking off the frame leaves whole cells.
  int32_t new_width = side * grid.columns + frame_width, new_height = side * grid.rows + title_height;
  set_dialog_size(new_width, new_height);
  put_u32le(&preferences[icons_preference::width], uint32_t(new_width));
  put_u32le(&preferences[icons_preference::height], uint32_t(new_height));
  save_preferences();
  resize_control(side * grid.columns, side * grid.rows, grid_id);
  // Drawn last, because the picture's size and cell places come from the grid stored above.
  draw_icons();
}

void icons_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_icons_window();
    case dialog_event_resize: return layout_icons_window(event->data[5], event->data[6]);
    case dialog_event_move:
      set_dialog_position(event->data[3], event->data[4]);
      put_u32le(&preferences[icons_preference::x], uint32_t(event->data[3]));
      put_u32le(&preferences[icons_preference::y], uint32_t(event->data[4]));
      return save_preferences();
    case dialog_event_window_left_down:
      if (event->control_id == grid_id) pick_cell(event->data[3], event->data[4]);
      return;
    case dialog_event_close: window_open_flag(icons_window_id) = 0; return;
    default: return;
  }
}

}  // namespace tavrin
