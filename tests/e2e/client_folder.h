// tests/e2e/client_folder.h: what the client editions started by a test
// share: the folder with a copy of the test build under the edition's
// name, its home and XDG folders and tavrin.ini; the environment moved
// from the null host to an X display; the trace and the waits for its
// lines; and the report a failure attaches.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

namespace tavrin::test {

// Makes the folder with the program named `program`, the home and XDG
// folders and tavrin.ini (trace on, then `settings`, lines of "key=value"
// of [settings]).
inline void make_client_folder(const std::filesystem::path& folder, const std::string& program,
                               const std::string& settings) {
  for (const char* sub : {"home", "data", "config"}) std::filesystem::create_directories(folder / sub);
  std::ofstream(folder / "tavrin.ini") << "[settings]\ntrace=yes\n" << settings;
  std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder / program,
                             std::filesystem::copy_options::overwrite_existing);
}

// The environment without the null host and any display, then `display`.
inline std::vector<std::string> on_display(std::vector<std::string> environment, const std::string& display) {
  std::vector<std::string> env;
  for (std::string& entry : environment)
    if (entry != "TAVRIN_HOST=null" && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(std::move(entry));
  env.push_back("DISPLAY=" + display);
  return env;
}

// The client's trace, its lines ending with "\n" alone.
inline std::string client_trace(const std::filesystem::path& folder) {
  std::string text = read_text(folder / "tavrin.tra");
  std::erase(text, '\r');
  return text;
}

// Waits (at most `ceiling`) until the trace holds the text `times` times;
// false when the process ended first, the ceiling passed or the test script
// stopped.
inline bool client_trace_shows(const std::filesystem::path& folder, child_process& process,
                               const std::string& text, int times, std::chrono::seconds ceiling) {
  auto end = std::chrono::steady_clock::now() + ceiling;
  while (std::chrono::steady_clock::now() < end) {
    std::string now = client_trace(folder);
    int seen = 0;
    for (size_t at = now.find(text); at != std::string::npos && seen < times; at = now.find(text, at + 1)) ++seen;
    if (seen >= times) return true;
    if (now.find("warning: test script stopped") != std::string::npos || !process.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What a failure attaches: the trace, standard error and any crash report.
inline std::string client_report(const std::filesystem::path& folder, const std::string& name) {
  std::string text = "---- " + name + " trace:\n" + client_trace(folder) + "---- " + name +
                     " standard error:\n" + read_text(folder / "client.err");
  std::string crash = read_text(folder / "CRASH-REPORT.TXT");
  if (!crash.empty()) text += "---- " + name + " CRASH-REPORT.TXT:\n" + crash;
  return text;
}

}  // namespace tavrin::test
