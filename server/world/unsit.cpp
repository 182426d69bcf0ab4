/*
 * Gets an avatar off its seat in a fixed order: animations stop, a vehicle it was driving loses
 * its flag, the session's seat fields are cleared, and the client is told. The seat object's id is
 * copied out first, because clearing the seat sets it to 0.
 */
#include "server/world/unsit.h"

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/animation_slots.h"
#include "server/world/vehicle_control.h"
#include "server/world/vehicle_flags.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t unsit_event_size = 4;

bool drives_its_seat(uint32_t session, uint32_t seat_object) {
  section_guard guard(session_lock());
  const vehicle_control& control = vehicle_control_of(session);
  return control.driving && control.vehicle_id == seat_object;
}

void clear_seat(uint32_t session) {
  section_guard guard(session_lock());
  session_state& s = session_of(session);
  s.set_u8(session_sitting, 0);
  s.set_u32(session_seat_object, 0);
  // Only the driving flag is dropped; the granted control and the vehicle id remain in the record.
  vehicle_control_of(session).driving = false;
}

void send_unsit(uint32_t session) {
  uint8_t event[unsit_event_size];
  put_u32le(event, EVENT_TYPE_UNSIT);
  server_io().put_job(channel_number{2}, connection_number{session}, event, sizeof event);
}

}  // namespace

// Every animation the avatar plays that no worn object started stops, for
// the avatar and the sessions nearby.
void stop_all_avatar_animations(uint32_t session) {
  stop_animations_of_source(session, every_non_attachment_source);
}

void unsit_session(uint32_t session) {
  // Comes before the seated check, so a standing avatar's animations are stopped too.
  stop_all_avatar_animations(session);
  const session_state& s = session_of(session);
  if (s.u8(session_sitting) == 0) return;
  const uint32_t seat_object = s.u32(session_seat_object);
  // Must be asked before clear_seat, which resets the driving flag that this test reads.
  if (drives_its_seat(session, seat_object)) {
    set_vehicle_flag(seat_object, 0);
  }
  clear_seat(session);
  send_unsit(session);
}

}  // namespace tavrin
