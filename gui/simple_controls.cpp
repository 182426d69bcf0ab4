/*
 * Creates the simple controls on the current dialog and carries out the calls that alter them
 * afterwards. A creator gets a record from new_control_record, fills in what its kind needs and
 * moves it into add_new_control with two pixel sizes. Later calls look the record up by id, write
 * the new state and mark the control for painting where its look changes. Window controls work
 * differently: drawing goes into the record's own image at once, and just the touched rectangle of
 * the dialog is invalidated. Arguments come in dialog units, while records hold pixels.
 */
#include "gui/simple_controls.h"

#include <algorithm>
#include <memory>

#include "foundation/program_error.h"
#include "gfx2d/blit.h"
#include "gfx2d/paint_context.h"
#include "gui/control_paint.h"
#include "gui/controls.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/editbox.h"
#include "gui/edit_control.h"
#include "gui/gui_scale.h"

namespace tavrin {

namespace {

// Shared by checkboxes, which pass group 0, and radiobuttons. The sign of box_width is tested
// before scaling, and the record then holds the width in pixels.
void create_box_control(int32_t kind, int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                        std::u16string_view text, int32_t group, int32_t id) {
  auto control = new_control_record(kind, x, y, x_size, y_size, id);
  if (box_width < 0) program_error("checkbox or radiobutton box width below 0");
  control->box_width = gui_scale(box_width);
  control->text = std::u16string(text);
  control->editable = 1;
  control->group = group;
  // These values are read before the record is moved away, since `control` is empty afterwards.
  // With s = 2, a box of 20 pixels and a font of 16, the sizes passed are 28 and 24.
  const int32_t s = gui_scale_factor, h = control->font.height, b = control->box_width;
  add_new_control(std::move(control), 4 * s + b, 4 * s + h);
}

// The record keeps the caption without its prefixes and the hotkey apart from it. The width passed
// on is the 4 * s margin alone, so the length of the caption plays no part in it.
void create_button_control(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::u16string_view text, int32_t id) {
  auto control = new_control_record(kind_button, x, y, x_size, y_size, id);
  parsed_caption caption = parse_caption(text);
  control->text = std::move(caption.text);
  control->hotkey = caption.hotkey;
  const int32_t s = gui_scale_factor, h = control->font.height;
  add_new_control(std::move(control), 4 * s, 4 * s + h);
}

// The window control's rectangle (pixels inside it) invalidated in the dialog.
void invalidate_in_control(dialog_record& dialog, const control_record& control, const rect& inside) {
  // With no window yet there is nothing to repaint; the drawing is already in the control's image.
  window_system* system = dialog_window_system();
  if (!system || !dialog.window) return;
  const rect outer = control_window_rect(dialog, control);
  // `inside` is relative to the control, so it is shifted by the control's corner and then cut to
  // the control. For a control at {100, 50, 200, 90}, the inside area {80, 10, 130, 30} becomes
  // {180, 60, 230, 80} and is cut to {180, 60, 200, 80}.
  rect area = intersect_rects({outer.left + inside.left, outer.top + inside.top, outer.left + inside.right,
                               outer.top + inside.bottom},
                              outer);
  if (!area.empty()) system->invalidate(dialog.window, {area.left, area.top, area.right, area.bottom});
}

surface new_window_image(int32_t width, int32_t height) {
  surface image;
  if (make_surface(image, width, height) != gfx2d_ok) program_error("window control: the surface could not be made");
  return image;
}

}  // namespace

// Copies the caption character by character and takes out the prefixes on the way. "&Save E&xit"
// gives the text "Save Exit" and the hotkey "x", as the second prefix overwrites the first. The
// hotkey keeps the case it was written in.
parsed_caption parse_caption(std::u16string_view caption) {
  parsed_caption out;
  for (size_t i = 0; i < caption.size(); ++i) {
    const char16_t ch = caption[i];
    // A "&" at the very end marks nothing and stays in the text: "Save&" is unchanged and has no
    // hotkey. This test also keeps caption[i + 1] below within range.
    if (ch != u'&' || i + 1 == caption.size()) {
      out.text.push_back(ch);
      continue;
    }
    if (caption[i + 1] == u'&') {
      out.text.push_back(u'&');  // the scan goes on at the second "&"
      continue;
    }
    out.hotkey = caption[i + 1];
    out.text.push_back(caption[i + 1]);
    // The marked character has already been copied, so it is stepped over; otherwise it would
    // appear twice.
    ++i;
  }
  return out;
}

// Takes no text; set_text or set_text_w supplies it later.
void create_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id) {
  auto control = new_control_record(kind_text, x, y, x_size, y_size, id);
  const int32_t h = control->font.height;
  add_new_control(std::move(control), 0, h);
}

