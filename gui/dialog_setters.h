// gui/dialog_setters.h: what a handler changes of its own dialog: place and
// size, frame, title, colours, fonts, transparency, close box, input
// forwarding and a one-shot timer. Sizes and positions are dialog units
// (the toolkit stores pixels: units times the interface scale); positions
// are relative to the main window's client area, whose origin is the window
// manager's origin. Every setter but set_timer first checks that it runs in
// a dialog handler (the fatal check of dialogs.h). During a move or resize
// event the position setters write into the change in progress instead.
// Window thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "gfx2d/font_record.h"

namespace tavrin {

void set_dialog_position(int32_t x, int32_t y);
void set_dialog_size(int32_t x_size, int32_t y_size);
void set_border_width(int32_t width);
void set_title_height(int32_t height);
void set_dialog_colors(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5);
void set_background_color(uint32_t color);
void set_default_font(const font_record& font);
void set_title(std::string_view text);
void set_title_w(std::u16string_view text);
void set_title_color(uint32_t color);
void set_title_font(const font_record& font);
void set_resize_border(int32_t width);
void set_transparency(int32_t active, int32_t inactive);
void set_forward_input(uint8_t flag);
void set_close_box(uint8_t flag);
// Starts or restarts the current dialog's one-shot timer; event 31 when it
// fires. It must be called within a dialog handler (no check is made).
void set_timer(uint32_t milliseconds);
// The whole window invalidated, without erasing.
void redraw_dialog();

}  // namespace tavrin
