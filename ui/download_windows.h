// ui/download_windows.h: the two progress windows of long transfers that
// the client core runs: dialog 2 (a new executable or an update) and
// dialog 44 (the server's database backup, an administrator's tool). They
// only show what the transfer reports. Dialog 2 speaks English and dialog
// 44 French in every interface language.
//
// Threads: the window thread (handlers); the transfer code only notifies.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "gui/dialog_record.h"

namespace tavrin {

// Dialog 2: the first line, then "Progress (37 %)" for each notified
// percentage (a negative value: the transfer failed, "error").
extern std::atomic<bool> receiving_new_executable;
std::string update_progress_text(int32_t value);
void update_progress_handler(dialog_event* event);
// Opens dialog 2 unless it is open.
void open_update_window(bool new_executable);

// Dialog 44: text 1000 by the transfer's status, text 2000 the share
// received ("%5.1f %%"); a total of 0 leaves text 2000 as it is (empty).
std::string backup_status_text(uint32_t status);
std::string backup_share_text(uint64_t received, uint64_t total);
void backup_download_handler(dialog_event* event);
// Opens dialog 44 unless it is open.
void open_backup_download_window();
// Set when the user closed dialog 44: the transfer goes on unseen.
extern std::atomic<bool> backup_window_closed_by_user;

}  // namespace tavrin
