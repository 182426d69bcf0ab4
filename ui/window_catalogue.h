// ui/window_catalogue.h: the map of the client's windows.
//
// Every window is a dialog of gui/ known by its id. This file lists the ids
// with their titles, gives the handler of each (windows not built yet get a
// plain stand-in window with their title), and holds the four ways a
// window is opened:
//   toggle           open flag set: close it; clear: open it
//   open-or-notify   open flag set: notify 100; clear: open it
//   open-if-closed   open flag clear: open it (the window clears the flag
//                    at its close event)
//   open-once        the flag is set at the first open and never cleared
// Every opener tests its flag first: the toolkit stops the program when an
// open id is opened again.
//
// Threads: the openers may be called from any thread that holds no lock the
// window thread takes (open_dialog and close_dialog wait for it); the flags
// are atomic.
#pragma once
#include <atomic>
#include <cstdint>

#include "gui/dialog_record.h"
#include "ui/text_triple.h"

namespace tavrin {

enum window_id : int32_t {
  install_wait_window = 1,
  update_progress_window = 2,
  my_profile_window = 3,
  connect_window = 4,
  people_window = 5,
  camera_window = 6,
  edit_object_window = 7,
  edit_mesh_window = 8,
  object_list_window = 9,
  land_info_window = 10,
  rent_land_window = 11,
  domain_info_window = 12,
  search_land_window = 13,
  my_roles_window = 14,
  inventory_window = 15,
  graphics_window = 16,
  message_window = 19,
  scripts_running_window = 23,
  info_banner_window = 28,
  tutorial_window = 29,
  backup_download_window = 44,
  chat_toolbar_window = 46,
  expiring_lands_window = 47,
  walk_window = 48,
  backup_reminder_window = 49,
  first_profile_window = 130,
  last_profile_window = 139,
  conversation_window = 1000,
  popup_menu_window = 2000,
};

// The English title, blanks included; empty for windows without a title
// and for ids outside the catalogue.
text_triple window_title(int32_t id);
// True for the ids of the catalogue (1..51 as listed, 130..139, 1000, 2000,
// 4000..4004, 4100..4102, 4500 and up).
bool is_catalogued_window(int32_t id);

// The handler of a window: the built window's, or the stand-in window that
// shows the catalogue title until its own handler exists.
dialog_handler handler_for_window(int32_t id);

// A window whose own handler comes in a later version: its title bar and
// the client look, so that its opener and its place in the close order work.
void stand_in_window_handler(dialog_event* event);

// The open flag of a fixed window 1..51 or of the conversation (1000);
// other ids are a program error.
std::atomic<uint8_t>& window_open_flag(int32_t id);

void toggle_window(int32_t id);
void open_or_notify_window(int32_t id);
void open_if_closed_window(int32_t id);
void open_once_window(int32_t id);

// The flags back to clear (tests, the module reset of a new process).
void reset_window_open_flags();

}  // namespace tavrin
