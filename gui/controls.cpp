/*
 * Builds, checks, stores and looks up the control records of the current dialog. A creator gets a
 * record from new_control_record, fills in its kind data and hands it to add_new_control, which
 * runs the checks, links the record and marks its area for repainting. Positions are held in
 * scaled pixels, and the messages convert them back to dialog units. The lookups walk the same
 * ring of records, which release_controls finally frees.
 */
#include "gui/controls.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"

namespace tavrin {

// The order must follow the control_kind enum, as must kind_is_interactive below; a new kind needs
// an entry at the same index in both.
const char* const control_kind_names[control_kind_count] = {
    "a text",    "an edit", "a checkbox", "a radiobutton", "a button", "a window",
    "a listbox", "a scroll", "a tree",    "a combo",       "an editbox",
};

const uint8_t kind_is_interactive[control_kind_count] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Guards the tables indexed by kind: a damaged record stops here instead of reading past an
// array's end.
int32_t checked_kind(const control_record& control) {
  if (control.kind < 0 || control.kind >= control_kind_count) program_error("control record of an unknown kind");
  return control.kind;
}

int32_t control_area_width(const dialog_record& dialog) { return dialog.rect.width() - 2 * dialog.border_width; }

// The border counts twice but the title once: a window 100 high with border 3 and title 20 leaves
// 74.
int32_t control_area_height(const dialog_record& dialog) {
  return dialog.rect.height() - 2 * dialog.border_width - dialog.title_height;
}

// With border 3 and title 20, a control at (10, 5) starts at window pixel (13, 28).
rect control_window_rect(const dialog_record& dialog, const control_record& control) {
  return rect_of_size(control.x + dialog.border_width, control.y + dialog.border_width + dialog.title_height,
                      control.x_size, control.y_size);
}

void check_control_id(int32_t id) {
  dialog_record& dialog = require_current_dialog();
  if (id < 1) gui_fatal_error("control id %d must be >= 1", id);
  bool used = false;
  for_each_control(dialog, [&](control_record& c) {
    // The flag is overwritten at each visit, so the walk has to stop at the first match or a later
    // control would reset it.
    used = c.id == id;
    return !used;
  });
  if (used) gui_fatal_error("control id %d is not unique", id);
}

void check_control_ranges(int32_t kind, const control_record& control, int32_t min_x_size, int32_t min_y_size) {
  (void)kind;
  dialog_record& dialog = require_current_dialog();
  // The limits are pixels, like the record. In an area 194 wide, x may be 0 to 193, and a control
  // at x = 100 may be at most 94 wide.
  const int32_t w = control_area_width(dialog), h = control_area_height(dialog);
  const int32_t id = control.id;
  if (control.x < 0 || control.x >= w)
    gui_fatal_error("control %d : illegal x coordinate %d  (must be in %d .. %d)", id, gui_unscale(control.x), 0,
                    gui_unscale(w) - 1);
  if (control.y < 0 || control.y >= h)
    gui_fatal_error("control %d : illegal y coordinate %d  (must be in %d .. %d)", id, gui_unscale(control.y), 0,
                    gui_unscale(h) - 1);
  // The position was checked first, so w - control.x is at least 1 here.
  if (control.x_size < min_x_size || control.x + control.x_size > w)
    gui_fatal_error("control %d : illegal x_size parameter %d  (must be in %d .. %d)", id,
                    gui_unscale(control.x_size), gui_unscale(min_x_size), gui_unscale(w - control.x));
  if (control.y_size < min_y_size || control.y + control.y_size > h)
    gui_fatal_error("control %d : illegal y_size parameter %d  (must be in %d .. %d)", id,
                    gui_unscale(control.y_size), gui_unscale(min_y_size), gui_unscale(h - control.y));
}

void check_control_collision(int32_t kind, const control_record& control) {
  (void)kind;
  dialog_record& dialog = require_current_dialog();
  const control_record* hit = nullptr;
  // The new control must not be linked yet, or it would be found to collide with itself.
  for_each_control(dialog, [&](control_record& o) {
    if (o.hidden) return true;
    // The strict comparisons let controls touch: one covering x 0 to 49 ends at 50 and does not
    // collide with one that starts at 50.
    if (o.x + o.x_size > control.x && o.y + o.y_size > control.y && o.x < control.x + control.x_size &&
        o.y < control.y + control.y_size) {
      hit = &o;
      return false;
    }
    return true;
  });
  if (!hit) return;
  gui_fatal_error("control %d (x=%d,y=%d,dx=%d,dy=%d) collides with control %d (x=%d,y=%d,dx=%d,dy=%d)", control.id,
                  gui_unscale(control.x), gui_unscale(control.y), gui_unscale(control.x_size),
                  gui_unscale(control.y_size), hit->id, gui_unscale(hit->x), gui_unscale(hit->y),
                  gui_unscale(hit->x_size), gui_unscale(hit->y_size));
}

void link_control(control_record* control) {
  dialog_record& dialog = require_current_dialog();
  control_record* first = dialog.controls;
  if (!first) {
    // A single control is its own neighbour on both sides, so walks need no null test inside the
    // ring.
    control->prev = control->next = control;
    dialog.controls = control;
    return;
  }
  // The last control is the first one's prev, so appending needs no walk. dialog.controls stays on
  // the oldest control, which keeps creation order.
  control_record* last = first->prev;
  control->prev = last;
  control->next = first;
  last->next = control;
  first->prev = control;
}

void add_control(control_record* control, int32_t min_x_size, int32_t min_y_size) {
  const int32_t kind = checked_kind(*control);
  check_control_id(control->id);
  check_control_ranges(kind, *control, min_x_size, min_y_size);
  check_control_collision(kind, *control);
  // Linking follows the checks, so a rejected control never enters the list.
  link_control(control);
  invalidate_control(kind, *control);
}

std::unique_ptr<control_record> new_control_record(int32_t kind, int32_t x, int32_t y, int32_t x_size,
                                                   int32_t y_size, int32_t id) {
  dialog_record& dialog = require_current_dialog();
  auto control = std::make_unique<control_record>();
  control->kind = kind;
  control->id = id;
  control->x = gui_scale(x);
  control->y = gui_scale(y);
  control->x_size = gui_scale(x_size);
  control->y_size = gui_scale(y_size);
  // Font and colours are taken at creation; setting other dialog defaults later does not recolour
  // this control.
  control->font = dialog.default_font;
  std::copy(std::begin(dialog.control_colors), std::end(dialog.control_colors), control->colors);
  return control;
}

control_record& add_new_control(std::unique_ptr<control_record> control, int32_t min_x_size, int32_t min_y_size) {
  // The unique_ptr still owns the record during the checks and gives it up after linking.
  add_control(control.get(), min_x_size, min_y_size);
  return *control.release();  // the dialog's list owns it now
}

control_record& find_control(int32_t id) {
  dialog_record& dialog = require_current_dialog();
  control_record* found = nullptr;
  for_each_control(dialog, [&](control_record& c) {
    if (c.id == id) found = &c;
    return found == nullptr;
  });
  // gui_fatal_error must not return, because the next line dereferences the pointer.
  if (!found) gui_fatal_error("control id %d was not found", id);
  return *found;
}

namespace {

bool kind_in(const control_record& control, std::initializer_list<int32_t> kinds) {
  for (int32_t k : kinds)
    if (checked_kind(control) == k) return true;
  return false;
}

const char* kind_name(int32_t kind) {
  // These kinds come from the caller's arguments, not from a record, so checked_kind has not
  // covered them.
  if (kind < 0 || kind >= control_kind_count) program_error("control kind outside 0..10");
  return control_kind_names[kind];
}

}  // namespace

control_record& find_control_of_kind(int32_t id, int32_t kind) {
  // The id is resolved first, so an unknown id is reported as not found rather than as a wrong
  // kind.
  control_record& c = find_control(id);
  if (!kind_in(c, {kind})) gui_fatal_error("control id %d must denote %s", id, kind_name(kind));
  return c;
}

control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2) {
  control_record& c = find_control(id);
  if (!kind_in(c, {kind1, kind2}))
    gui_fatal_error("control id %d must denote %s or %s", id, kind_name(kind1), kind_name(kind2));
  return c;
}

control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2, int32_t kind3) {
  control_record& c = find_control(id);
  if (!kind_in(c, {kind1, kind2, kind3}))
    gui_fatal_error("control id %d must denote %s, %s or %s", id, kind_name(kind1), kind_name(kind2),
                    kind_name(kind3));
  return c;
}

control_record& find_control_of_kind(int32_t id, int32_t kind1, int32_t kind2, int32_t kind3, int32_t kind4,
                                     int32_t kind5) {
  control_record& c = find_control(id);
  if (!kind_in(c, {kind1, kind2, kind3, kind4, kind5}))
    gui_fatal_error("control id %d must denote %s, %s, %s, %s or %s", id, kind_name(kind1), kind_name(kind2),
                    kind_name(kind3), kind_name(kind4), kind_name(kind5));
  return c;
}

void release_controls(control_record* first) {
  if (!first) return;
  control_record* c = first;
  for (;;) {
    checked_kind(*c);
    // Both the next pointer and the end test are taken before the delete, since the record cannot
    // be read afterwards. A lone control has itself as next and ends the loop at once.
    control_record* next = c->next;
    const bool last = next == first;
    delete c;  // the kind data (text, pixels) goes with the record
    if (last) return;
    c = next;
  }
}

}  // namespace tavrin
