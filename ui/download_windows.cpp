/*
 * Shows how two long transfers advance without taking part in them. The update window takes its
 * percentage from the notification itself, while the backup window uses a notification only as a
 * signal to read the shared backup state again. Both raise their open flag on creation and clear
 * it on close. A close of the backup window is also remembered, and the function that opens it
 * then does nothing.
 */
#include "ui/download_windows.h"

#include <cstdio>

#include "client/core/backup_download.h"
#include "client/core/main_window_placement.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "ui/window_catalogue.h"

namespace tavrin {

std::atomic<bool> receiving_new_executable{false};
std::atomic<bool> backup_window_closed_by_user{false};

namespace {

constexpr int32_t first_line = 100, second_line = 101;
constexpr int32_t status_text = 1000, share_text = 2000;
constexpr char backup_file[] = "tavrin_server_database.db";

void create_update_window() {
  window_open_flag(update_progress_window) = 1;
  set_dialog_position(10, 10);
  set_dialog_size(200, 60);
  set_border_width(2);
  set_title_height(0);
  set_dialog_colors(0xD7D7D7, 0x707070, 0x008000, 0x008000, 0x262626, 0x000000);
  set_background_color(0x008000);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xF7F7F7));
  create_text(14, 10, 180, 24, first_line);
  // Read only here, so the flag has to be set before the window is created.
  set_text(receiving_new_executable ? "Loading new version" : "Loading update", first_line);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0xF7F7F7));
  create_text(14, 34, 180, 20, second_line);
  set_text("Please wait ...", second_line);
}

// Repaints from the shared state, so a missed notification costs nothing: the next one shows the
// latest numbers.
void show_backup_download_state() {
  backup_progress& state = backup_state();
  set_text(backup_status_text(state.status), status_text);
  uint64_t total = state.total_blocks;
  if (total != 0) set_text(backup_share_text(state.blocks_written, total), share_text);
}

void create_backup_window() {
  int32_t width = 0, height = 0;
  get_main_client_size(width, height, true);
  set_dialog_position((width - 400) / 2, 100);
  set_dialog_size(400, 80);
  set_border_width(0);
  set_resize_border(4);
  set_title_height(20);
  set_close_box(1);
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(0x3E3E3E);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_default_font(make_font_record("Arial", 16, 0, 0xC0C0C0));
  create_text(14, 10, 372, 20, status_text);
  create_text(14, 35, 372, 20, share_text);
  // Notifies itself so that the lines show the current state without waiting for the transfer's
  // next report. The value 100 is not looked at.
  notify_dialog(backup_download_window, 100);
  window_open_flag(backup_download_window) = 1;
  // A newly created window cancels the memory of an earlier close.
  backup_window_closed_by_user = false;
}

}  // namespace

std::string update_progress_text(int32_t value) {
  if (value < 0) return "error";
  char text[48];
  std::snprintf(text, sizeof text, "Progress (%d %%)", value);
  return text;
}

void update_progress_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_update_window(); return;
    case dialog_event_close: window_open_flag(update_progress_window) = 0; return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    // The percentage replaces the "Loading" line; the "Please wait" line below it stays.
    case dialog_event_notify: set_text(update_progress_text(event->data[1]), first_line); return;
    default: return;
  }
}

void open_update_window(bool new_executable) {
  // Stored first because creation chooses its text from it. If the window is already open, its
  // text does not change.
  receiving_new_executable = new_executable;
  open_if_closed_window(update_progress_window);
}

// The accents are single Latin-1 bytes, not UTF-8. A status without a case of its own, such as 3,
// reads "error".
std::string backup_status_text(uint32_t status) {
  char text[96];
  switch (status) {
    case 0: std::snprintf(text, sizeof text, "chargement %s en cours ...", backup_file); return text;
    case 1: return "pas de fichier sur le serveur";
    case 2: return "d\xe9j\xe0 fait";
    // The letter e after the accent is written \x65 because a hex escape takes in all hex digits
    // that follow, and a plain e would become part of it.
    case 4: return "serveur occup\xe9 - r\xe9\x65ssayez plus tard";
    case 100: std::snprintf(text, sizeof text, "chargement %s termin\xe9 : OK", backup_file); return text;
    case 101: return "crc error";
    default: return "error";
  }
}

// Computed in floating point, so small shares are not cut to 0: 50 of 200 gives " 25.0 %", padded
// to five characters before the sign.
std::string backup_share_text(uint64_t received, uint64_t total) {
  if (total == 0) return {};
  float share = float(received) * 100.0f / float(total);
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f %%", double(share));
  return text;
}

void backup_download_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_backup_window(); return;
    case dialog_event_close:
      window_open_flag(backup_download_window) = 0;
      backup_window_closed_by_user = true;
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_notify: show_backup_download_state(); return;
    default: return;
  }
}

void open_backup_download_window() {
  // Tested before anything else, so a window the user closed does not come back through this
  // function.
  if (backup_window_closed_by_user) return;
  open_if_closed_window(backup_download_window);
}

}  // namespace tavrin
