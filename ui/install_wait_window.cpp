/*
 * Shows a fixed two-line notice in the user's language. Everything is set once at creation, and
 * afterwards the window only follows moves.
 */
#include "ui/install_wait_window.h"

#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/simple_controls.h"
#include "ui/text_triple.h"

namespace tavrin {

namespace {

constexpr int32_t heading = 100, advice = 101;

constexpr text_triple heading_text{u"L'installation est en cours", u"The installation is in progress",
                                   u"Die Installation l\u00e4uft"};
constexpr text_triple advice_text{u"Veuillez patienter 5-10 min ...", u"Please wait 5-10 min ...",
                                  u"Bitte 5-10 Min. warten ..."};

void create_install_wait() {
  set_dialog_position(10, 10);
  set_dialog_size(320, 60);
  set_border_width(2);
  // Without a title bar the notice offers no close box of its own.
  set_title_height(0);
  set_dialog_colors(0xD7D7D7, 0x707070, 0x004000, 0x004000, 0x262626, 0x000000);
  set_background_color(0x004000);
  // The larger font is for the heading; a smaller one is set before the advice is created.
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xF7F7F7));
  create_text(14, 10, 300, 24, heading);
  set_text_w(user_text(heading_text), heading);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0xF7F7F7));
  create_text(14, 34, 300, 20, advice);
  set_text_w(user_text(advice_text), advice);
}

}  // namespace

void install_wait_handler(dialog_event* event) {
  // Other events, close included, are ignored: the window keeps no state that would need undoing.
  if (event->code == dialog_event_create) create_install_wait();
  if (event->code == dialog_event_move) set_dialog_position(event->data[3], event->data[4]);
}

}  // namespace tavrin
