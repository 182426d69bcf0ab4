// tests/e2e/chat_client_process.h: a chat edition started by a test: a
// copy of the test build named tavrin_chat in a folder of its own, with
// its own home and XDG folders (tests/app/client_environment.h), the null
// host (or an X display), TZ=UTC, the chat's clock at 12:00, its trace on,
// its chat lines dumped to chat.txt and, on the null host, an input
// script. Ended by its PID.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/client_environment.h"
#include "tests/e2e/client_folder.h"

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
    make_client_folder(folder_, "tavrin_chat", settings);
  }

  // Starts the program on the null host with the script (and the link,
  // when given); the window `dump` ("<dialog id>") is written to
  // `dump_file()` when the script ends.
  void start(const std::string& script, const std::string& link = "", const std::string& dump = "") {
    std::ofstream(folder_ / "script.txt") << script;
    std::vector<std::string> env = environment();
    env.push_back("TAVRIN_TEST_INPUT=" + (folder_ / "script.txt").string());
    if (!dump.empty()) env.push_back("TAVRIN_TEST_DUMP_WINDOW=" + dump + " " + dump_file().string());
    spawn(process_, std::move(env), link, "client");
  }
  // Starts the program on the X display (and with the link, when given).
  void start_on_display(const std::string& display, const std::string& link = "") {
    spawn(process_, on_display(environment(), display), link, "client");
  }
  pid_t pid() const { return process_.pid(); }
  // A further copy started in the same folder on the null host: its exit
  // status, or -1 when it did not end by itself within the ceiling (it is
  // then ended by its PID).
  int run_another() {
    child_process other;
    spawn(other, environment(), "", "another");
    return other.wait_exit(client_trace_ceiling);
  }

  void stop() { process_.stop(); }
  bool running() { return process_.running(); }

  // The trace, its lines ending with "\n" alone.
  std::string trace() const { return client_trace(folder_); }
  // Waits (at most the ceiling) until the trace holds the text `times`
  // times; false when the process ended first, the ceiling passed or a
  // script stopped.
  bool trace_shows(const std::string& text, int times = 1) {
    return client_trace_shows(folder_, process_, text, times, client_trace_ceiling);
  }
  std::string chat_dump() const { return read_text(folder_ / "chat.txt"); }
  std::filesystem::path dump_file() const { return folder_ / "window.png"; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string report(const std::string& name) const { return client_report(folder_, name); }

 private:
  std::vector<std::string> environment() const {
    std::vector<std::string> env = client_environment(folder_);
    env.push_back("TZ=UTC");
    env.push_back("TAVRIN_TEST_LOCAL_TIME=12:00");
    env.push_back("TAVRIN_TEST_CHAT_DUMP=" + (folder_ / "chat.txt").string());
    return env;
  }
  // The program started in the folder, its output in <name>.out and .err.
  void spawn(child_process& process, std::vector<std::string> env, const std::string& link,
             const std::string& name) {
    std::vector<std::string> arguments;
    if (!link.empty()) arguments.push_back(link);
    process.start({folder_ / "tavrin_chat", std::move(arguments), folder_, folder_ / (name + ".out"),
                   folder_ / (name + ".err"), std::move(env)});
  }

  std::filesystem::path folder_;
  child_process process_;
};

}  // namespace tavrin::test
