// client/core/event_cache.h: the channel-6 thread's held world events.
//
// Events of a burst (an area's objects, meshes, moves) are held, up to 64,
// and then executed together inside one transaction of the client cache,
// so that a burst costs one commit. The cache is executed before any other
// job (order is kept), when it is full, on ready-to-send and when the
// channel is idle; a lost connection clears it without executing.
//
//   empty --hold--> holding (1..64) --execute_event_cache--> empty
//                   holding --clear_event_cache (connection lost)--> empty
//
// In the loop of execute_event_cache a handler's negative result drops the
// connection (with linger) and the loop goes on inside the transaction.
//
// cnet6_give_time_slice: while the cache transaction (or a handler's own)
// is open, another thread waiting for the database (not counting the
// channel-7 writer that announced itself) makes the thread commit, sleep
// 10 ms and begin again.
//
// Threads: the channel-6 thread only; no lock.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

constexpr uint32_t event_cache_slots = 64;

// The cache transaction's begin and end (tests count them) and the sleep
// of the time slice.
struct event_cache_hooks {
  std::function<void()> begin_transaction;
  std::function<void()> end_transaction;
  std::function<int32_t()> lock_waiters;
  std::function<void(uint32_t)> sleep_ms;
};
event_cache_hooks default_event_cache_hooks();
// An empty struct restores the defaults.
void set_event_cache_hooks(event_cache_hooks hooks);
const event_cache_hooks& event_cache_transactions();

// False when the cache is full (the caller executes it first).
bool hold_event(uint32_t session, std::vector<uint8_t> job);
uint32_t held_event_count();
void execute_event_cache();
void clear_event_cache();
void cnet6_give_time_slice();

}  // namespace tavrin
