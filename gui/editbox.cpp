/*
 * Creates the multi-line text control and gives access to its text by control id. Each control
 * owns an editbox_record with the text model, the selection state, the scroll position and the
 * measured cell size; the calls find the control, take its record through editbox_of and pass the
 * text work to the model.
 */
#include "gui/editbox.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gui/control_paint.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/editbox_lines.h"
#include "gui/gui_scale.h"

namespace tavrin {

editbox_record& editbox_of(control_record& control) {
  if (checked_kind(control) != kind_editbox || !control.kind_data)
    program_error("editbox record of a control of another kind");
  return static_cast<editbox_record&>(*control.kind_data);
}

const editbox_record& editbox_of(const control_record& control) {
  return editbox_of(const_cast<control_record&>(control));
}

control_record& editbox_control(int32_t id) { return find_control_of_kind(id, kind_editbox); }

// Does nothing for other kinds or a control without its record, where editbox_of would raise a
// program error.
void mark_editbox_for_repaint(control_record& control) {
  if (checked_kind(control) == kind_editbox && control.kind_data) editbox_of(control).text.redraw_all = 1;
}

// At least 1, because create_editbox divides by it.
int32_t editbox_font_height(const control_record& control) { return std::max(control.font.height, 1); }

// Measures "W" in the control's font and stores the width, at least 1. The record must already be
// attached, since editbox_of requires it.
int32_t refresh_cell_width(control_record& control) {
  editbox_record& box = editbox_of(control);
  box.cell_width = std::max(text_width(get_gdi_font(control.font), u"W"), 1);
  return box.cell_width;
}

void create_editbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t max_line_length,
                    int32_t max_text_lines, int32_t id) {
  dialog_record& dialog = require_current_dialog();
  if (max_line_length < 1) gui_fatal_error("max_line_length must be >= 1");
  if (max_text_lines < 1) gui_fatal_error("max_text_lines must be >= 1");
  auto control = new_control_record(kind_editbox, x, y, x_size, y_size, id);
  control->editable = 1;
  auto box = std::make_unique<editbox_record>();
  box->text = make_text_model(max_line_length, max_text_lines, dialog.insert_mode_default);
  box->text.redraw_all = 1;
  // Only whole lines count, and at least one: 100 pixels at a font height of 16 give 6.
  box->visible_lines = std::max(control->y_size / editbox_font_height(*control), 1);
  control->kind_data = std::move(box);
  refresh_cell_width(*control);
  const int32_t s = gui_scale_factor, h = control->font.height;
  add_new_control(std::move(control), 4 * s, 4 * s + h);
}

void set_editbox_text(std::u16string_view text, int32_t id) {
  control_record& control = editbox_control(id);
  editbox_record& box = editbox_of(control);
  load_text(box.text, text);
  box.selecting = 0;
  box.anchor = {};
  box.first_line = 1;
  box.first_column = 0;
  invalidate_control(kind_editbox, control);
}

std::u16string get_editbox_text(int32_t id) { return read_text(editbox_of(editbox_control(id)).text); }

bool is_editbox_modified(int32_t id) { return editbox_of(editbox_control(id)).text.modified != 0; }

int32_t editbox_line_count(int32_t id) { return editbox_of(editbox_control(id)).text.line_count; }

}  // namespace tavrin
