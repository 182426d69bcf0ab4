// tests/webcam/frame_builder.h: hand-built webcam frames, bit by bit, and
// the process trace captured into a temporary file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "platform/system_info.h"
#include "webcam/webcam_chunk.h"

namespace tavrin::test {

class frame_builder {
 public:
  frame_builder& bits(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) put_bit((value >> i) & 1);
    return *this;
  }
  frame_builder& header(uint32_t width, uint32_t height, uint32_t quality) {
    return bits(width, 13).bits(height, 13).bits(quality, 7);
  }
  // counts[1..16] and values, each in a field of `field` bits.
  frame_builder& table(uint32_t field, std::initializer_list<uint32_t> counts_1_to_16,
                       std::initializer_list<uint32_t> values) {
    for (uint32_t c : counts_1_to_16) bits(c, field);
    for (uint32_t v : values) bits(v, field);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }
  webcam_chunk_chain chain() const { return wrap_webcam_frame(bytes_.data(), bytes_.size()); }
  uint64_t bit_count() const { return bit_count_; }

 private:
  void put_bit(uint32_t bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
  std::vector<uint8_t> bytes_;
  uint64_t bit_count_ = 0;
};

inline const std::string& captured_trace_path() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("webcam_trace_" + std::to_string(process_id()) + ".tra");
    open_trace(p.string(), trace_size_limit, true, true, true);
    return p.string();
  }();
  return path;
}

// The trace text written between its construction and text().
class trace_capture {
 public:
  trace_capture() : start_(file_text().size()) {}
  // Line feeds as the code writes them (the file holds CR LF).
  std::string text() const {
    std::string raw = file_text().substr(start_), out;
    for (size_t i = 0; i < raw.size(); ++i)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
    return out;
  }

 private:
  static std::string file_text() {
    std::ifstream in(captured_trace_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t start_;
};

}  // namespace tavrin::test
