// gui/controls.h: the controls of a dialog. A control is no window: it is a
// record in its dialog's circular control list (creation order), laid out in
// pixels inside the dialog's control area, which starts at (border_width,
// border_width + title_height) in the window. Every creator ends with
// add_control, which checks the id, the rectangle and overlaps with the
// visible controls and stops the program with the toolkit's fatal message
// on any misuse, before anything changes. Lookups by id make the same
// checks. Window thread only; every call acts on the current dialog.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "gfx2d/font_record.h"
#include "gfx2d/region.h"
#include "gfx2d/surface.h"
#include "gui/dialog_record.h"

namespace tavrin {

enum control_kind : int32_t {
  kind_text = 0,
  kind_edit = 1,
  kind_checkbox = 2,
  kind_radiobutton = 3,
  kind_button = 4,
  kind_window = 5,
  kind_listbox = 6,
  kind_scroll = 7,
  kind_tree = 8,
  kind_combo = 9,
  kind_editbox = 10,
  control_kind_count = 11,
};

// "a text", "an edit", ... indexed by kind, for the fatal messages.
extern const char* const control_kind_names[control_kind_count];
// 0 for text, 1 for the others: an interactive control takes the focus and
// catches the pointer; a text lets the pointer drag the window.
extern const uint8_t kind_is_interactive[control_kind_count];

// The kind data of the edit, combo, list and scroll kinds, owned by the
// control and freed with it.
struct control_kind_data {
  virtual ~control_kind_data() = default;
};

struct control_record {
  int32_t kind = 0;
  int32_t id = 0;
  int32_t x = 0, y = 0, x_size = 0, y_size = 0;  // pixels inside the control area
  font_record font;                               // height in pixels
  std::u16string text;
  uint16_t hotkey = 0;
  control_record* prev = nullptr;
  control_record* next = nullptr;
  uint8_t hidden = 0;
  uint32_t colors[6] = {};
  // Kind data of the simple kinds (simple_controls.h).
  uint8_t pressed = 0;      // button
  int32_t box_width = 0;    // checkbox, radiobutton (pixels)
  uint8_t editable = 0;     // checkbox, radiobutton
  uint8_t checked = 0;      // checkbox
  uint8_t selected = 0;     // radiobutton
  int32_t group = 0;        // radiobutton
  surface image;            // window: its off-screen pixels
  uint8_t image_valid = 0;  // window
  std::unique_ptr<control_kind_data> kind_data;  // edit, combo, listbox, tree, scroll
};

// A kind outside 0..10 is a program error.
int32_t checked_kind(const control_record& control);

// A new control of the current dialog: the scaled rectangle (dialog units
// in), the dialog's default font and control colours.
std::unique_ptr<control_record> new_control_record(int32_t kind, int32_t x, int32_t y, int32_t x_size,
                                                   int32_t y_size, int32_t id);
// add_control, then the dialog's list owns the control.
control_record& add_new_control(std::unique_ptr<control_record> control, int32_t min_x_size, int32_t min_y_size);

// The last step of every creator (sizes in pixels): the checks, then the
// control joins the list and its rectangle is invalidated.
void add_control(control_record* control, int32_t min_x_size, int32_t min_y_size);
void check_control_id(int32_t id);
void check_control_ranges(int32_t kind, const control_record& control, int32_t min_x_size, int32_t min_y_size);
void check_control_collision(int32_t kind, const control_record& control);
void link_control(control_record* control);

// The first control with the id, hidden or not.
control_record& find_control(int32_t id);
control_record& find_control_of_kind(int32_t id, int32_t kind);
control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2);
control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2, int32_t kind3);
control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2, int32_t kind3, int32_t kind4,
                                     int32_t kind5);

// Frees every control of the list (the window's last message).
void release_controls(control_record* first);

// Visits each control in list order; `visit` returns false to stop.
template <class Visit>
void for_each_control(const dialog_record& dialog, Visit visit) {
  control_record* first = dialog.controls;
  if (!first) return;
  control_record* c = first;
  do {
    checked_kind(*c);
    control_record* next = c->next;
    if (!visit(*c)) return;
    c = next;
  } while (c != first);
}

// The control's rectangle in window pixels.
rect control_window_rect(const dialog_record& dialog, const control_record& control);
// The width and height of the control area in pixels.
int32_t control_area_width(const dialog_record& dialog);
int32_t control_area_height(const dialog_record& dialog);

}  // namespace tavrin
