/*
 * Gives out strictly rising stamps by taking the clock reading or, when that is not larger, the
 * last stamp plus one.
 */
#include "foundation/time_stamp.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/sync.h"

namespace tavrin {

namespace {

critical_section stamp_lock;
time_stamp last_stamp = 0;  // guarded by stamp_lock
std::atomic<filetime_source> source{nullptr};

}  // namespace

time_stamp new_time_stamp() {
  filetime_source from = source.load(std::memory_order_acquire);
  section_guard guard(stamp_lock);
  time_stamp now = time_stamp(from ? from() : system_filetime());
  // After stamp 1000, a clock reading of 1000 or 990 gives 1001.
  last_stamp = now > last_stamp ? now : last_stamp + 1;
  return last_stamp;
}

void set_time_stamp_source(filetime_source from) { source.store(from, std::memory_order_release); }

void reset_time_stamps() {
  section_guard guard(stamp_lock);
  // Stamps given after this may repeat earlier ones.
  last_stamp = 0;
}

}  // namespace tavrin
