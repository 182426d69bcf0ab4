/*
 * Gives the USB windows their common look and supplies their timer delays, with one override that
 * replaces both the first delay and the period.
 */
#include "ui/usb_window_look.h"

#include <atomic>
#include <string>

#include "client/core/main_window_placement.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/simple_controls.h"

namespace tavrin {

namespace {
// 0 means no override: the first delay is then 0 and the period 1000. A value of 60000 would apply
// to both.
std::atomic<uint32_t> test_period{0};
}  // namespace

void apply_usb_window_look(int32_t width, int32_t height, int32_t title_height, int32_t title_font_height,
                           const text_triple& title) {
  int32_t main_width = 0, main_height = 0;
  get_main_client_size(main_width, main_height, true);
  // Centred across the main window: a width of 1000 and a dialog of 600 give x = 200. A main
  // window narrower than the dialog gives a negative x.
  set_dialog_position((main_width - width) / 2, 10);
  set_dialog_size(width, height);
  set_border_width(0);
  set_title_height(title_height);
  set_title_color(0x4040A0);
  set_transparency(255, 255);
  set_dialog_colors(0xD7D7D7, 0x707070, 0x004000, 0x004000, 0x262626, 0x000000);
  set_background_color(0x004000);
  set_title_font(make_font_record("Tahoma", title_font_height, 0, 0xD0D0D0));
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xFFFFFF));
  set_title_w(user_text(title));
}

void set_button_caption(const text_triple& text, int32_t id) {
  std::string latin;
  // Captions are 8-bit: U+00EE becomes the byte 0xEE, while a character above 0xFF becomes '?'.
  for (char16_t c : user_text(text)) latin += c <= 0xFF ? char(c) : '?';
  set_button_text(latin, id);
}

void set_usb_window_step_period(uint32_t milliseconds) { test_period = milliseconds; }
uint32_t usb_window_first_step_delay() { return test_period.load(); }
uint32_t usb_window_step_period() {
  uint32_t period = test_period.load();
  return period != 0 ? period : 1000;
}

}  // namespace tavrin
