// tests/support/server_process.h: the server started as a process in a
// folder prepared by prepare_server_folder (tests/support/server_folder.h):
// its standard output and error in files, waits for a text in its trace or
// another file, its exit status, and the end of the process (killed when
// the test ends).
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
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

  // True when the process started; as another user than root when
  // `unprivileged` (root writes into any folder).
  bool start(bool unprivileged = false) {
    stop();
    mark_ = read_text(trace_file()).size();
    return process_.start({folder_ / "tavrin_server", {}, folder_, output_, errors_, {}, unprivileged});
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
  int exit_status() { return process_.wait_exit(wait_ceiling); }
  bool running() { return process_.running(); }
  void stop() { process_.stop(); }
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
  test::child_process process_;
  size_t mark_ = 0;
};

}  // namespace tavrin
