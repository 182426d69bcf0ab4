/*
 * Keeps the visitor records in one fixed array and lends them by reference, so callers change the
 * stored record itself.
 */
#include "web/handler_state.h"

#include "foundation/program_error.h"

namespace tavrin {

namespace {
std::array<http_handler_state, handler_state_count> states;
}  // namespace

http_handler_state& handler_state(uint32_t index) {
  if (index >= handler_state_count) program_error("handler_state: index out of range");
  return states[index];
}

// Restores the declared defaults, such as language 1.
void clear_handler_state(uint32_t index) { handler_state(index) = http_handler_state{}; }

}  // namespace tavrin
