// tests/server/core/trace_capture.h: the process trace, opened once into a
// temporary file, and the text written to it after a mark.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/trace.h"
#include "platform/system_info.h"

namespace tavrin::test {

inline const std::string& captured_trace_path() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("server_core_trace_" + std::to_string(process_id()) + ".tra");
    open_trace(p.string(), trace_size_limit, true, true, true);
    return p.string();
  }();
  return path;
}

class trace_capture {
 public:
  trace_capture() : start_(file_text().size()) {}
  ~trace_capture() = default;
  std::string text() const { return file_text().substr(start_); }

  static std::string file_text() {
    std::ifstream in(captured_trace_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  size_t start_;
};

}  // namespace tavrin::test