void create_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::string_view text, int32_t id) {
  create_button_control(x, y, x_size, y_size, widen_8bit(text), id);
}

void create_button_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::u16string_view text, int32_t id) {
  create_button_control(x, y, x_size, y_size, text, id);
}

void create_checkbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width, std::string_view text,
                     int32_t id) {
  create_box_control(kind_checkbox, x, y, x_size, y_size, box_width, widen_8bit(text), 0, id);
}

void create_checkbox_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                       std::u16string_view text, int32_t id) {
  create_box_control(kind_checkbox, x, y, x_size, y_size, box_width, text, 0, id);
}

void create_radiobutton(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                        std::string_view text, int32_t group, int32_t id) {
  create_box_control(kind_radiobutton, x, y, x_size, y_size, box_width, widen_8bit(text), group, id);
}

void create_radiobutton_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                          std::u16string_view text, int32_t group, int32_t id) {
  create_box_control(kind_radiobutton, x, y, x_size, y_size, box_width, text, group, id);
}

void create_window(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id) {
  auto control = new_control_record(kind_window, x, y, x_size, y_size, id);
  if (x_size < 1 || y_size < 1) gui_fatal_error("x_size/y_size is too small");
  // The image is made from the record's size, which is in pixels, and not from the arguments,
  // which are dialog units. It must exist before the record is moved into the dialog.
  control->image = new_window_image(control->x_size, control->y_size);
  control->image_valid = 1;
  const int32_t s = gui_scale_factor;
  add_new_control(std::move(control), s, s);
}

void set_text(std::string_view text, int32_t id) { set_text_w(widen_8bit(text), id); }

// Stores the text as it is: a "&" has no special meaning here, unlike in button captions.
void set_text_w(std::u16string_view text, int32_t id) {
  control_record& control = find_control_of_kind(id, kind_text);
  control.text = std::u16string(text);
  invalidate_control(kind_text, control);
}

// The hotkey is replaced together with the text, so a new caption without a prefix also removes
// the old hotkey.
void set_button_text(std::string_view text, int32_t id) {
  control_record& control = find_control_of_kind(id, kind_button);
  parsed_caption caption = parse_caption(widen_8bit(text));
  control.text = std::move(caption.text);
  control.hotkey = caption.hotkey;
  invalidate_control(kind_button, control);
}

uint8_t get_checkbox(int32_t id) { return find_control_of_kind(id, kind_checkbox).checked; }

// The state is stored as given, not reduced to 0 or 1, and get_checkbox returns that same value.
void set_checkbox(uint8_t state, int32_t id) {
  control_record& control = find_control_of_kind(id, kind_checkbox);
  control.checked = state;
  invalidate_control(kind_checkbox, control);
}

// Selects the button and clears the others of its group. Unlike select_radiobutton, it works on a
// button that is not editable and sends no event.
void set_radiobutton(int32_t id) {
  control_record& control = find_control_of_kind(id, kind_radiobutton);
  dialog_record& dialog = require_current_dialog();
  control.selected = 1;
  redraw_control(dialog, control);
  for_each_control(dialog, [&](control_record& other) {
    // Testing `selected` limits the redraw to buttons that really change. If 10 was selected in a
    // group of 10, 11 and 12, set_radiobutton(11) redraws 11 and 10 and leaves 12 alone.
    if (&other != &control && other.kind == kind_radiobutton && other.group == control.group && other.selected) {
      other.selected = 0;
      redraw_control(dialog, other);
    }
    return true;
  });
}

int32_t get_radiobutton(int32_t group) {
  dialog_record& dialog = require_current_dialog();
  int32_t found = 0;
  for_each_control(dialog, [&](control_record& c) {
    if (c.kind == kind_radiobutton && c.group == group && c.selected) found = c.id;
    // The walk goes on while nothing is found and stops at the first hit.
    return found == 0;
  });
  return found;
}

// The edit kinds hold a second copy of the flag in their own text data, and it must agree with the
// record. For an editbox, open_current_line hands that inner copy to the one-line operations.
void set_editable(uint8_t flag, int32_t id) {
  control_record& control =
      find_control_of_kind(id, kind_edit, kind_combo, kind_editbox, kind_checkbox, kind_radiobutton);
  control.editable = flag;
  if (control.kind == kind_edit || control.kind == kind_combo) edit_of(control).line.editable = flag;
  if (control.kind == kind_editbox) {
    editbox_of(control).text.editable = flag;
    editbox_of(control).text.redraw_all = 1;
  }
  invalidate_control(control.kind, control);
}

