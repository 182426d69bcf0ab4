// script/machine/tcp_slot_clock.h: the time of the script TCP slot threads:
// their pauses between sends, their waits for socket events and the
// deadline of a frame being received all read this clock, so that tests
// can run the threads on a clock of their own.
//
// Threads: any slot thread calls the clock; set it while no slot is open.
#pragma once
#include <cstdint>

#include "platform/poller.h"

namespace tavrin {

class tcp_slot_clock {
 public:
  virtual ~tcp_slot_clock() = default;
  // Monotonic milliseconds, wrapping like a u32.
  virtual uint32_t now_ms() = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
  // Waits up to `ms` for the poller: 1 when something happened, 0 on time-out.
  virtual int wait_ms(poller& events, uint32_t ms) = 0;
};

// The clock in use: the platform's, unless a test set its own.
tcp_slot_clock& slot_clock();
// nullptr restores the platform's clock.
void set_tcp_slot_clock(tcp_slot_clock* clock);

}  // namespace tavrin
