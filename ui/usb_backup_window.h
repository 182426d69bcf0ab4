// ui/usb_backup_window.h: the backup window (dialog 50), a step machine on
// a one-second timer around backup_thread (inventory/usb_backup.h).
//
//   0 ask for a key -> 1 check the key (every second: present, not the
//   program's, room for the inventory plus 4 MiB, not FAT32)
//     -> 2 "already saved today, another?" (Yes -> 3, No -> close)
//     -> 3 start the copy (close box hidden; a thread that cannot start
//          gives the error of 5 at once, with the close box)
//   4 copying (progress) -> 5 result (set by the thread)
//     -> 6 saved, wait until the key is removed -> 7 ask about another key
//          -> 8 (Yes -> 0, No -> close)
//     -> 9 error (any button closes)
//
// Window thread only; the copy shares transfer_progress, backup_result and
// backup_state with its thread (inventory/usb_transfer_state.h).
#pragma once
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t usb_backup_dialog = 50;

namespace usb_backup_control {
constexpr int32_t first_text = 100, second_text = 101;
constexpr int32_t yes_button = 1000, no_button = 1010;
}  // namespace usb_backup_control

void usb_backup_handler(dialog_event* event);
// The menu's and the reminder's way in: nothing while the window is open.
void open_usb_backup_window();

}  // namespace tavrin
