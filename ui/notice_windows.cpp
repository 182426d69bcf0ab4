/*
 * Drives the tutorial by one atomic page number and shows a separate notice about expiring lands.
 * Functions that start, restart or advance the tutorial store the page first and then open, notify
 * or close the dialog; the handler answers the notification by loading the lines of whatever page
 * is current. Creation sends itself the same notification, so the texts are set in one place.
 * Closing either window writes a preference: the finished page for the tutorial, the day for the
 * notice.
 */
#include "ui/notice_windows.h"

#include "client/core/local_facts.h"
#include "client/core/main_window_placement.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "ui/client_look.h"
#include "ui/text_triple.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"

namespace tavrin {

std::atomic<int32_t> tutorial_page{tutorial_finished};

namespace {

constexpr int32_t first_line = 100;
constexpr uint32_t profile_counter_skipping_tutorial = 20;

// Set by the first call of open_tutorial_at_start, so entering the world again does not reopen the
// tutorial.
bool tutorial_started = false;  // window thread

// Rows of the user texts for each page's lines; 0: an empty line.
constexpr int32_t tutorial_rows[6][4] = {
    {34, 0, 0, 0}, {7, 8, 9, 0}, {19, 20, 21, 22}, {15, 16, 0, 0}, {11, 12, 13, 0}, {23, 0, 0, 0},
};

int32_t main_client_width() {
  int32_t width = 0, height = 0;
  get_main_client_size(width, height, true);
  return width;
}

void save_tutorial_page(int32_t page) {
  set_preference_u32(preference::tutorial_step, uint32_t(page));
  save_preferences();
}

void show_tutorial_page() {
  std::array<std::u16string_view, 4> lines = tutorial_lines(tutorial_page);
  // Empty lines are set as well, to clear what the page before left: page 2 fills four lines, page
  // 3 only two.
  for (int32_t i = 0; i < 4; ++i) set_text_w(lines[size_t(i)], first_line + i);
}

void create_tutorial() {
  // Puts the window at the right edge: a client width of 1000 gives x = 480.
  set_dialog_position(main_client_width() - 520, 0);
  set_dialog_size(520, 150);
  set_dialog_colors(0xD7D7D7, 0x707070, 0x004000, 0x004000, 0x262626, 0x000000);
  set_background_color(green_background);
  set_transparency(255, 255);
  set_title_color(0x004000);
  set_forward_input(1);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xF7F7F7));
  set_border_width(2);
  set_title_height(20);
  set_title_w(u" Tutorial (F2)");
  set_close_box(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 22, 0, 0xF7F7F7));
  for (int32_t i = 0; i < 4; ++i) create_text(14, 10 + 30 * i, 492, 24, first_line + i);
  // While the flag is 0, advance_tutorial_page only stores and saves the page. The notification
  // sent next then picks up the newest one.
  window_open_flag(tutorial_window) = 1;
  notify_dialog(tutorial_window, 100);
}

// Storing the finished page also makes advance_tutorial_page turn back pages up to 6 that are
// reported later.
void close_tutorial_for_good() {
  tutorial_page = tutorial_finished;
  save_tutorial_page(tutorial_finished);
  window_open_flag(tutorial_window) = 0;
}

void create_expiring_lands_notice() {
  window_open_flag(expiring_lands_window) = 1;
  apply_green_notice_look();
  set_dialog_position((main_client_width() - 600) / 2, 10);
  set_dialog_size(600, 120);
  set_close_box(1);
  set_title_w(user_text({u"  Message", u"  Message", u"  Nachricht "}));
  static constexpr text_triple lines[3] = {
      {u"Certains des terrains de votre liste vont bient\u00f4t expirer.",
       u"Some of the lands on your list will soon expire.",
       u"Einige der L\u00e4nder auf Ihrer Liste laufen bald ab."},
      {u"Clic droit sur votre avatar, menu \"Mes R\u00f4les\" pour les consulter,",
       u"Right-click on your avatar, menu \"My Roles\" to consult them,",
       u"Rechtsklick auf Ihren Avatar, Men\u00fc \"Meine Rollen\", um sie anzusehen,"},
      {u"avant de les prolonger \u00e9ventuellement.", u"before possibly going to extend them.",
       u"bevor Sie sie eventuell verl\u00e4ngern."},
  };
  for (int32_t i = 0; i < 3; ++i) {
    create_text(14, 10 + 25 * i, 572, 20, first_line + i);
    set_text_w(user_text(lines[i]), first_line + i);
  }
}

}  // namespace

std::array<std::u16string_view, 4> tutorial_lines(int32_t page) {
  std::array<std::u16string_view, 4> lines{};
  // Page 6 has no row in the table, so it and other pages outside 0 to 5 give four empty lines
  // instead of an index past the end.
  if (page < 0 || page > 5) return lines;
  for (size_t i = 0; i < 4; ++i) {
    int32_t row = tutorial_rows[page][i];
    if (row != 0) lines[i] = user_text(user_text_row(row));
  }
  return lines;
}

void open_tutorial_at_start() {
  if (tutorial_started) return;
  tutorial_started = true;
  uint32_t saved = preference_u32(preference::tutorial_step);
  // The saved value is compared while still unsigned, so 4294967295 counts as finished and does
  // not become -1 in the cast. A saved 6 passes through and keeps the window closed too.
  tutorial_page = get_profile_state() >= profile_counter_skipping_tutorial || saved > 6 ? tutorial_finished
                                                                                         : int32_t(saved);
  if (tutorial_page < tutorial_finished) open_or_notify_window(tutorial_window);
}

void restart_tutorial() {
  // Only the page in memory goes back to 0; the preference changes with the next advance or close.
  tutorial_page = 0;
  open_or_notify_window(tutorial_window);
}

void advance_tutorial_page(int32_t page) {
  // Pages only move forward here: on page 3, a call with 2 or 3 returns at once and writes no
  // preferences. Larger numbers than 6 are stored as 6.
  if (page <= tutorial_page) return;
  tutorial_page = page < tutorial_finished ? page : tutorial_finished;
  save_tutorial_page(tutorial_page);
  if (window_open_flag(tutorial_window) == 0) return;
  if (tutorial_page == tutorial_finished)
    close_dialog(tutorial_window);
  else
    notify_dialog(tutorial_window, 100);
}

void tutorial_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_tutorial(); return;
    case dialog_event_close: close_tutorial_for_good(); return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_notify:
      if (event->data[1] == 100) show_tutorial_page();
      return;
    default: return;
  }
}

void show_expiring_lands_notice() { open_if_closed_window(expiring_lands_window); }

void expiring_lands_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_expiring_lands_notice(); return;
    case dialog_event_close:
      window_open_flag(expiring_lands_window) = 0;
      // The day is taken at closing, so a notice left open past midnight stores the later day.
      set_preference_u32(preference::rent_reminder_day, get_local_day_number());
      save_preferences();
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    default: return;
  }
}

// The page in the preferences stays, and the next open_tutorial_at_start reads it again.
void reset_notice_windows() {
  tutorial_started = false;
  tutorial_page = tutorial_finished;
}

}  // namespace tavrin
