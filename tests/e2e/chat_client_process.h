// tests/e2e/chat_client_process.h: a chat edition started by a test: a
// copy of the test build named tavrin_chat in a folder of its own, with
// its own home and XDG folders (tests/app/client_environment.h), the null
// host (or an X display), TZ=UTC, the chat's clock at 12:00, its trace on,
// its chat lines dumped to chat.txt and, on the null host, an input
// script. Ended by its PID.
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

// How long a test waits for a line of a client's trace: key generation and
// log-in under the sanitizers on a loaded machine, not a speed measure.
constexpr std::chrono::seconds client_trace_ceiling{120};

class chat_client_process {
 public:
  // Makes the folder with the program, the home and XDG folders and
  // tavrin.ini (trace on, then `settings`, lines of "key=value" of [settings]).
  explicit chat_client_process(std::filesystem::path folder, const std::string& settings = "")
      : folder_(std::move(folder)) {
    for (const char* sub : {"home", "data", "config"}) std::filesystem::create_directories(folder_ / sub);
    std::ofstream(folder_ / "tavrin.ini") << "[settings]\ntrace=yes\n" << settings;
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin_chat");
  }
  ~chat_client_process() { stop(); }
  chat_client_process(const chat_client_process&) = delete;
  chat_client_process& operator=(const chat_client_process&) = delete;

  // Starts the program on the null host with the script (and the link,
  // when given); the window `dump` ("<dialog id>") is written to
  // `dump_file()` when the script ends.
  void start(const std::string& script, const std::string& link = "", const std::string& dump = "") {
    std::ofstream(folder_ / "script.txt") << script;
    std::vector<std::string> env = environment();
    env.push_back("TAVRIN_TEST_INPUT=" + (folder_ / "script.txt").string());
    if (!dump.empty()) env.push_back("TAVRIN_TEST_DUMP_WINDOW=" + dump + " " + dump_file().string());
    run(env, link);
  }
  // Starts the program on the X display (and with the link, when given).
  void start_on_display(const std::string& display, const std::string& link = "") {
    std::vector<std::string> env;
    for (std::string& entry : environment())
      if (entry != "TAVRIN_HOST=null" && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
        env.push_back(std::move(entry));
    env.push_back("DISPLAY=" + display);
    run(env, link);
  }
  pid_t pid() const { return pid_; }
  // A further copy started in the same folder on the null host: its exit
  // status, or -1 when it did not end by itself within the ceiling (it is
  // then ended by its PID).
  int run_another() {
    std::vector<std::string> env = environment();
    pid_t other = spawn(env, "", "another");
    auto end = std::chrono::steady_clock::now() + client_trace_ceiling;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(other, &status, WNOHANG) == other) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    return -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
    return pid_ > 0;
  }

  // The trace, its lines ending with "\n" alone.
  std::string trace() const {
    std::string text = read_text(folder_ / "tavrin.tra");
    std::erase(text, '\r');
    return text;
  }
  // Waits (at most the ceiling) until the trace holds the text `times`
  // times; false when the process ended first, the ceiling passed or a
  // script stopped.
  bool trace_shows(const std::string& text, int times = 1) {
    auto end = std::chrono::steady_clock::now() + client_trace_ceiling;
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
  std::string chat_dump() const { return read_text(folder_ / "chat.txt"); }
  std::filesystem::path dump_file() const { return folder_ / "window.png"; }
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
    env.push_back("TAVRIN_TEST_LOCAL_TIME=12:00");
    env.push_back("TAVRIN_TEST_CHAT_DUMP=" + (folder_ / "chat.txt").string());
    return env;
  }
  void run(std::vector<std::string>& env, const std::string& link) { pid_ = spawn(env, link, "client"); }
  // The program started in the folder, its output in <name>.out and .err.
  pid_t spawn(std::vector<std::string>& env, const std::string& link, const std::string& name) {
    std::string path = (folder_ / "tavrin_chat").string();
    std::string out = (folder_ / (name + ".out")).string(), err = (folder_ / (name + ".err")).string();
    std::string argument = link;
    std::vector<char*> argv{path.data()}, envp;
    if (!argument.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
          !std::freopen(err.c_str(), "w", stderr))
        ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace tavrin::test
