// tests/graphics/gl/trace_capture.h: the process trace in a temporary file
// and the text written to it after a mark.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/trace.h"
#include "platform/system_info.h"

namespace tavrin::test {

inline const std::string& graphics_trace_path() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / ("graphics_trace_" + std::to_string(process_id()) + ".tra");
    open_trace(p.string(), trace_size_limit, true, true, true);
    return p.string();
  }();
  return path;
}

class trace_mark {
 public:
  trace_mark() : start_(whole().size()) {}
  std::string text() const { return whole().substr(start_); }

 private:
  static std::string whole() {
    std::ifstream in(graphics_trace_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t start_;
};

}  // namespace tavrin::test
