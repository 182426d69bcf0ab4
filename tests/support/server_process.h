// tests/support/server_process.h: the server started as a process in a
// folder prepared by prepare_server_folder (tests/support/server_folder.h):
// its standard error in a file of the folder, a wait for a line of its
// trace, and the end of the process (killed when the test ends).
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/file_text.h"

extern char** environ;

namespace tavrin {

class server_process {
 public:
  explicit server_process(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~server_process() { stop(); }
  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  // True when the process started.
  bool start() {
    std::string program = (folder_ / "tavrin_server").string();
    std::string errors = (folder_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    char* argv[] = {program.data(), nullptr};
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  // Waits (at most 60 s) until the trace holds the text; false when the
  // process ended or the time ran out.
  bool trace_shows(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (trace().find(text) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string trace() const { return read_text(folder_ / "tavrin_server.tra"); }
  std::string errors() const { return read_text(folder_ / "stderr.txt"); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace tavrin
