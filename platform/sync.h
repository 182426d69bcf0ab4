// platform/sync.h: locks and wake-ups shared between threads.
//   critical_section  recursive lock, may be taken again by its owner
//   event             manual- or auto-reset flag that threads wait on
//   semaphore         counting semaphore
// Every member is safe to call from any thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrin {

constexpr uint32_t wait_forever = 0xFFFFFFFFu;

class critical_section {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical_section for the life of a scope.
class section_guard {
 public:
  explicit section_guard(critical_section& section) : section_(section) { section_.lock(); }
  ~section_guard() { section_.unlock(); }
  section_guard(const section_guard&) = delete;
  section_guard& operator=(const section_guard&) = delete;

 private:
  critical_section& section_;
};

class event {
 public:
  explicit event(bool manual_reset = false, bool initially_set = false)
      : manual_reset_(manual_reset), set_(initially_set) {}
  void set();
  void reset();
  // True when the event was set within the timeout (milliseconds or wait_forever).
  bool wait(uint32_t timeout_ms = wait_forever);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool manual_reset_;
  bool set_;  // guarded by mutex_
};

class semaphore {
 public:
  explicit semaphore(int32_t initial = 0, int32_t maximum = 0x7FFFFFFF)
      : count_(initial), maximum_(maximum) {}
  // Adds count; false (and nothing added) when that would pass the maximum.
  bool release(int32_t count = 1);
  bool wait(uint32_t timeout_ms = wait_forever);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t count_;  // guarded by mutex_
  int32_t maximum_;
};

}  // namespace tavrin
