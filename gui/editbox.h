// gui/editbox.h: the editbox (control kind 10), a multi-line text editor in
// a fixed grid of character cells, for program text. Its text is a
// text_model (text_model.h); the record adds the view (first line and
// column), the selection anchor and a 64-step undo history. The keys, the
// mouse and the context menu are in editbox_keys.h, editbox_mouse.h and
// editbox_menu.h, the view and the painting in editbox_view.h.
// Window thread only; the calls act on the current dialog, and an id that
// does not denote an editbox stops the program with the toolkit's fatal
// message.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "gui/text_model.h"

namespace tavrin {

constexpr int32_t editbox_undo_limit = 64;

struct editbox_snapshot {
  text_model text;  // shares its unchanged stored lines with the others
  int32_t first_line = 1;
  int32_t first_column = 0;
};

// What the editbox's last paint drew with: a paint with another look
// redraws every line even without the paint hints.
struct editbox_look {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // window pixels
  uint32_t field = 0, ink = 0;
  int32_t cell_width = 0, font_height = 0;
  int32_t surface_width = 0, surface_height = 0;
  bool operator==(const editbox_look&) const = default;
};

struct editbox_record : control_kind_data {
  int32_t cell_width = 1;     // pixels: the width of "W" in the control's font
  int32_t visible_lines = 1;  // whole rows that fit
  uint8_t selecting = 0;
  text_position anchor;
  text_model text;
  int32_t first_line = 1;    // 1-based, the top visible line
  int32_t first_column = 0;  // 0-based, the leftmost visible column
  int32_t undo_position = 0;
  std::vector<editbox_snapshot> snapshots;  // size() is the undo count
  editbox_look painted;
};

// The next paint draws the whole editbox (a hidden editbox's pixels are
// painted over by the dialog's background).
void mark_editbox_for_repaint(control_record& control);

// The editbox record of an editbox (a program error for other kinds).
editbox_record& editbox_of(control_record& control);
const editbox_record& editbox_of(const control_record& control);
// The editbox with `id` in the current dialog (fatal for other kinds).
control_record& editbox_control(int32_t id);

// The font height in pixels, at least 1, and the cell width (recomputed
// from the control's font).
int32_t editbox_font_height(const control_record& control);
int32_t refresh_cell_width(control_record& control);

void create_editbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t max_line_length,
                    int32_t max_text_lines, int32_t id);
void set_editbox_text(std::u16string_view text, int32_t id);
// All lines joined by CR LF; clears the modified flag.
std::u16string get_editbox_text(int32_t id);
bool is_editbox_modified(int32_t id);
int32_t editbox_line_count(int32_t id);

}  // namespace tavrin
