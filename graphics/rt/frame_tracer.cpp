/*
 * Traces submitted frames one by one on a worker thread and publishes progress as a fence value.
 * submit queues under the mutex and wakes run, which traces outside the lock, then raises
 * completed_ and wakes the waiters in wait_for. start must succeed before submit is of use, and
 * stop joins the thread before clearing the slots.
 */
#include "graphics/rt/frame_tracer.h"

#include <algorithm>
#include <system_error>

#include "graphics/rt/fatal_error.h"

namespace tavrin {

bool frame_tracer::start(trace_gate (*gate)()) {
  gate_ = gate;
  stopping_ = false;
  completed_ = frames_traced_ = 0;
  queue_.clear();
  for (pick_slot& p : picks_) p = pick_slot{};
  if (!passes_.workers.start(default_tile_helpers())) return false;
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    passes_.workers.stop();
    return false;
  }
  return true;
}

void frame_tracer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  if (worker_.joinable()) worker_.join();
  passes_.workers.stop();
  for (frame_work& w : slots_) w = frame_work{};
}

void frame_tracer::submit(const traced_frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(frame);
  }
  work_ready_.notify_one();
}

void frame_tracer::wait_for(uint64_t fence_value) {
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [&] { return completed_ >= fence_value; });
}

uint64_t frame_tracer::completed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

uint64_t frame_tracer::frames_traced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_traced_;
}

void frame_tracer::run() {
  for (;;) {
    traced_frame frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping takes effect once the queue is empty, so frames already submitted are still
      // traced.
      if (queue_.empty()) return;
      frame = queue_.front();
      queue_.pop_front();
    }
    if (!frame.marker) trace(frame);
    // Runs without the lock and before completed_ rises, so a gate that blocks also holds back
    // wait_for.
    if (trace_gate gate = gate_ ? gate_() : nullptr) gate(frame.fence_value);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_ = frame.fence_value;
      if (!frame.marker) ++frames_traced_;
    }
    work_done_.notify_all();
  }
}

void frame_tracer::trace(const traced_frame& frame) {
  frame_work& w = slots_[frame.slot];
  with_memory_check([&] { trace_frame_work(w, passes_); });
  // A frame without instances leaves the slot's earlier pick window in place.
  if (w.has_instances) picks_[frame.slot] = std::move(w.pick);
}

}  // namespace tavrin
