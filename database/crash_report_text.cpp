#include "database/crash_report_text.h"

#include <mutex>

#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {
std::mutex folder_lock;
std::string folder_override;  // guarded by folder_lock
}  // namespace

void set_crash_report_folder(std::string_view folder) {
  std::lock_guard<std::mutex> guard(folder_lock);
  folder_override.assign(folder);
}

std::string crash_report_path() {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(folder_lock);
    folder = folder_override;
  }
  if (folder.empty()) folder = folder_of(executable_path());
  return folder + "/CRASH-REPORT.TXT";
}

void append_crash_report_text(std::string_view text) {
  int file = file_open(crash_report_path(), file_access::read_write, file_disposition::open_always);
  if (file < 0) return;
  (void)file_append(file, text.data(), text.size());
  file_close(file);
}

}  // namespace tavrin
