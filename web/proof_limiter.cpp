#include "web/proof_limiter.h"

#include <array>
#include <mutex>

#include "foundation/trace.h"
#include "web/web_clock.h"

namespace tavrin {

namespace {

struct failure_count {
  bool used = false;
  net_address address{};
  uint32_t window_start = 0;  // tick of the first failure of the window
  uint32_t count = 0;
  bool shut = false;
  uint32_t shut_since = 0;
};

std::mutex lock;
std::array<failure_count, proof_tracked_addresses> counts;
failure_count shared_count;  // for every address beyond the tracked ones

bool elapsed(uint32_t since, uint32_t now) { return now - since >= proof_window_ms; }

// The entry of the address; else, when `create`, a free or stale one; the
// shared count when none is free; nullptr for an untracked address while
// entries are free.
failure_count* entry_for(const net_address& address, uint32_t now, bool create) {
  failure_count* free_entry = nullptr;
  for (failure_count& entry : counts) {
    if (entry.used && entry.address == address) return &entry;
    bool stale = entry.used && (entry.shut ? elapsed(entry.shut_since, now)
                                           : elapsed(entry.window_start, now));
    if (!free_entry && (!entry.used || stale)) free_entry = &entry;
  }
  if (!free_entry) return &shared_count;
  if (!create) return nullptr;
  *free_entry = failure_count{};
  free_entry->used = true;
  free_entry->address = address;
  free_entry->window_start = now;
  return free_entry;
}

}  // namespace

bool proofs_allowed(const net_address& address) {
  std::lock_guard<std::mutex> guard(lock);
  uint32_t now = web_tick_ms();
  failure_count* entry = entry_for(address, now, false);
  if (!entry || !entry->shut) return true;
  if (!elapsed(entry->shut_since, now)) return false;
  entry->shut = false;
  entry->count = 0;
  entry->window_start = now;
  return true;
}

void count_proof_failure(const net_address& address) {
  std::lock_guard<std::mutex> guard(lock);
  uint32_t now = web_tick_ms();
  failure_count& entry = *entry_for(address, now, true);
  if (entry.shut) return;
  if (entry.count == 0 || elapsed(entry.window_start, now)) {
    entry.window_start = now;
    entry.count = 0;
  }
  if (++entry.count < proof_failure_limit) return;
  entry.shut = true;
  entry.shut_since = now;
  write_trace("web login proofs refused for 10 minutes after %u failures\n", entry.count);
}

void reset_proof_failures() {
  std::lock_guard<std::mutex> guard(lock);
  counts.fill(failure_count{});
  shared_count = failure_count{};
}

}  // namespace tavrin
