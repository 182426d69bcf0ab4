// tests/e2e/demo_area_process.h: the demo area builder
// (tests/support/demo_area_builder.cpp) as a process of a test: its key
// pair made beforehand (so that the test can plant its domain membership
// while the server is stopped), started in a folder of its own against a
// server port, its output read back (the objects' ids, the relayed moves),
// ended by its PID.
#pragma once
#include <array>
#include <chrono>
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
#include "tests/support/child_process.h"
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

  // The builder's own signature, for its domain membership.
  const std::array<uint8_t, 16>& signature() const { return signature_; }

  // Starts the builder against the port; with `stay` it keeps listening
  // to moves after building.
  void start(uint16_t port, bool stay) {
    std::vector<std::string> arguments{std::to_string(port), keys_file().string()};
    if (stay) arguments.push_back("stay");
    process_.start({TAVRIN_DEMO_AREA_BUILDER, std::move(arguments), folder_, output_file(),
                    folder_ / "builder.err", {}});
  }
  void stop() { process_.stop(); }
  bool running() { return process_.running(); }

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
  int wait_exit(std::chrono::seconds ceiling) { return process_.wait_exit(ceiling); }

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
  child_process process_;
};

}  // namespace tavrin::test
