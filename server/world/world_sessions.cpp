#include "server/world/world_sessions.h"

#include <array>

#include "server/core/dispatch_io.h"

namespace tavrin {

namespace {

std::array<world_session, session_count> sessions;

}  // namespace

world_session& world_session_of(uint32_t slot) { return sessions[slot]; }

void release_world_session(uint32_t slot) { sessions[slot] = world_session{}; }

}  // namespace tavrin
