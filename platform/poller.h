// platform/poller.h: one wake-up source for a set of sockets plus an explicit
// wake call (epoll with an eventfd).
//   open      creates the epoll set and the wake descriptor
//   watch     adds or changes a descriptor (readable always, writable on request)
//   wake      makes the current or next wait return at once; any thread
//   wait      sleeps until a watched descriptor is ready, wake was called, or
//             the time-out passed; clears a pending wake; one thread only
//   wait_shared  the same for any number of threads at once: each readiness
//             wakes one of them, and a wake is kept, so that every waiter
//             returns at once from then on
//   watch_once  watches a descriptor for one readiness at a time: a shared
//             wait that returns it leaves it quiet for every other waiter
//             until watch_once is called for it again
//   wait_shared_for  wait_shared that also names the descriptor it returned
//             for (-1 for the wake or a time-out)
//   was_ready whether the last wait found the descriptor ready
// Results: 0 or the negated system error.
#pragma once
#include <cstdint>

namespace tavrin {

class poller {
 public:
  poller() = default;
  ~poller();
  poller(const poller&) = delete;
  poller& operator=(const poller&) = delete;

  int open();
  void close();
  bool is_open() const { return epoll_ >= 0; }
  int watch(int descriptor, bool writable);
  int forget(int descriptor);
  void wake();
  // Returns 1 when something happened (socket ready or wake), 0 on time-out.
  int wait(uint32_t timeout_ms);
  int wait_shared(uint32_t timeout_ms);
  int watch_once(int descriptor);
  int wait_shared_for(uint32_t timeout_ms, int& descriptor);
  bool was_ready(int descriptor) const;

 private:
  static constexpr int max_events = 8;
  int epoll_ = -1;
  int wake_ = -1;
  int ready_[max_events] = {};  // descriptors the last wait found ready
  int ready_count_ = 0;
};

}  // namespace tavrin
