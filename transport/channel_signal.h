// transport/channel_signal.h: the wake-up of one channel's reader.
//
// A flag that is set (release) or not, with the behaviour of a semaphore of
// maximum count 1: a release while the flag is already set is lost without
// harm, and a wait takes the flag. The reader rescans every connection after
// each wake-up, so nothing more is needed.
//
// A release costs one atomic exchange while no reader sleeps (the reader is
// busy, or the flag is already set); only a sleeping reader costs the
// system's wake-up, and a woken reader takes no lock on its way out.
//
// Threads: release and wait from any thread; several threads may wait (each
// release is taken by one of them).
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

class channel_signal {
 public:
  // True when this call set the flag (the reader has something new).
  bool release();
  // True when the flag was (or became) set within the time-out (ms, or
  // 0xFFFFFFFF for ever), and takes it.
  bool wait(uint32_t timeout_ms);

 private:
  bool take() { return flag_.exchange(0, std::memory_order_seq_cst) != 0; }

  std::atomic<uint32_t> flag_{0};      // 1: set
  std::atomic<uint32_t> sleepers_{0};  // readers asleep on flag_, or about to be
};

}  // namespace tavrin
