// tests/support/child_process.h: one program started by a test as a child
// process, in a folder of its own with its standard output and error in
// files; polled for its end, waited for within a ceiling, and ended by its
// PID (at the latest when the test's object goes).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

// How a child starts: its program and further arguments, the folder it
// runs in, where its output goes, and its environment (the test's own when
// `environment` is empty).
struct child_start {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder, output, errors;
  std::vector<std::string> environment;
  bool unprivileged = false;  // as user 65534 when the test runs as root
};

class child_process {
 public:
  child_process() = default;
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts the program (after ending one still running); false when no
  // process could be made.
  bool start(const child_start& how) {
    stop();
    std::string program = how.program.string(), out = how.output.string(), err = how.errors.string();
    std::vector<std::string> arguments = how.arguments, environment = how.environment;
    std::vector<char*> argv{program.data()}, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    ended_ = false;
    pid_ = ::fork();
    if (pid_ < 0) {
      pid_ = 0;
      return false;
    }
    if (pid_ == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(how.folder.c_str()) != 0)
        ::_exit(127);
      if (how.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(127);
      if (environment.empty())
        ::execv(program.c_str(), argv.data());
      else
        ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return true;
  }
  pid_t pid() const { return pid_; }
  // False once the process has ended (its status is kept for wait_exit).
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = 0;
      ended_ = true;
    }
    return pid_ > 0;
  }
  // Waits (at most `ceiling`) for the process to end by itself: its exit
  // status, or -1 when it did not end normally or in time.
  int wait_exit(std::chrono::milliseconds ceiling) {
    auto end = std::chrono::steady_clock::now() + ceiling;
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running() || !ended_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;  // reaped by itself, with its status in status_
};

}  // namespace tavrin::test
