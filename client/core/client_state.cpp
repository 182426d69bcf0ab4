/*
 * Keeps the state in one atomic value that any thread may move; both setters trace through one
 * helper, silent when nothing changes.
 */
#include "client/core/client_state.h"

#include "foundation/trace.h"

namespace tavrin {

std::atomic<uint32_t> client_state{CHECK_KEYS};

static void trace_state_change(uint32_t from, uint32_t to) {
  if (from != to) write_trace("info: client_state %u -> %u\n", from, to);
}

bool move_client_state(uint32_t expected, uint32_t next) {
  uint32_t from = expected;
  if (!client_state.compare_exchange_strong(expected, next)) return false;
  trace_state_change(from, next);
  return true;
}

void set_client_state(uint32_t next) { trace_state_change(client_state.exchange(next), next); }

bool is_in_world() {
  // Loaded once, so both bounds test the same value.
  uint32_t state = client_state.load();
  return state >= IN_WORLD && state <= WORLD_RUNNING;
}

}  // namespace tavrin
