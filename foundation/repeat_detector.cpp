/*
 * Lists frames as they arrive until an address recurs among the recent ones, then holds frames
 * back and only counts while they follow that cycle. For A B C B C B C X it lists A B C, then
 * "previous 2 lines repeated 2 times", then X.
 */
#include "foundation/repeat_detector.h"

#include "foundation/fixed_text.h"

namespace tavrin {

void repeat_detector::remember(uint64_t address) {
  if (recent_count_ == recent_capacity) {
    for (uint32_t i = 1; i < recent_capacity; ++i) recent_[i - 1] = recent_[i];
    --recent_count_;
  }
  recent_[recent_count_++] = address;
}

uint32_t repeat_detector::add(uint64_t address, frame_listing& out) {
  if (!repeating_) {
    for (uint32_t i = 0; i < recent_count_; ++i) {
      if (recent_[i] != address) continue;
      // Remembered addresses are distinct, as a match starts a cycle instead of being stored, so
      // this match is the only one.
      cycle_length_ = recent_count_ - i;
      for (uint32_t k = 0; k < cycle_length_; ++k) cycle_[k] = recent_[i + k];
      repeating_ = true;
      if (cycle_length_ == 1) {
        position_ = 0;
        repeat_count_ = 2;
        return 1;
      }
      position_ = 1;
      repeat_count_ = 1;
      return 0;
    }
    out.frame(address);
    remember(address);
    return 0;
  }
  if (address == cycle_[position_]) {
    if (++position_ < cycle_length_) return 0;
    position_ = 0;
    ++repeat_count_;
    // The walk is credited only for a completed cycle; frames of a partial one still count.
    return cycle_length_;
  }
  finish(out);
  out.frame(address);
  remember(address);
  return 0;
}

void repeat_detector::finish(frame_listing& out) {
  if (repeating_ && repeat_count_ >= 2) {
    // The count includes the first listing, so 2 means one repeat, and a single frame takes no
    // more room than a summary.
    if (cycle_length_ == 1 && repeat_count_ == 2) {
      out.frame(cycle_[0]);
    } else {
      fixed_text<96> line;
      line.text("    (previous ");
      if (cycle_length_ == 1) line.text("line");
      else line.decimal(cycle_length_).text(" lines");
      line.text(" repeated ").decimal(repeat_count_ - 1).text(" time");
      if (repeat_count_ > 2) line.text("s");
      line.text(")\r\n");
      out.line(line.data(), uint32_t(line.size()));
    }
  }
  if (repeating_)
    for (uint32_t k = 0; k < position_; ++k) out.frame(cycle_[k]);
  repeating_ = false;
  recent_count_ = 0;
  cycle_length_ = position_ = repeat_count_ = 0;
}

}  // namespace tavrin
