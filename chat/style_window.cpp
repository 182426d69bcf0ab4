/*
 * Builds the dialog on its create event and turns later events into changes of one working style.
 * Picks in the font list, the check boxes and the two colour fields alter that copy and redraw the
 * sample line, while the stored preference stays untouched until Ok. The working style and the
 * colour bytes behind the fields live in one file-wide object that creation resets, so the code
 * serves one window at a time.
 */
#include "chat/style_window.h"

#include <algorithm>
#include <vector>

#include "chat/chat_menu.h"
#include "chat/chat_queue.h"
#include "chat/chat_render.h"
#include "gfx2d/font_record.h"
#include "gui/combo_control.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t sample_id = 100, font_combo = 150, bold_box = 200, italic_box = 201;
constexpr int32_t square_id = 300, strip_id = 301, ok_button = 1000, cancel_button = 2000;
constexpr int32_t picker_side = 100, strip_width = 20;

// The three bytes hold the colour as picked, before limit_dark_color, while working.color holds
// the result after it. Keeping both lets a strip move combine the new blue with the red and green
// as picked, not with values already limited.
struct style_window_state {
  chat_style working;
  int32_t red = 0, green = 0, blue = 0;
};

style_window_state window;

std::u16string ascii_text(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Maps a position 0..99 to a byte: 0 gives 0, 50 gives 12750 / 99 = 128, 99 gives 255. The clamp
// covers positions outside the field, so -5 gives 0 and 120 gives 255.
int32_t byte_of(int32_t numerator) { return std::clamp(numerator * 255 / 99, 0, 255); }

// Red sits in the colour's low byte and so goes first in memory; the fourth byte keeps the 0 of
// the caller's fill.
void put_pixel(std::vector<uint8_t>& picture, size_t at, uint32_t color) {
  picture[at * 4] = uint8_t(color & 0xFF);
  picture[at * 4 + 1] = uint8_t((color >> 8) & 0xFF);
  picture[at * 4 + 2] = uint8_t((color >> 16) & 0xFF);
}

void draw_square() {
  std::vector<uint8_t> picture(size_t(picker_side * picker_side * 4), 0);
  for (int32_t y = 0; y < picker_side; ++y)
    for (int32_t x = 0; x < picker_side; ++x)
      put_pixel(picture, size_t(y * picker_side + x), style_square_color(x, y, window.blue));
  set_image(0, 0, picker_side, picker_side, picture.data(), picture.size(), square_id, false, true);
}

void draw_strip() {
  std::vector<uint8_t> picture(size_t(strip_width * picker_side * 4), 0);
  for (int32_t y = 0; y < picker_side; ++y)
    for (int32_t x = 0; x < strip_width; ++x)
      put_pixel(picture, size_t(y * strip_width + x), uint32_t(style_strip_blue(y)) << 16);
  set_image(0, 0, strip_width, picker_side, picture.data(), picture.size(), strip_id, false, true);
}

void draw_sample() {
  const chat_style& style = window.working;
  // An index past the font table falls back to the last font, which keeps chat_font_name in range;
  // the working style itself is not changed.
  set_font(make_font_record(chat_font_name(std::min<size_t>(style.font, chat_font_count - 1)), 16,
                            int32_t(style.flags & (font_italic | font_bold)), style.color & 0xFFFFFF),
           sample_id);
  set_text_w(user_text({u"Le renard saute par-dessus le chien paresseux !", u"The fox jumps over the lazy dog !",
                        u"Der Fuchs springt \u00fcber den faulen Hund !"}),
             sample_id);
}

void create_style_window() {
  window = {};
  window.working = stored_chat_style();
  window.red = int32_t(window.working.color & 0xFF);
  window.green = int32_t((window.working.color >> 8) & 0xFF);
  window.blue = int32_t((window.working.color >> 16) & 0xFF);
  set_title_w(user_text({u" Style", u" Style", u" Styl"}));
  set_border_width(0);
  set_resize_border(0);
  set_title_height(20);
  set_dialog_position(100, 100);
  set_dialog_size(210, 260);
  set_close_box(1);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(0x3E3E3E);
  set_default_font(make_font_record("Arial", 16, 0, 0xA0A0A0));
  create_text(5, 10, 190, 16, sample_id);
  create_combo(10, 36, 190, 20, 32, 15, 32, 17, font_combo);
  set_editable(0, font_combo);
  // Item ids start at 1, so font 0 is item 1; style_window_handler subtracts the 1 again.
  for (size_t i = 0; i < chat_font_count; ++i) insert_item(int32_t(i) + 1, chat_font_name(i), font_combo, item_attributes{});
  set_edit_text(ascii_text(chat_font_name(std::min<size_t>(window.working.font, chat_font_count - 1))), font_combo);
  create_checkbox_w(10, 64, 60, 20, 16, user_text({u"gras", u"bold", u"fett"}), bold_box);
  set_checkbox((window.working.flags & font_bold) ? 1 : 0, bold_box);
  create_checkbox_w(80, 64, 80, 20, 16, user_text({u"italique", u"italic", u"kursiv"}), italic_box);
  set_checkbox((window.working.flags & font_italic) ? 1 : 0, italic_box);
  create_window(10, 94, strip_width, picker_side, strip_id);
  create_window(40, 94, picker_side, picker_side, square_id);
  create_button_w(15, 202, 80, 32, u"Ok", ok_button);
  create_button_w(115, 202, 80, 32, user_text({u"Annuler", u"Cancel", u"Abbrechen"}), cancel_button);
  // The drawings address their controls by id, so they come after the creation calls, and
  // draw_square needs the blue taken from the stored colour above.
  draw_strip();
  draw_square();
  draw_sample();
  window_open_flag(style_window_id) = 1;
}

void set_working_color(uint32_t color) {
  window.working.color = color & 0xFFFFFF;
  draw_sample();
}

void point_in_pickers(int32_t control, int32_t x, int32_t y) {
  if (control == square_id) {
    window.red = byte_of(x);
    window.green = byte_of(y);
    set_working_color(style_square_color(x, y, window.blue));
  } else if (control == strip_id) {
    // Blue is set before draw_square, which paints the whole square at window.blue.
    window.blue = style_strip_blue(y);
    draw_square();
    draw_strip();
    set_working_color(limit_dark_color(uint32_t(window.red) | uint32_t(window.green) << 8 | uint32_t(window.blue) << 16));
  }
}

void follow_checkbox(int32_t control) {
  uint32_t bit = control == bold_box ? font_bold : control == italic_box ? font_italic : 0;
  if (bit == 0) return;
  window.working.flags = get_checkbox(control) ? (window.working.flags | bit) : (window.working.flags & ~bit);
  draw_sample();
}

void press_button(int32_t control) {
  if (control == ok_button) {
    // Stored before the notification, so that a layout it sets off can find the new style. Cancel
    // skips both, and the next creation overwrites the abandoned copy.
    store_chat_style(window.working);
    notify_dialog(conversation_window_id, 200);
  }
  if (control == ok_button || control == cancel_button) close_this_dialog();
}

}  // namespace

