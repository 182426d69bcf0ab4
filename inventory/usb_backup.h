// inventory/usb_backup.h: the copy of INVENTORY.DB to a USB key.
//
// backup_thread writes a consistent copy of the open inventory as
// "<key>/Tavrin-Inventory/<name>.tmp" (db_backup_database flushes it),
// flushes the folder, opens the copy and checks it (check_inventory_copy),
// and only then renames it to "YYYY-MM-DD HHhMM <name> INVENTORY.DB" (local
// time read again after the copy) and flushes the folder once more. On any
// failure the work file is deleted and backup_result holds the negative
// code; at the end the window's state becomes 5.
#pragma once
#include <string>

namespace tavrin {

struct usb_backup_job {
  std::string mount_point;  // the key's mount point
  std::string name;         // the sanitized avatar name
};

// Set by the window before it starts the thread.
void set_usb_backup_job(const usb_backup_job& job);

// The thread's body (no arguments: it reads the job).
void backup_thread();
// db_backup_database's progress procedure: the percent, truncated, 100
// shown as 99.
void report_backup_progress(float percent);

// Test hook: called at each step of the thread ("progress", "renaming");
// a test may end the process there.
void set_backup_step_hook(void (*hook)(const char* step));

}  // namespace tavrin
