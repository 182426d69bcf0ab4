#include "graphics/rt/tile_dispatch.h"

#include <algorithm>
#include <system_error>

namespace tavrin {

uint32_t default_tile_helpers() {
  uint32_t n = std::thread::hardware_concurrency();
  return std::clamp(n > 1 ? n - 1 : 1u, 1u, 15u);
}

bool tile_workers::start(uint32_t count) {
  stop();
  stopping_ = false;
  try {
    for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this] { helper_loop(); });
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void tile_workers::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void tile_workers::take_bands(const std::function<void(uint32_t)>& work, uint32_t bands) {
  for (;;) {
    uint32_t band = next_band_.fetch_add(1);
    if (band >= bands) return;
    work(band);
  }
}

void tile_workers::helper_loop() {
  uint64_t seen = 0;
  const std::function<void(uint32_t)>* work = nullptr;
  uint32_t bands = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
      if (stopping_) return;
      seen = job_;
      work = work_;
      bands = bands_;
    }
    take_bands(*work, bands);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    done_.notify_all();
  }
}

void tile_workers::run(uint32_t bands, const std::function<void(uint32_t)>& work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    bands_ = bands;
    next_band_ = 0;
    finished_ = 0;
    ++job_;
  }
  wake_.notify_all();
  take_bands(work, bands);
  // Every helper takes part in every job, so none is still in it afterwards.
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_ == threads_.size(); });
}

}  // namespace tavrin
