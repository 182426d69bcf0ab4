#include "inventory/usb_backup.h"

#include <cerrno>
#include <mutex>

#include "database/database.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_copy_check.h"
#include "inventory/usb_transfer_state.h"
#include "platform/file.h"

namespace tavrin {

namespace {

std::mutex job_lock;
usb_backup_job current_job;
void (*step_hook)(const char*) = nullptr;

void passing(const char* step) {
  if (step_hook) step_hook(step);
}

void progress_procedure(db_handle, float percent) { report_backup_progress(percent); }

int32_t create_backup_folder(const std::string& folder) {
  int rc = folder_create(folder);
  if (rc == -EEXIST) return 0;
  return rc;
}

// The copy, flushed and checked, under its work name.
int32_t write_checked_copy(const std::string& folder, const std::string& work) {
  int32_t rc = db_backup_database(inventory_tables.database, work, progress_procedure);
  if (rc != 0) return rc;
  rc = folder_sync(folder);
  if (rc != 0) return rc;
  rc = check_inventory_copy(work);
  if (rc != 0) write_trace("warning: the backup copy %s failed its check (%d)\n", work, rc);
  return rc;
}

int32_t rename_to_final_name(const std::string& folder, const std::string& work, const std::string& name) {
  std::string final_path = folder + "/" + backup_file_name(backup_local_time(), name);
  passing("renaming");
  int32_t rc = file_rename(work, final_path);
  if (rc != 0) return rc;
  return folder_sync(folder);
}

}  // namespace

void set_usb_backup_job(const usb_backup_job& job) {
  std::lock_guard<std::mutex> hold(job_lock);
  current_job = job;
}

void set_backup_step_hook(void (*hook)(const char* step)) { step_hook = hook; }

void report_backup_progress(float percent) {
  int32_t whole = int32_t(percent);
  if (whole > 99) whole = 99;
  if (whole < 0) whole = 0;
  transfer_progress = whole;
  passing("progress");
}

void backup_thread() {
  usb_backup_job job;
  {
    std::lock_guard<std::mutex> hold(job_lock);
    job = current_job;
  }
  std::string folder = backup_folder(job.mount_point);
  std::string work = folder + "/" + job.name + ".tmp";
  int32_t rc = create_backup_folder(folder);
  if (rc == 0) rc = write_checked_copy(folder, work);
  if (rc == 0) rc = rename_to_final_name(folder, work, job.name);
  if (rc != 0) {
    file_delete(work);
    write_trace("warning: backup to %s failed (%d)\n", folder, rc);
  }
  backup_result = rc;
  backup_state = backup_state_result;
}

}  // namespace tavrin
