// server/world/maintenance.h: the world cleaning up after itself while the
// server runs, in slices short enough that requests are never held up.
//
// The channel-6 tick calls periodic_cleanup_server inside its transaction
// (and its job batch, which carries the events of freed land) when its
// five-minute deadline has passed, and again on every tick until a call
// reports that nothing is left. Four passes run in order:
//   1. domains whose rent has run out lose their land (and disappear with
//      their last area), with their cheat-out records;
//   2. accounts unused for 366 server days are deleted
//      (server/world/maintenance_accounts.h);
//   3. containers unreferenced and unused for 7 days are deleted
//      (server/world/container_references.h);
//   4. cheat-out records older than 30 days are dropped.
// Passes 1 to 3 look at the tick count after each unit of work (a domain,
// an account, a container) and give up the slice once 16 ms have passed; a
// single unit may run longer. Every pass starts again from its first due
// row, so an interrupted pass resumes on the next call.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t maintenance_slice_ms = 16;
// Cheat-out records are kept this long (100 ns units: 30 days).
constexpr int64_t cheatout_lifetime = 25920000000000;

// True when every pass found nothing more to do, false when the slice ran
// out of time.
bool periodic_cleanup_server();

// The end of one slice of maintenance: 16 ms after it was made.
class maintenance_slice {
 public:
  maintenance_slice();
  // Whether the tick count is past the end of the slice.
  bool is_over() const;

 private:
  uint32_t end_;
};

// Frees every area of the domain (the last one removes the domain) and
// deletes the domain's cheat-out records. A domain without any area is
// removed at once, with a warning.
void expire_domain(uint32_t domain_id);

}  // namespace tavrin
