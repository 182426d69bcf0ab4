/*
 * Holds the slot records in one fixed array, indexed directly by slot, and resets a record when
 * its connection ends.
 */
#include "server/world/world_sessions.h"

#include <array>

#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/seat_records.h"
#include "server/world/vehicle_control.h"

namespace tavrin {

namespace {

std::array<world_session, session_count> sessions;

}  // namespace

world_session& world_session_of(uint32_t slot) { return sessions[slot]; }

void release_world_session(uint32_t slot) {
  // The fresh value also drops containers still queued for the slot.
  sessions[slot] = world_session{};
  section_guard guard(session_lock());
  release_vehicle_control(slot);
  release_seat_record(slot);
}

}  // namespace tavrin
