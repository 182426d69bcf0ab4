// graphics/rt/frame_tracer.h: the thread that traces the frames the render
// thread hands over, one after the other, and counts them done by their
// fence value (a frame counter: value n is done when every frame handed
// over before it is done too). A marker carries a value and no frame; the
// render thread waits on it to know that nothing is traced any more.
//
// A frame is traced from its slot's work (frame_work.h) on this thread and
// the tile workers it starts beside it.
//
// Threads: submit and wait on the render thread; a slot's work is written
// by the render thread before its frame is submitted and read back (the
// picture, the pick window) only once that frame is done.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "graphics/rt/frame_loop.h"
#include "graphics/rt/frame_work.h"

namespace tavrin {

struct traced_frame {
  uint64_t fence_value = 0;
  uint32_t slot = 0;
  uint32_t width = 0, height = 0;
  bool marker = false;
};

class frame_tracer {
 public:
  // False when the thread cannot be made.
  bool start(trace_gate (*gate)());
  void stop();
  void submit(const traced_frame& frame);
  void wait_for(uint64_t fence_value);
  uint64_t completed() const;
  uint64_t frames_traced() const;
  frame_work& work(uint32_t slot) { return slots_[slot]; }
  const std::vector<uint8_t>& picture(uint32_t slot) const { return slots_[slot].picture; }
  const pick_slot* pick_slots() const { return picks_; }

 private:
  void run();
  void trace(const traced_frame& frame);

  std::thread worker_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_, work_done_;
  std::deque<traced_frame> queue_;
  bool stopping_ = false;
  uint64_t completed_ = 0, frames_traced_ = 0;
  trace_gate (*gate_)() = nullptr;
  frame_work slots_[frame_slots];
  pick_slot picks_[frame_slots];
  frame_passes passes_;
};

}  // namespace tavrin
