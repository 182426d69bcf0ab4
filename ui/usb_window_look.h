// ui/usb_window_look.h: what the backup, restore and reminder windows share:
// their look (green background, blue-grey title, centred near the top of
// the main window) and the period of the one-second step timer of the
// backup and restore windows.
#pragma once
#include <cstdint>
#include <string_view>

#include "ui/text_triple.h"

namespace tavrin {

// Inside the create event: size, title and look of the window.
void apply_usb_window_look(int32_t width, int32_t height, int32_t title_height, int32_t title_font_height,
                           const text_triple& title);

// A button's caption from a text of the interface language (every text of
// these windows is Latin-1).
void set_button_caption(const text_triple& text, int32_t id);

// The first step runs at once, each later one after a second. Tests set a
// long period and send the timer events themselves (0 restores the default).
void set_usb_window_step_period(uint32_t milliseconds);
uint32_t usb_window_first_step_delay();
uint32_t usb_window_step_period();

}  // namespace tavrin
