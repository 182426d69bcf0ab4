/*
 * Replaces the program's executable by way of a second file, named like it plus
 * new_version_suffix. install_new_executable checks the bytes, writes them under the suffixed name
 * and runs that file; the suffixed process puts its own bytes under the plain name and runs it;
 * the plain process then deletes the suffixed file. run_self_update_step tells the last two cases
 * apart by the process's own path. Files that cannot be opened are tried again at intervals, up to
 * a limit that ends the program.
 */
#include "foundation/update/self_update.h"

#include <cerrno>

#include "foundation/command_line.h"
#include "foundation/crypto/builtin_keys.h"
#include "foundation/crypto/executable_signature.h"
#include "foundation/format.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/process_start.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

constexpr uint32_t retry_period_ms = 1000;
constexpr uint32_t old_file_wait_ms = 500;

// Gives up on a file that stays locked.
void retry_or_give_up(uint32_t& tries, const char* what, const std::string& path) {
  // The caller owns the count, so it runs on over all the failures of one loop. With a limit of 3,
  // two failures sleep and the third gives up.
  if (++tries >= locked_file_retry_limit) {
    write_trace("error: %s stays locked, giving up on %s\n", what, path);
    program_error("a file of the self-update stays locked");
  }
  sleep_ms(retry_period_ms);
}

std::string temporary_name_for(const std::string& path) {
  // The process number keeps two processes off each other's temporary file. The name stays in the
  // target's folder, so the later rename does not cross file systems.
  return path + ".tmp-" + std::to_string(process_id());
}

// The suffixed process: its bytes take the old name, which then runs.
[[noreturn]] void complete_as_new_version(update_role role, const std::string& own) {
  bool traced = role == update_role::server;
  // Needs a path that passed is_new_version_path, which is longer than the suffix; otherwise the
  // subtraction would wrap around.
  std::string old_path = own.substr(0, own.size() - new_version_suffix.size());
  if (traced) write_trace("info: waiting until %s is deleted\n", old_path);
  if (traced) write_trace("info: saving server exec\n");
  // The running file supplies both the bytes and the file mode, so the result can be executed as
  // this one was.
  replace_file_atomically(old_path, read_whole_file(own), own);
  if (traced) write_trace("info: starting process %s\n", old_path);
  // A successful start replaces this process, so the lines below run only on failure.
  int32_t rc = restart_as(old_path);
  write_trace("error: starting %s returned %d\n", old_path, rc);
  program_error("the updated executable cannot be started");
}

}  // namespace

std::string own_executable_path() {
  std::string path = invocation_path();
  if (!path.empty() && path[0] == '/') return path;
  if (path.rfind("./", 0) == 0) path.erase(0, 2);
  // In the folder "/opt", both "./app" and "app" give "/opt/app". The result depends on the
  // current folder, so a relative path needs this call before the folder changes.
  return current_folder() + "/" + path;
}

bool is_new_version_path(std::string_view path) {
  // The strict comparison refuses a name that is nothing but the suffix.
  return path.size() > new_version_suffix.size() &&
         equal_folded(path.substr(path.size() - new_version_suffix.size()), new_version_suffix);
}

bool run_self_update_step(update_role role) {
  bool traced = role == update_role::server;
  std::string own = own_executable_path();
  if (traced) write_trace("info: this is process %s\n", own);
  // Does not return, so everything below runs in the process with the plain name.
  if (is_new_version_path(own)) complete_as_new_version(role, own);
  std::string waiting = own + std::string(new_version_suffix);
  if (traced) write_trace("info: waiting until %s is deleted\n", waiting);
  bool upgraded = false;
  uint32_t tries = 0;
  while (file_present(waiting)) {
    // Set as soon as the file is seen, so the result tells the caller that an update has just been
    // completed.
    upgraded = true;
    sleep_ms(old_file_wait_ms);
    // A failed delete counts as a try only if the file is still there; one that vanished meanwhile
    // ends the loop normally.
    if (file_delete(waiting) != 0 && file_present(waiting))
      retry_or_give_up(tries, "the waiting executable", waiting);
  }
  if (traced) write_trace("info: done\n");
  return upgraded;
}

bool file_present(const std::string& path) {
  uint32_t tries = 0;
  for (;;) {
    int file = file_open(path, file_access::read, file_disposition::open_existing);
    if (file >= 0) {
      file_close(file);
      return true;
    }
    // Only these two errors mean absent. Any other failure leaves the question open and is tried
    // again.
    if (file == -ENOENT || file == -ENOTDIR) return false;
    retry_or_give_up(tries, "file_present", path);
  }
}

