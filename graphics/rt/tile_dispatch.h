// graphics/rt/tile_dispatch.h: the workers that shade a frame. A job is a
// count of bands (rows of tiles); every band goes to one worker, each
// exactly once, and run returns when all bands are done. The workers live
// from start to stop and sleep between jobs.
//
// Threads: start, run and stop on one thread (the tracer's); the band
// function runs on the workers and on that thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

class tile_workers {
 public:
  ~tile_workers() { stop(); }
  // count helpers beside the calling thread; false when a thread cannot be made.
  bool start(uint32_t count);
  void stop();
  void run(uint32_t bands, const std::function<void(uint32_t band)>& work);
  uint32_t helpers() const { return uint32_t(threads_.size()); }

 private:
  void helper_loop();
  void take_bands(const std::function<void(uint32_t)>& work, uint32_t bands);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  uint64_t job_ = 0;  // guarded by mutex_
  uint32_t finished_ = 0;  // helpers done with the job, guarded by mutex_
  bool stopping_ = false;
  const std::function<void(uint32_t)>* work_ = nullptr;  // guarded by mutex_
  uint32_t bands_ = 0;                                    // guarded by mutex_
  std::atomic<uint32_t> next_band_{0};
};

// Helpers for a machine: one fewer than its hardware threads, at least 1, at most 15.
uint32_t default_tile_helpers();

}  // namespace tavrin
