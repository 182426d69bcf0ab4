// tests/support/wait_ceiling.h: the longest a test waits for a process or an
// event that should come. It is minutes, so that a loaded machine never fails
// a test; a passing test stops waiting as soon as the event comes. A window in
// which something must NOT happen is a different thing and stays short.
#pragma once
#include <chrono>
#include <cstdint>

namespace tavrin {

inline constexpr int wait_ceiling_seconds = 180;
inline constexpr uint32_t wait_ceiling_ms = wait_ceiling_seconds * 1000u;
inline constexpr std::chrono::seconds wait_ceiling{wait_ceiling_seconds};

// The end of one wait, the ceiling after its construction:
//   for (wait_deadline d; d.open() && !done();) poll();
class wait_deadline {
 public:
  bool open() const { return std::chrono::steady_clock::now() < end_; }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + wait_ceiling;
};

}  // namespace tavrin
