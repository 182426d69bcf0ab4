/*
 * Turns the collision reports of driving clients into script events. Each handler decodes its
 * three values, resolves the drivers through the shared vehicle control state, checks that the
 * sender is one of them, and then queues one or two events through queue_collision. The handlers
 * return 0 whether or not anything was queued, so a dropped report gives the client no sign.
 */
#include "server/world/collisions.h"

#include <cstring>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "protocol/jobs_scripts.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/vehicle_control.h"

namespace tavrin {

namespace {

bool is_hidden(uint32_t slot) { return session_of(slot).admin_flag(admin_flag_hidden); }

bool valid_and_visible(uint32_t slot) {
  // The slot can come straight from a client's report, so the range test must run before the
  // lookups by slot.
  return slot < session_count && is_session_valid(int32_t(slot)) && !is_hidden(slot);
}

// The driver of a reported vehicle, when it drives visibly.
bool visible_driver(uint32_t vehicle_id, vehicle_driver& driver) {
  // driver is overwritten even when the answer is false. Its slot is then possibly 0, which is
  // also a real slot, so callers must test the result first.
  driver = find_vehicle_driver(vehicle_id);
  return driver.found && !is_hidden(driver.slot);
}

// Queues `event` for the scripts of `object` from `user` with {user's
// signature, value[, other]}.
void queue_collision(uint32_t event, uint32_t object, const uint8_t user[16], uint32_t value,
                     const uint32_t* other) {
  // Layout: signature at 0, value at 16, other at 20. Without other the last four bytes stay
  // unset, and the length of 20 keeps them out of the event.
  uint8_t data[24];
  std::memcpy(data, user, 16);
  put_u32le(data + 16, value);
  if (other) put_u32le(data + 20, *other);
  script_event e;
  e.event = event;
  e.length = other ? 24 : 20;
  e.data = data;
  queue_object_event(user, object, e);
}

}  // namespace

vehicle_driver find_vehicle_driver(uint32_t vehicle_id) {
  vehicle_driver driver;
  const uint32_t bound = server_io().used_connection_count();
  section_guard lock(session_lock());
  for (uint32_t slot = 0; slot < bound && slot < session_count; ++slot) {
    const vehicle_control& control = vehicle_control_of(slot);
    // Naming the vehicle is not enough: control must have been granted, and the slot must still
    // hold a valid session.
    if (!control.driving || control.vehicle_id != vehicle_id || !control.control_granted) continue;
    if (!is_session_valid(int32_t(slot))) continue;
    driver.found = true;
    driver.slot = slot;
    // The signature is copied while the lock is held, so callers can use it after the lock is
    // released on return.
    std::memcpy(driver.signature, session_of(slot).at(session_signature), 16);
    return driver;
  }
  return driver;
}

int32_t treat_request_vehicle_avatar_collision(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden(session)) return 0;
  using layout = request_vehicle_avatar_collision;
  const uint32_t vehicle = get_u32le(job + layout::vehicle);
  const uint32_t avatar = get_u32le(job + layout::avatar);
  const uint32_t value = get_u32le(job + layout::impact);
  if (!valid_and_visible(avatar)) return 0;
  vehicle_driver driver;
  if (!visible_driver(vehicle, driver) || driver.slot != session) return 0;
  server_transaction transaction;
  // The event carries the signature of the avatar that was hit, not the driver's, and goes to the
  // vehicle's scripts only.
  const uint8_t* hit = session_of(avatar).at(session_signature);
  queue_collision(script_event_collision_vehicle_avatar, vehicle, hit, value, nullptr);
  return 0;
}

int32_t treat_request_vehicle_vehicle_collision(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden(session)) return 0;
  using layout = request_vehicle_vehicle_collision;
  const uint32_t a = get_u32le(job + layout::vehicle);
  const uint32_t b = get_u32le(job + layout::other_vehicle);
  const uint32_t value = get_u32le(job + layout::impact);
  vehicle_driver driver_a, driver_b;
  if (!visible_driver(a, driver_a) || !visible_driver(b, driver_b)) return 0;
  // One of the two drivers is enough as the sender, but both must be visible, since each one's
  // signature is revealed to the other vehicle's scripts.
  if (driver_a.slot != session && driver_b.slot != session) return 0;
  server_transaction transaction;
  // The data is crossed over. If P drives vehicle 100 and Q drives 200, the scripts of 100 get {Q,
  // value, 200} and those of 200 get {P, value, 100}.
  queue_collision(script_event_collision_vehicle_vehicle, a, driver_b.signature, value, &b);
  queue_collision(script_event_collision_vehicle_vehicle, b, driver_a.signature, value, &a);
  return 0;
}

int32_t treat_request_vehicle_object_collision(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden(session)) return 0;
  using layout = request_vehicle_object_collision;
  const uint32_t vehicle = get_u32le(job + layout::vehicle);
  const uint32_t object = get_u32le(job + layout::object);
  const uint32_t value = get_u32le(job + layout::impact);
  vehicle_driver driver;
  if (!visible_driver(vehicle, driver) || driver.slot != session) return 0;
  server_transaction transaction;
  // Here both events carry the one driver's signature; only the ids are crossed, so each side
  // learns what it collided with.
  queue_collision(script_event_collision_vehicle_object, vehicle, driver.signature, value,
                  &object);
  queue_collision(script_event_collision_vehicle_object, object, driver.signature, value,
                  &vehicle);
  return 0;
}

}  // namespace tavrin
