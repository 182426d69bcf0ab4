/*
 * Makes the first client to lock a file its holder and has any later one notify that holder. The
 * handle and path stay in two file-level variables until the close step deletes the file. A
 * process refused the lock reads the id written inside and sends that process a raise request.
 */
#include "client/core/single_instance.h"

#include <cstdlib>
#include <string>

#include "client/core/main_window.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "platform/raise_request.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

file_handle held_file = invalid_file;
std::string held_path;

// strtoll stops at the first character that is not a digit; text without a leading number leaves
// `end` at the start and gives -1.
int64_t read_holder_pid(std::string_view path) {
  std::string text;
  if (read_whole_file(path, text, 64) != 0 || text.empty()) return -1;
  char* end = nullptr;
  long long pid = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? -1 : int64_t(pid);
}

}  // namespace

instance_check hold_single_instance(std::string_view path) {
  // A second open here would be refused by this process's own lock.
  if (held_file != invalid_file) return instance_check::first;
  int file = file_open(path, file_access::read_write, file_disposition::open_always);
  if (file < 0) return instance_check::unknown;
  if (file_lock_range(file, 0, 0, true, false) == 0) {
    std::string pid = std::to_string(process_id());
    // Cut first: writing 812 over a leftover 40961 would otherwise read back as 81261.
    file_set_size(file, 0);
    file_write_at(file, pid.data(), pid.size(), 0);
    held_file = file;
    held_path = std::string(path);
    install_raise_request_handler();
    return instance_check::first;
  }
  file_close(file);
  int64_t pid = read_holder_pid(path);
  if (pid <= 0 || !process_runs_this_program(pid)) return instance_check::unknown;
  int rc = send_raise_request(pid);
  write_trace("info: another client (process %d) runs in this folder: asked to raise its window, rc=%d\n", pid, rc);
  return rc == 0 ? instance_check::other_running : instance_check::unknown;
}

bool check_single_instance() {
  if (hold_single_instance() != instance_check::other_running) return true;
  end_main_window_loop();
  return false;
}

void close_single_instance_file() {
  if (held_file == invalid_file) return;
  file_delete(held_path);
  file_close(held_file);
  held_file = invalid_file;
  held_path.clear();
}

}  // namespace tavrin
