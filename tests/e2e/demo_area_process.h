// tests/e2e/demo_area_process.h: the demo area builder
// (tests/support/demo_area_builder.cpp) as a process of a test: its key
// pair made beforehand (so that the test can plant its domain membership
// while the server is stopped), started in a folder of its own against a
// server port, its output read back (the objects' ids, the relayed moves),
// ended by its PID.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/installation_keys.h"
#include "foundation/crypto/signature.h"
#include "tests/support/file_text.h"

namespace tavrin::test {

// A move the builder heard: the relayed record's coordinates.
struct heard_move {
  uint32_t session = 0, x = 0, y = 0, z = 0;
};

class demo_area_process {
 public:
  // Makes the folder and the builder's key pair in it.
  explicit demo_area_process(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const keys_record record = make_keys_record(1024);
    std::ofstream(keys_file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    tavrin::signature s;
    compute_signature_of_pair(record.data(), s);
    std::memcpy(signature_.data(), s.bytes, signature_.size());
  }
  ~demo_area_process() { stop(); }
  demo_area_process(const demo_area_process&) = delete;
  demo_area_process& operator=(const demo_area_process&) = delete;

  // The builder's own signature, for its domain membership.
  const std::array<uint8_t, 16>& signature() const { return signature_; }

  // Starts the builder against the port; with `stay` it keeps listening
  // to moves after building.
  void start(uint16_t port, bool stay) {
    std::string program = TAVRIN_DEMO_AREA_BUILDER, port_text = std::to_string(port), keys = keys_file().string();
    std::string stay_word = "stay", out = output_file().string(), err = (folder_ / "builder.err").string();
    std::vector<char*> argv{program.data(), port_text.data(), keys.data()};
    if (stay) argv.push_back(stay_word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
          !std::freopen(err.c_str(), "w", stderr))
        ::_exit(127);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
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

  // Waits (at most `ceiling`) for the area to be built; false when the
  // builder ended without it or the time passed.
  bool wait_built(std::chrono::seconds ceiling) {
    auto end = std::chrono::steady_clock::now() + ceiling;
    while (std::chrono::steady_clock::now() < end) {
      if (!lines_of("built").empty()) return true;
      if (!running()) return !lines_of("built").empty();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits (at most the ceiling) for the builder to end by itself: its exit
  // status, or -1.
  int wait_exit(std::chrono::seconds ceiling) {
    auto end = std::chrono::steady_clock::now() + ceiling;
    while (running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (running()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // The id of the object built under that name, 0 when none.
  uint32_t object_id(const std::string& name) const {
    for (const auto& words : lines_of("object"))
      if (words.size() == 2 && words[0] == name) return uint32_t(std::stoul(words[1]));
    return 0;
  }
  std::vector<heard_move> moves() const {
    std::vector<heard_move> heard;
    for (const auto& words : lines_of("moved"))
      if (words.size() == 4)
        heard.push_back({uint32_t(std::stoul(words[0])), uint32_t(std::stoul(words[1])),
                         uint32_t(std::stoul(words[2])), uint32_t(std::stoul(words[3]))});
    return heard;
  }

  std::string report() const {
    return "---- builder output:\n" + read_text(output_file()) + "---- builder standard error:\n" +
           read_text(folder_ / "builder.err");
  }

 private:
  std::filesystem::path keys_file() const { return folder_ / "builder.keys"; }
  std::filesystem::path output_file() const { return folder_ / "builder.out"; }

  // The complete output lines starting with `word`, as their further words.
  std::vector<std::vector<std::string>> lines_of(const std::string& word) const {
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(read_text(output_file()));
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a line still being written
      std::istringstream words(line);
      std::string first, w;
      if (!(words >> first) || first != word) continue;
      std::vector<std::string> rest;
      while (words >> w) rest.push_back(w);
      found.push_back(rest);
    }
    return found;
  }

  std::filesystem::path folder_;
  std::array<uint8_t, 16> signature_{};
  pid_t pid_ = 0;
  int status_ = 0;
};

}  // namespace tavrin::test