void select_radiobutton(dialog_record& dialog, control_record& control) {
  if (!control.editable) return;
  control.selected = 1;
  redraw_control(dialog, control);
  // The walk ends only on coming back to `control`, so it needs the dialog's controls to be linked
  // in a ring.
  for (control_record* other = control.next; other != &control; other = other->next) {
    if (checked_kind(*other) == kind_radiobutton && other->group == control.group && other->selected) {
      other->selected = 0;
      redraw_control(dialog, *other);
    }
  }
  // Sent after the whole group is updated, so a handler that asks get_radiobutton gets the new
  // choice. It is also sent when the button was selected already.
  dialog_event event;
  send_control_event(dialog_event_radiobutton, event, kind_radiobutton, control);
}

// The drawing colour lives in the record's font, so fill_rectangle and draw_text share it and
// set_font replaces it. Pixels already drawn keep their colour.
void set_draw_color(uint32_t color, int32_t id) {
  find_control_of_kind(id, kind_window).font.color = color & 0xFFFFFF;
}

void fill_rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t id) {
  control_record& control = find_control_of_kind(id, kind_window);
  const int32_t s = gui_scale_factor;
  // Both corners are included, hence the extra s. With s = 2, x1 = 3 and x2 = 5 cover the pixels
  // from 6 up to but not including 12, which is three units.
  const rect area{x1 * s, y1 * s, x2 * s + s, y2 * s + s};
  paint_context context = make_paint_context(control.image);
  fill_rect(context, area, control.font.color);
  invalidate_in_control(require_current_dialog(), control, area);
}

void draw_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::u16string_view text,
               uint32_t background, int32_t id, int32_t dx, int32_t dy) {
  control_record& control = find_control_of_kind(id, kind_window);
  const int32_t s = gui_scale_factor;
  // The text ends at its first NUL, so a fixed-length buffer with padding can be passed whole.
  const size_t end = text.find(u'\0');
  if (end != std::u16string_view::npos) text = text.substr(0, end);
  const rect area = rect_of_size(x * s, y * s, x_size * s, y_size * s);
  paint_context context = make_paint_context(control.image);
  fill_rect(context, area, background & 0xFFFFFF);
  const font& f = get_gdi_font(control.font);
  // The text is placed from the bottom of the area. With s = 2, y = 10, y_size = 20, dy = 0 and a
  // font height of 16, its top is 60 - 16 = 44. dx and dy shift the text only; the background and
  // the clipping stay with the area.
  draw_text_clipped(context, f, (x + dx) * s, (y + y_size + dy) * s - font_text_height(f), text, control.font.color,
                    area);
  invalidate_in_control(require_current_dialog(), control, area);
}

