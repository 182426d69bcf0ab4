/*
 * Gives a dialog record its starting state, from identity and frame to fonts, colours and
 * transparency, with lengths converted to pixels through gui_scale.
 */
#include "gui/dialog_record.h"

#include <algorithm>
#include <iterator>

#include "gui/gui_scale.h"

namespace tavrin {

namespace {

constexpr uint32_t default_frame_colors[6] = {0x000000, 0x808080, 0xFF8080, 0xFF8080, 0xE0E0E0, 0xFFFFFF};
constexpr uint32_t default_control_colors[6] = {0x000000, 0x808080, 0xC0C0C0, 0xC0C0C0, 0xE0E0E0, 0xFFFFFF};

}  // namespace

void set_dialog_record_defaults(dialog_record& record, int32_t id, dialog_handler handler) {
  // Clears whatever the record held, including its window, control and focus pointers, without
  // releasing the controls, so the record passed in must not own any yet.
  record = dialog_record{};
  record.id = id;
  record.handler = handler;
  record.show_cmd = 5;
  record.resize_border = 0;
  // Pixels are what the record stores, so later changes must scale too: at a scale of 2 this is 4.
  record.border_width = gui_scale(2);
  record.close_box = 0;
  record.title_font = make_font_record("Tahoma", gui_scale(16));
  record.title_height = gui_scale(20);
  std::copy(std::begin(default_frame_colors), std::end(default_frame_colors), record.frame_colors);
  record.background_color = 0xC0C0C0;
  record.alpha_active = 255;
  record.alpha_inactive = 165;
  record.default_font = make_font_record("Microsoft Sans Serif", gui_scale(12));
  std::copy(std::begin(default_control_colors), std::end(default_control_colors), record.control_colors);
  record.insert_mode_default = 1;
  record.forward_input = 0;
  record.current_alpha = 0;
}

}  // namespace tavrin
