// foundation/repeat_detector.h: collapses recursion in a listed call stack.
//
// Each frame address goes through add(). A frame that starts or continues a
// cycle of recent addresses is held back; when the cycle breaks (or the walk
// ends) the detector writes one line "    (previous line repeated N times)"
// or "    (previous K lines repeated N times)" in place of the repeats, then
// the frames of a cycle left unfinished. No allocation: the crash writer
// runs it while a fault is reported.
#pragma once
#include <cstdint>

namespace tavrin {

class frame_listing {
 public:
  virtual void frame(uint64_t address) = 0;
  virtual void line(const char* text, uint32_t size) = 0;  // a whole line with its "\r\n"

 protected:
  ~frame_listing() = default;
};

class repeat_detector {
 public:
  static constexpr uint32_t recent_capacity = 128;

  // Writes (or holds back) one frame; returns how many frames the walk may
  // take off its count (repeated frames do not use up its limit).
  uint32_t add(uint64_t address, frame_listing& out);
  // The pending summary and an unfinished cycle's frames; the detector is
  // empty afterwards.
  void finish(frame_listing& out);

 private:
  void remember(uint64_t address);

  uint64_t recent_[recent_capacity];
  uint32_t recent_count_ = 0;
  bool repeating_ = false;
  uint64_t cycle_[recent_capacity];
  uint32_t cycle_length_ = 0;
  uint32_t position_ = 0;
  uint32_t repeat_count_ = 0;
};

}  // namespace tavrin