void set_image(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels, size_t length, int32_t id,
               bool show_now, bool scaled) {
  control_record& control = find_control_of_kind(id, kind_window);
  if (width <= 0 || height <= 0) return;
  // Checked before any byte is read. The product is formed in size_t because width * height could
  // overflow int32_t.
  if (length != size_t(width) * size_t(height) * 4) program_error("set_image: the pixel array has the wrong length");
  surface picture;
  if (make_surface(picture, width, height) != gfx2d_ok) program_error("set_image: the picture could not be made");
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint8_t* p = pixels + 4 * i;
    // The bytes 0x10, 0x20, 0x30 and any fourth byte give 0xFF102030: the fourth is ignored and
    // the top byte is always 0xFF. The index needs rows without padding on both sides.
    picture.pixels[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  const int32_t s = scaled ? gui_scale_factor : 1;
  const rect destination = rect_of_size(x * s, y * s, width * s, height * s);
  paint_context context = make_paint_context(control.image);
  // Comparing widths is enough, as both directions use the same s; a scaled picture at factor 1
  // takes the plain copy too.
  if (destination.right - destination.left == width)
    blit(context, destination.left, destination.top, picture, {0, 0, width, height});
  else
    stretch_nearest(context, destination, picture, {0, 0, width, height});
  dialog_record& dialog = require_current_dialog();
  invalidate_in_control(dialog, control, destination);
  window_system* system = dialog_window_system();
  // The paint message goes out after the invalidation, so the new area is already marked when it
  // is handled.
  if (show_now && system && dialog.window) system->send(dialog.window, msg_paint, 0, 0);
}

void resize_control(int32_t x_size, int32_t y_size, int32_t id) {
  control_record& control = find_control(id);
  const int32_t w = gui_scale(x_size), h = gui_scale(y_size);
  if (w == control.x_size && h == control.y_size) return;
  const bool window = checked_kind(control) == kind_window;
  if (window && (w < 1 || h < 1)) gui_fatal_error("x_size/y_size is too small");
  // Invalidated once at the old size and again at the new one, so that a shrinking control also
  // repaints the strip it gives up.
  invalidate_control(control.kind, control);
  control.x_size = w;
  control.y_size = h;
  if (window) {
    surface image = new_window_image(w, h);
    paint_context context = make_paint_context(image);
    // The old drawing is kept at the top left and not stretched. Its extent comes from the image
    // itself because the record already holds the new size.
    blit(context, 0, 0, control.image, {0, 0, control.image.width, control.image.height});
    control.image = std::move(image);
  }
  invalidate_control(control.kind, control);
}

// The checks all come before the first write, so a refused font leaves the record as it was. The
// record keeps the height in pixels, which get_font turns back into dialog units.
void set_font(const font_record& font, int32_t id) {
  control_record& control = find_control(id);
  const int32_t kind = checked_kind(control);
  if (kind == kind_listbox || kind == kind_scroll || kind == kind_tree || kind == kind_combo)
    gui_fatal_error("set_font() is only allowed on text, edit, checkbox, radiobutton and buttons\n");
  const int32_t height = gui_scale(font.height);
  if (height < 1) gui_fatal_error("font.height must be >= 1");
  const int32_t s = gui_scale_factor;
  if (kind == kind_text && height > control.y_size) program_error("set_font: the font is taller than the text");
  // Leaves 2 * s above and below the text: at s = 2, a button 40 pixels high takes a font of at
  // most 32.
  if (kind != kind_text && kind != kind_window && height > control.y_size - 4 * s)
    program_error("set_font: the font is taller than the control");
  control.font = font;
  control.font.name[31] = 0;
  control.font.height = height;
  control.font.color &= 0xFFFFFF;
  // In a window control the font matters only to later draw_text calls, so nothing needs
  // repainting.
  if (kind != kind_window) invalidate_control(kind, control);
}

font_record get_font(int32_t id) {
  font_record font = find_control(id).font;
  font.height = gui_unscale(font.height);
  return font;
}

void set_focus(int32_t id) {
  control_record& control = find_control(id);
  if (!kind_is_interactive[checked_kind(control)]) gui_fatal_error("set_focus on control %d is not allowed\n", id);
  dialog_record& dialog = require_current_dialog();
  // Focusing the control that already has the focus changes nothing and redraws nothing.
  if (dialog.focused == &control) return;
  if (dialog.focused) redraw_control(dialog, *dialog.focused);
  dialog.focused = &control;
  redraw_control(dialog, control);
}

void show_control(bool visible, int32_t id) {
  control_record& control = find_control(id);
  const uint8_t hidden = visible ? 0 : 1;
  if (control.hidden == hidden) return;
  control.hidden = hidden;
  invalidate_control(control.kind, control);
}

// Both ends of the id range are included, and ids without a control are passed over without an
// error. The whole window is invalidated once instead of each control separately.
void show_controls(bool visible, int32_t first_id, int32_t last_id) {
  dialog_record& dialog = require_current_dialog();
  for_each_control(dialog, [&](control_record& c) {
    if (c.id >= first_id && c.id <= last_id) c.hidden = visible ? 0 : 1;
    return true;
  });
  window_system* system = dialog_window_system();
  if (system && dialog.window) system->invalidate(dialog.window);
}

void move_control(int32_t x, int32_t y, int32_t id) {
  control_record& control = find_control(id);
  // Compared in pixels, the unit of the record. A real move invalidates the old place before the
  // position changes and the new place after it.
  const int32_t px = gui_scale(x), py = gui_scale(y);
  if (px == control.x && py == control.y) return;
  invalidate_control(control.kind, control);
  control.x = px;
  control.y = py;
  invalidate_control(control.kind, control);
}

// Measures with a copy of the font at its scaled height, the size used on screen, and converts the
// width back. The caller's font is untouched.
int32_t measure_text(std::u16string_view text, const font_record& font) {
  font_record scaled = font;
  scaled.height = gui_scale(font.height);
  return gui_unscale(text_width_16(text, scaled));
}

int32_t measure_text_8bit(std::string_view text, const font_record& font) {
  font_record scaled = font;
  scaled.height = gui_scale(font.height);
  return gui_unscale(text_width_8bit(text, scaled));
}

}  // namespace tavrin
