// tests/support/session_end.h: runs one named step of a session-end list
// (server_hooks' on_session_dropped or on_session_released), as its channel
// thread would at the end of a connection; a name missing from the list
// fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "server/core/server_hooks.h"

namespace tavrin::test {

inline void run_session_end_step(session_end_steps steps, std::string_view name,
                                 uint32_t session) {
  for (const session_end_step& step : steps) {
    if (name != step.name) continue;
    step.run(session);
    return;
  }
  ADD_FAILURE() << "no session-end step " << name;
}

}  // namespace tavrin::test
