// tests/support/server_process.h: the server started as a process in a
// folder prepared by prepare_server_folder (tests/support/server_folder.h):
// its standard output and error in files, waits for a text in its trace or
// another file, its exit status, and the end of the process (killed when
// the test ends).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {

class server_process {
 public:
  // Standard output and error go to `output` and `errors` (by default
  // stdout.txt and stderr.txt of the folder).
  explicit server_process(std::filesystem::path folder, std::filesystem::path output = {},
                          std::filesystem::path errors = {})
      : folder_(std::move(folder)),
        output_(output.empty() ? folder_ / "stdout.txt" : std::move(output)),
        errors_(errors.empty() ? folder_ / "stderr.txt" : std::move(errors)) {}
  ~server_process() { stop(); }
  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  // True when the process started; as another user than root when
  // `unprivileged` (root writes into any folder).
  bool start(bool unprivileged = false) {
    stop();
    mark_ = read_text(trace_file()).size();
    std::string program = (folder_ / "tavrin_server").string();
    std::string out = output_.string(), err = errors_.string(), folder = folder_.string();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(folder.c_str()) != 0)
        ::_exit(127);
      if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(127);
      char* argv[] = {program.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    return true;
  }
  // Waits (at most `seconds`) until the file holds the text; false when the
  // process ended or the time ran out.
  bool shows(const std::filesystem::path& file, const std::string& text,
             int seconds = wait_ceiling_seconds) {
    return wait_for([&] { return read_text(file).find(text) != std::string::npos; }, seconds);
  }
  // The same for the trace written since the last start.
  bool trace_shows(const std::string& text, int seconds = wait_ceiling_seconds) {
    return wait_for([&] { return trace_of_this_start().find(text) != std::string::npos; },
                    seconds);
  }
  // Waits (at most the wait ceiling) for the process to end: its exit status, or -1
  // when it did not end normally or in time.
  int exit_status() {
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool running() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = 0;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::filesystem::path trace_file() const { return folder_ / "tavrin_server.tra"; }
  std::string trace() const { return read_text(trace_file()); }
  // The trace written since the last start.
  std::string trace_of_this_start() const {
    std::string text = trace();
    return text.size() > mark_ ? text.substr(mark_) : std::string();
  }
  std::string output() const { return read_text(output_); }
  std::string errors() const { return read_text(errors_); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  template <typename Condition>
  bool wait_for(Condition condition, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path folder_, output_, errors_;
  pid_t pid_ = 0;
  size_t mark_ = 0;
};

}  // namespace tavrin
