/*
 * Builds an event and a counting semaphore from a mutex and a condition variable, with one helper
 * for timed and endless waits. Setting and releasing change the state under the mutex, so a waiter
 * cannot miss the change between its test and its sleep.
 */
#include "platform/sync.h"

#include <chrono>

namespace tavrin {

template <class Predicate>
static bool wait_until_true(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            uint32_t timeout_ms, Predicate ready) {
  if (timeout_ms == wait_forever) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

void event::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  if (manual_reset_) changed_.notify_all();
  else changed_.notify_one();
}

void event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool event::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wait_until_true(changed_, lock, timeout_ms, [this] { return set_; })) return false;
  // Cleared under the same lock that saw it set, so one set lets a single waiter through.
  if (!manual_reset_) set_ = false;
  return true;
}

bool semaphore::release(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared by subtraction because count_ + count could overflow.
  if (count <= 0 || count > maximum_ - count_) return false;
  count_ += count;
  changed_.notify_all();
  return true;
}

bool semaphore::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wait_until_true(changed_, lock, timeout_ms, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace tavrin
