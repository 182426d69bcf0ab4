/*
 * Gives the slot threads the platform's clock or a replacement, chosen through one atomic pointer
 * so that reading it takes no lock.
 */
#include "script/machine/tcp_slot_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace tavrin {
namespace {

class platform_clock final : public tcp_slot_clock {
 public:
  uint32_t now_ms() override { return tick_count_ms(); }
  // The namespace is needed: a plain sleep_ms would name this member and call itself.
  void sleep_ms(uint32_t ms) override { tavrin::sleep_ms(ms); }
  int wait_ms(poller& events, uint32_t ms) override { return events.wait(ms); }
};

platform_clock platform;
std::atomic<tcp_slot_clock*> current{nullptr};

}  // namespace

tcp_slot_clock& slot_clock() {
  tcp_slot_clock* clock = current.load(std::memory_order_acquire);
  return clock ? *clock : platform;
}

void set_tcp_slot_clock(tcp_slot_clock* clock) { current.store(clock, std::memory_order_release); }

}  // namespace tavrin