std::string read_whole_file(const std::string& path) {
  uint32_t tries = 0;
  int file;
  // A missing file is retried as well, unlike in file_present, so callers should expect the file
  // to exist.
  while ((file = file_open(path, file_access::read, file_disposition::open_existing)) < 0)
    retry_or_give_up(tries, "read_whole_file", path);
  int64_t size = file_size(file);
  std::string bytes(size > 0 ? size_t(size) : 0, '\0');
  int64_t n = bytes.empty() ? 0 : file_read_at(file, bytes.data(), bytes.size(), 0);
  file_close(file);
  // Checked after the close, so the handle is released on this path too. An empty file is valid
  // and gives an empty string.
  if (size < 0 || n != int64_t(bytes.size())) program_error("read_whole_file: short read");
  return bytes;
}

void write_whole_file(const std::string& path, std::string_view bytes) {
  uint32_t tries = 0;
  int file;
  while ((file = file_open(path, file_access::read_write, file_disposition::create_always, 0755)) < 0)
    retry_or_give_up(tries, "write_whole_file", path);
  int64_t n = bytes.empty() ? 0 : file_write_at(file, bytes.data(), bytes.size(), 0);
  // The bytes must reach the disk before replace_file_atomically renames the file, or a crash
  // could leave the final name on incomplete contents.
  int synced = file_sync(file);
  file_close(file);
  if (n != int64_t(bytes.size()) || synced != 0) program_error("write_whole_file: short write");
}

void replace_file_atomically(const std::string& path, std::string_view bytes,
                             const std::string& mode_from) {
  std::string temporary = temporary_name_for(path);
  write_whole_file(temporary, bytes);
  // The mode is set before the rename, so the file never appears under its final name with the
  // wrong permissions. If either step fails, the temporary file is removed.
  if (copy_file_mode(mode_from, temporary) != 0 || file_rename(temporary, path) != 0) {
    file_delete(temporary);
    program_error("the new executable cannot take the old name");
  }
  // The rename is a change to the folder, which needs its own sync to survive a power loss.
  folder_sync(folder_of(path));
}

std::string start_command_line(std::string_view path, std::string_view arguments) {
  std::string line;
  // Quotes keep a path with spaces together when start_process splits the line again.
  if (path.find(' ') != std::string_view::npos) line.append("\"").append(path).append("\"");
  else line.append(path);
  if (!arguments.empty()) line.append(" ").append(arguments);
  if (line.size() > longest_command_line) line.resize(longest_command_line);
  return line;
}

int32_t start_process(std::string_view path, std::string_view arguments, bool) {
  argument_list split = split_command_line(start_command_line(path, arguments));
  if (split.count() == 0) return -EINVAL;
  std::vector<std::string> rest;
  // Starts at 1 because argument 0 is the program, which is passed separately.
  for (uint32_t i = 1; i < split.count(); ++i) rest.emplace_back(split.arguments[i]);
  return spawn_process(std::string(split.arguments[0]), rest);
}

int32_t restart_as(std::string_view path) { return replace_process(std::string(path), {}); }

std::string new_version_path() { return own_executable_path() + std::string(new_version_suffix); }

bool executable_is_authentic(std::string_view bytes) {
  // The length is handed on as 32 bits; a larger one would wrap, and the check would cover only
  // part of the bytes.
  if (bytes.size() > UINT32_MAX) return false;
  uint8_t marker[executable_marker_size];
  executable_marker(marker);
  return executable_authentication_successful(uint32_t(bytes.size()), bytes.data(), sizeof marker,
                                              marker);
}

int32_t install_new_executable(std::string_view bytes) {
  // Comes before the write, so bytes that fail the check never reach the disk.
  if (!executable_is_authentic(bytes)) return -1;
  std::string path = new_version_path();
  write_whole_file(path, bytes);
  copy_file_mode(own_executable_path(), path);
  return restart_as(path);
}

std::string start_error_text(int32_t error_code, std::string_view path, message_language language) {
  const char* format =
      language == message_language::french
          ? "erreur 0x%x lors du d\xc3\xa9marrage de %s\n\nVotre antivirus a probablement effac\xc3\xa9 Tavrin !"
      : language == message_language::german
          ? "Fehler 0x%x beim starten von %s\n\nIhr Antivirus hat vermutlich Tavrin gel\xc3\xb6scht !"
          : "error 0x%x while starting %s\n\nYour antivirus has probably deleted Tavrin !";
  // The cast shows a negative code in two's complement: -2 appears as 0xfffffffe.
  return format_string(format, uint32_t(error_code), path);
}

void show_start_error(int32_t error_code, std::string_view path, message_language language) {
  show_message_box("Tavrin", start_error_text(error_code, path, language));
}

}  // namespace tavrin
