// gui/simple_controls.h: the five simple control kinds (static text, push
// button, checkbox, radiobutton and the window control, a drawing surface
// with its own pixels), their creators and calls, and the calls that apply
// to controls of any kind (font, focus, visibility, position, size, text
// measuring). Positions and sizes are dialog units unless said otherwise;
// 8-bit texts are widened byte by byte (Latin-1). Every call acts on the
// current dialog and finds its control by id with the fatal checks of
// controls.h. Window thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gfx2d/font_record.h"
#include "gui/controls.h"

namespace tavrin {

void create_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id);
void create_button(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::string_view text, int32_t id);
void create_button_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::u16string_view text, int32_t id);
void create_checkbox(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width, std::string_view text,
                     int32_t id);
void create_checkbox_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                       std::u16string_view text, int32_t id);
void create_radiobutton(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                        std::string_view text, int32_t group, int32_t id);
void create_radiobutton_w(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t box_width,
                          std::u16string_view text, int32_t group, int32_t id);
void create_window(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t id);

// A caption without its "&" prefixes; the character after a single "&"
// becomes the hotkey (the last one wins, 0 when none); "&&" is one "&".
struct parsed_caption {
  std::u16string text;
  uint16_t hotkey = 0;
};
parsed_caption parse_caption(std::u16string_view caption);

void set_text(std::string_view text, int32_t id);
void set_text_w(std::u16string_view text, int32_t id);
void set_button_text(std::string_view text, int32_t id);

uint8_t get_checkbox(int32_t id);
void set_checkbox(uint8_t state, int32_t id);
void set_radiobutton(int32_t id);
// The id of the first selected radiobutton of the group, 0 when none.
int32_t get_radiobutton(int32_t group);
// Checkbox and radiobutton (the edit kinds add theirs).
void set_editable(uint8_t flag, int32_t id);
// The user's choice: selects an editable radiobutton and sends event 9.
void select_radiobutton(dialog_record& dialog, control_record& control);

// Window controls.
void set_draw_color(uint32_t color, int32_t id);
void fill_rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t id);
void draw_text(int32_t x, int32_t y, int32_t x_size, int32_t y_size, std::u16string_view text,
               uint32_t background, int32_t id, int32_t dx, int32_t dy);
// pixels: width x height pixels of 4 bytes (red, green, blue, unused), top
// row first; another length than 4 x width x height is a program error.
void set_image(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels, size_t length, int32_t id,
               bool show_now, bool scaled);
void resize_control(int32_t x_size, int32_t y_size, int32_t id);

// Any kind.
void set_font(const font_record& font, int32_t id);
font_record get_font(int32_t id);
void set_focus(int32_t id);
void show_control(bool visible, int32_t id);
void show_controls(bool visible, int32_t first_id, int32_t last_id);
void move_control(int32_t x, int32_t y, int32_t id);
// Widths in dialog units of a text in a font given in dialog units.
int32_t measure_text(std::u16string_view text, const font_record& font);
int32_t measure_text_8bit(std::string_view text, const font_record& font);

}  // namespace tavrin
