// gui/dialogs.h: opening, closing, notifying and activating dialogs, the
// current dialog, and the toolkit's fatal check.
//
// A dialog is one window of the window manager (winsys/), owned by the main
// window and known by a numeric id; at most one exists per id. Windows are
// made and destroyed on the window thread only: other threads reach it by
// messages. open_dialog sends msg_create_dialog to the main window, whose
// procedure calls create_dialog_window; close_dialog sends
// msg_dialog_close_request to the dialog, which runs its close event and
// posts msg_dialog_destroy_now to itself; notify_dialog posts
// msg_dialog_notification, which becomes event 30 with the exact value.
//
// Every dialog window has the one procedure of dialogs.cpp: the lifecycle
// is handled there, the rest by the toolkit's other files:
//   dialog_events.h    input, focus, hit tests, position changes, timer
//   dialog_setters.h   what a handler changes of its dialog
//   controls.h         control records, their checks and lookups
//   simple_controls.h  text, button, checkbox, radiobutton, window controls
//   control_paint.h    painting, fonts, caret
//   popup_menu.h       the three-level popup menu
//   gui_hooks.h        what the toolkit needs of the main window above it
//
// Threads:
//   any thread      open_dialog, close_dialog (both wait for the window
//                   thread: the caller must hold no lock the window thread
//                   takes; test builds stop such a call), notify_dialog
//                   (never waits), get_dialog_window
//   window thread   everything else of the toolkit
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/format.h"
#include "gui/dialog_record.h"
#include "winsys/window_system.h"

namespace tavrin {

constexpr uint32_t msg_create_dialog = msg_user + 20;         // to the main window: wparam id, lparam handler
constexpr uint32_t msg_dialog_close_request = msg_user + 22;  // to a dialog, sent
constexpr uint32_t msg_dialog_destroy_now = msg_user + 23;    // to a dialog, posted by itself
constexpr uint32_t msg_dialog_notification = msg_user + 24;   // posted: lparam the value (signed 32-bit)

// The window system and main window that the calls reach; set by the client
// core once its main window exists, cleared (nullptr, 0) before it goes.
void attach_dialog_windows(window_system* system, window_handle main_window);
window_system* dialog_window_system();
window_handle dialog_main_window();

// Returns after the dialog's create event ran, or after its creation was
// refused (the open was cancelled meanwhile). Opening an open id is a
// program error.
void open_dialog(int32_t id, dialog_handler handler);
// Returns after the handler saw its close event; an id not open: nothing.
void close_dialog(int32_t id);
// Inside a handler: close_dialog of the current dialog.
void close_this_dialog();
void notify_dialog(int32_t id, int32_t value);
// Makes the id's window active (0: the main window; an id without window: none).
void activate_dialog(int32_t id);
// The open window of the id, or 0.
window_handle get_dialog_window(int32_t id);

// The dialog on which the toolkit's calls act (nullptr outside handlers).
dialog_record* current_dialog();
void set_current_dialog(dialog_record* record);

// The main window's part of an open: makes the record and the window, shows
// it with its show command. 0 when the creation was refused.
window_handle create_dialog_window(int32_t id, dialog_handler handler);
// The record of a dialog window, nullptr for any other window.
dialog_record* dialog_record_of(window_handle window);
std::vector<window_handle> dialog_windows();

// Misuse of the toolkit: the text (cut to 1023 bytes) in a modal box
// "Gui - Fatal Error" (on standard error and in the trace when no box can be
// shown), then a program error.
[[noreturn]] void gui_fatal_error_text(std::string_view text);

template <class... Args>
[[noreturn]] void gui_fatal_error(std::string_view format, const Args&... args) {
  gui_fatal_error_text(format_string(format, args...));
}

// The fatal check of the calls that act on the current dialog.
dialog_record& require_current_dialog();

}  // namespace tavrin