uint32_t style_square_color(int32_t x, int32_t y, int32_t blue) {
  return limit_dark_color(uint32_t(byte_of(x)) | uint32_t(byte_of(y)) << 8 | uint32_t(std::clamp(blue, 0, 255)) << 16);
}

// The strip falls from top to bottom: y 49 gives byte_of(50) = 128 and y 99 gives 0.
int32_t style_strip_blue(int32_t y) { return byte_of(99 - y); }

chat_style style_window_working_copy() { return window.working; }

void style_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_style_window();
    case dialog_event_list_choice:
      // Choices outside 1..chat_font_count are ignored, which keeps the subtraction below from
      // wrapping in the byte.
      if (event->control_id == font_combo && event->data[2] >= 1 && size_t(event->data[2]) <= chat_font_count) {
        window.working.font = uint8_t(event->data[2] - 1);
        draw_sample();
      }
      return;
    case dialog_event_checkbox: return follow_checkbox(event->control_id);
    case dialog_event_window_left_down:
    case dialog_event_window_drag: return point_in_pickers(event->control_id, event->data[3], event->data[4]);
    case dialog_event_button: return press_button(event->control_id);
    case dialog_event_move: return set_dialog_position(event->data[3], event->data[4]);
    case dialog_event_close: window_open_flag(style_window_id) = 0; return;
    default: return;
  }
}

}  // namespace tavrin
