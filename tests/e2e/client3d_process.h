// tests/e2e/client3d_process.h: the full client started by a test: a copy
// of the test build named tavrin in a folder of its own, with its own home
// and XDG folders (tests/app/client_environment.h), TZ=UTC, the sky's UTC
// time fixed, its trace on, llvmpipe on four threads, and on the null host
// an input script and the frame dump's path. Ended by its PID.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/client_environment.h"
#include "tests/support/file_text.h"

namespace tavrin::test {

// How long a test waits for a line of the client's trace: key generation,
// log-in and the first frames of llvmpipe under the sanitizers on a loaded
// machine, not a speed measure.
constexpr std::chrono::seconds client3d_ceiling{180};

// The sky's time of the pictures.
inline const std::string client3d_utc = "2026-06-21T10:00:00";

class client3d_process {
 public:
  // Makes the folder with the program, the home and XDG folders and
  // tavrin.ini (trace on, then `settings`, more lines of the file).
  explicit client3d_process(std::filesystem::path folder, const std::string& settings = "")
      : folder_(std::move(folder)) {
    for (const char* sub : {"home", "data", "config"}) std::filesystem::create_directories(folder_ / sub);
    std::ofstream(folder_ / "tavrin.ini") << "[settings]\ntrace=yes\n" << settings;
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin",
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~client3d_process() { stop(); }
  client3d_process(const client3d_process&) = delete;
  client3d_process& operator=(const client3d_process&) = delete;

  // Starts the program on the null host with the script and the link.
  void start(const std::string& script, const std::string& link) {
    std::ofstream(folder_ / "script.txt") << script;
    std::vector<std::string> env = environment();
    env.push_back("TAVRIN_TEST_INPUT=" + (folder_ / "script.txt").string());
    env.push_back("TAVRIN_TEST_DUMP_FRAME=" + frame_file().string());
    run(env, link);
  }
  // Starts the program on the X display with the link.
  void start_on_display(const std::string& display, const std::string& link) {
    std::vector<std::string> env;
    for (std::string& entry : environment())
      if (entry != "TAVRIN_HOST=null" && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
        env.push_back(std::move(entry));
    env.push_back("DISPLAY=" + display);
    run(env, link);
  }
  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = 0;
    return pid_ > 0;
  }
  // Waits (at most the ceiling) for the process to end by itself; its
  // exit status, or -1 when it did not end normally or in time.
  int wait_exit() {
    auto end = std::chrono::steady_clock::now() + client3d_ceiling;
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // The trace, its lines ending with "\n" alone.
  std::string trace() const {
    std::string text = read_text(folder_ / "tavrin.tra");
    std::erase(text, '\r');
    return text;
  }
  // Waits (at most the ceiling) until the trace holds the text `times`
  // times; false when the process ended first, the ceiling passed or the
  // script stopped.
  bool trace_shows(const std::string& text, int times = 1) {
    auto end = std::chrono::steady_clock::now() + client3d_ceiling;
    while (std::chrono::steady_clock::now() < end) {
      std::string now = trace();
      int seen = 0;
      for (size_t at = now.find(text); at != std::string::npos && seen < times; at = now.find(text, at + 1)) ++seen;
      if (seen >= times) return true;
      if (now.find("warning: test script stopped") != std::string::npos || !running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::filesystem::path frame_file() const { return folder_ / "frame.png"; }
  const std::filesystem::path& folder() const { return folder_; }

  // What a failure attaches: the trace, standard error and any crash report.
  std::string report(const std::string& name) const {
    std::string text = "---- " + name + " trace:\n" + trace() + "---- " + name +
                       " standard error:\n" + read_text(folder_ / "client.err");
    std::string crash = read_text(folder_ / "CRASH-REPORT.TXT");
    if (!crash.empty()) text += "---- " + name + " CRASH-REPORT.TXT:\n" + crash;
    return text;
  }

 private:
  std::vector<std::string> environment() const {
    std::vector<std::string> env = client_environment(folder_);
    env.push_back("TZ=UTC");
    env.push_back("TAVRIN_TEST_UTC=" + client3d_utc);
    env.push_back("GALLIUM_DRIVER=llvmpipe");
    env.push_back("LP_NUM_THREADS=4");
    return env;
  }
  // The program started in the folder, its output in client.out and .err.
  void run(std::vector<std::string>& env, const std::string& link) {
    std::string path = (folder_ / "tavrin").string();
    std::string out = (folder_ / "client.out").string(), err = (folder_ / "client.err").string();
    std::string argument = link;
    std::vector<char*> argv{path.data(), argument.data(), nullptr}, envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
          !std::freopen(err.c_str(), "w", stderr))
        ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }

  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int status_ = 0;
};

}  // namespace tavrin::test
