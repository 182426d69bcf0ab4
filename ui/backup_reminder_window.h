// ui/backup_reminder_window.h: the reminder to back the inventory up
// (dialog 49).
//
// check_backup_reminder_now, called by the client state machine, opens it
// when the backup window is closed, the user is experienced (profile state
// 255 or more), the inventory's highest item key moved since the last
// backup or restore and today's local day has reached the reminder's day.
// "I'll plug in a USB key" opens the backup window; "Remind me later" puts
// the reminder off by 7 more days each time (7, 14, 21 ...).
//
// Window thread only.
#pragma once
#include <atomic>
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t backup_reminder_dialog = 49;

namespace backup_reminder_control {
constexpr int32_t first_text = 100, second_text = 101, third_text = 102;
constexpr int32_t plug_in_button = 1000, later_button = 1010;
}  // namespace backup_reminder_control

// Highest item key minus the reference key, as computed by the last check.
extern std::atomic<int32_t> inventory_growth;

void check_backup_reminder_now();
void backup_reminder_handler(dialog_event* event);

}  // namespace tavrin
