// ui/usb_restore_window.h: the restore window (dialog 51), a step machine on
// a one-second timer around restore_thread (inventory/usb_restore.h).
//
//   0 backup first? (an experienced user whose inventory changed since its
//     last backup is sent to the backup window: -> 8)
//   1 ask for a key -> 2 list the backups of the key -> 3 buttons
//   4 choice: Refresh -> 1, Quit closes, Restore with a chosen line -> 5
//   5 start the copy (a thread that cannot start gives the error of 7)
//   6 copying (progress) -> 7 result (set by the thread) -> 8
//   8 final message: any button closes
//
// Window thread only; the copy shares transfer_progress, restore_result and
// restore_state with its thread (inventory/usb_transfer_state.h).
#pragma once
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t usb_restore_dialog = 51;

namespace usb_restore_control {
constexpr int32_t first_text = 100, second_text = 101, third_text = 102;
constexpr int32_t refresh_button = 1000, restore_button = 1010, quit_button = 1020;
constexpr int32_t backup_list = 500;
}  // namespace usb_restore_control

void usb_restore_handler(dialog_event* event);
// The menu's way in: nothing while the backup or restore window is open.
void open_usb_restore_window();

}  // namespace tavrin
