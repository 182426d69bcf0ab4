// tests/e2e/client3d_process.h: the full client started by a test: a copy
// of the test build named tavrin in a folder of its own, with its own home
// and XDG folders (tests/app/client_environment.h), TZ=UTC, the sky's UTC
// time fixed, its trace on, llvmpipe on four threads, and on the null host
// an input script and the frame dump's path. Ended by its PID.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/client_environment.h"
#include "tests/e2e/client_folder.h"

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
    make_client_folder(folder_, "tavrin", settings);
  }

  // Starts the program on the null host with the script and the link.
  void start(const std::string& script, const std::string& link) {
    std::ofstream(folder_ / "script.txt") << script;
    std::vector<std::string> env = environment();
    env.push_back("TAVRIN_TEST_INPUT=" + (folder_ / "script.txt").string());
    env.push_back("TAVRIN_TEST_DUMP_FRAME=" + frame_file().string());
    run(std::move(env), link);
  }
  // Starts the program on the X display with the link.
  void start_on_display(const std::string& display, const std::string& link) {
    run(on_display(environment(), display), link);
  }
  pid_t pid() const { return process_.pid(); }
  void stop() { process_.stop(); }
  bool running() { return process_.running(); }
  // Waits (at most the ceiling) for the process to end by itself; its
  // exit status, or -1 when it did not end normally or in time.
  int wait_exit() { return process_.wait_exit(client3d_ceiling); }

  // The trace, its lines ending with "\n" alone.
  std::string trace() const { return client_trace(folder_); }
  // Waits (at most the ceiling) until the trace holds the text `times`
  // times; false when the process ended first, the ceiling passed or the
  // script stopped.
  bool trace_shows(const std::string& text, int times = 1) {
    return client_trace_shows(folder_, process_, text, times, client3d_ceiling);
  }
  std::filesystem::path frame_file() const { return folder_ / "frame.png"; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string report(const std::string& name) const { return client_report(folder_, name); }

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
  void run(std::vector<std::string> env, const std::string& link) {
    process_.start({folder_ / "tavrin", {link}, folder_, folder_ / "client.out", folder_ / "client.err",
                    std::move(env)});
  }

  std::filesystem::path folder_;
  child_process process_;
};

}  // namespace tavrin::test
