/*
 * Sets the colours, fonts, title bar and transparency of the current dialog to one of two shared
 * looks.
 */
#include "ui/client_look.h"

#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"

namespace tavrin {

void apply_client_look() {
  set_border_width(0);
  set_title_height(20);
  set_title_color(0x4E4E4E);
  set_title_font(make_font_record("Tahoma", 14, 0, 0xA0A0A0));
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(dark_background);
  set_transparency(255, 255);
  // A window that wants another text font sets it after this call, as the Connect window does for
  // its hint lines.
  set_default_font(make_font_record("Microsoft Sans Serif", 18, 0, 0xA0A0A0));
}

// Unlike the dark look, this one also sets forward input.
void apply_green_notice_look() {
  set_title_height(20);
  set_border_width(0);
  set_title_color(0x4040A0);
  set_transparency(255, 255);
  set_dialog_colors(0xD7D7D7, 0x707070, 0x004000, 0x004000, 0x262626, 0x000000);
  set_background_color(green_background);
  set_title_font(make_font_record("Tahoma", 14, 0, 0xD0D0D0));
  set_forward_input(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xFFFFFF));
}

}  // namespace tavrin
