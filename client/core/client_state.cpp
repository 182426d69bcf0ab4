#include "client/core/client_state.h"

namespace tavrin {

std::atomic<uint32_t> client_state{CHECK_KEYS};

bool move_client_state(uint32_t expected, uint32_t next) {
  return client_state.compare_exchange_strong(expected, next);
}

bool is_in_world() {
  uint32_t state = client_state.load();
  return state >= IN_WORLD && state <= WORLD_RUNNING;
}

}  // namespace tavrin
