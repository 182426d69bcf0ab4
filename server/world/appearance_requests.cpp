/*
 * Handles client requests that change an avatar's skin, shape or animation override, stop its
 * animations after a teleport, or report that all clothes were sent. An item that
 * accept_worn_container takes is stored in the appearance record under the session lock and
 * announced with the lock released; a refused one is answered with an "unknown" event on the
 * request's channel. A refused skin or override also marks its slot pending until a later request
 * for that slot succeeds. check_clothes_ready follows each step that may have removed the last
 * obstacle and then calls the release hook.
 */
#include "server/world/appearance_requests.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "protocol/jobs_appearance.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/animation_slots.h"
#include "server/world/appearance_events.h"
#include "server/world/avatar_appearance.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/personal_animation.h"
#include "server/world/vehicle_control.h"
#include "server/world/vehicle_flags.h"
#include "server/world/vehicle_relay.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_SET_SKIN, REQUEST_TYPE_SET_SHAPE and
// REQUEST_TYPE_SET_ANIMATION_OVERRIDE.
enum : uint32_t {
  skin_request_slot = request_set_skin::slot,
  skin_request_signature = request_set_skin::signature,
  shape_request_signature = request_set_shape::signature,
  override_request_slot = request_set_animation_override::slot,
  override_request_signature = request_set_animation_override::signature,
};

// EVENT_TYPE_SKIN_UNKNOWN, EVENT_TYPE_SHAPE_UNKNOWN and
// EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN (the request's channel).
enum : uint32_t { unknown_slot_size = event_skin_unknown::size, unknown_slot = event_skin_unknown::slot };
constexpr uint32_t shape_unknown_size = event_shape_unknown::size;
// send_unknown_slot builds both replies in one buffer size, so the two events must agree.
static_assert(event_animation_override_unknown::size == unknown_slot_size);

void send_unknown_slot(uint8_t channel, uint32_t session, uint32_t type, uint32_t slot) {
  uint8_t event[unknown_slot_size];
  put_u32le(event, type);
  put_u32le(event + unknown_slot, slot);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

// The vehicle a teleported user controlled is let go: it stops being
// driven, its script hears that the avatar got up, and control ends.
void release_controlled_vehicle(uint32_t session) {
  vehicle_control control;
  uint8_t user[16];
  {
    section_guard guard(session_lock());
    // Copied out, because the transaction and the event queue below run with the session lock
    // released.
    control = vehicle_control_of(session);
    std::memcpy(user, session_of(session).at(session_signature), 16);
  }
  if (!control.control_granted) return;
  if (control.driving) {
    server_io().begin_job_batch(channel_number{6});
    {
      // The inner block closes the transaction before the batch ends and before stop_driving runs.
      server_transaction transaction;
      set_vehicle_flag(control.vehicle_id, 0);
    }
    server_io().end_job_batch(channel_number{6});
    stop_driving(session);
  }
  constexpr uint32_t own_transaction = 1;
  queue_avatar_event(user, control.vehicle_id, own_transaction);
  section_guard guard(session_lock());
  // Fetched again under the lock: control above is a copy, and changing it would not end the
  // session's control.
  vehicle_control& c = vehicle_control_of(session);
  c.control_granted = false;
  c.vehicle_id = 0;
}

}  // namespace

// Calls the hook only if the clothes are not yet marked ready, the client has reported all of them
// sent, and no skin or override slot is pending. One refused skin therefore holds the release back
// until that slot is accepted. The early returns release the lock by leaving the block, and the
// hook is called without it. clothes_ready is only read here, not set.
void check_clothes_ready(uint32_t slot) {
  {
    section_guard guard(session_lock());
    const avatar_appearance_record& r = appearance_of(slot);
    if (r.clothes_ready || !r.all_clothes_sent) return;
    for (uint8_t pending : r.skin_pending)
      if (pending) return;
    for (uint8_t pending : r.override_pending)
      if (pending) return;
  }
  core_hooks().release_clothes_waits(slot);
}

int32_t treat_request_set_skin(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint32_t slot = get_u32le(job + skin_request_slot);
  // The slot comes from the client and indexes skins and skin_pending, so it is checked before
  // either is touched.
  if (slot >= skin_slot_count) return -1;
  const uint8_t* picture = job + skin_request_signature;
  const bool stored = accept_worn_container(texture_container_kind, picture);
  {
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(session);
    // A refused picture leaves the previous skin in place and only marks the slot as pending.
    r.skin_pending[slot] = stored ? 0 : 1;
    if (stored) std::memcpy(r.skins[slot], picture, 16);
  }
  if (!stored) {
    send_unknown_slot(channel, session, EVENT_TYPE_SKIN_UNKNOWN, slot);
    return 0;
  }
  // With this ban flag the skin is still stored and still counts for the clothes check; only the
  // event to nearby sessions is withheld.
  if (!(read_ban_flags(session) & ban_hides_skins)) {
    const auto event = new_skin_event(session_id(session), slot, picture);
    send_to_nearby(session, event.data(), uint32_t(event.size()));
  }
  check_clothes_ready(session);
  return 0;
}

// A refused shape has no pending flag: the old shape stays, and the clothes check neither waits
// for it nor runs from here.
int32_t treat_request_set_shape(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint8_t* shape = job + shape_request_signature;
  if (!accept_worn_container(shape_container_kind, shape)) {
    uint8_t event[shape_unknown_size];
    put_u32le(event, EVENT_TYPE_SHAPE_UNKNOWN);
    server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
    return 0;
  }
  {
    section_guard guard(session_lock());
    std::memcpy(appearance_of(session).shape, shape, 16);
  }
  const auto event = new_shape_event(session_id(session), shape);
  send_to_nearby(session, event.data(), uint32_t(event.size()));
  return 0;
}

int32_t treat_request_set_animation_override(uint8_t channel, uint32_t session,
                                             const uint8_t* job) {
  const uint32_t k = get_u32le(job + override_request_slot);
  if (k >= override_slot_count) return -1;
  const uint8_t* animation = job + override_request_signature;
  // The null signature clears the user's override and names no container, so it is let through
  // without a lookup.
  if (is_null_signature(animation) || accept_worn_container(animation_container_kind, animation)) {
    // Source 0 selects the user's override and clears override_pending for the slot, so the
    // clothes check has to come after it.
    set_animation_override(session, k, animation, 0);
    check_clothes_ready(session);
    return 0;
  }
  {
    section_guard guard(session_lock());
    appearance_of(session).override_pending[k] = 1;
  }
  send_unknown_slot(channel, session, EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, k);
  return 0;
}

int32_t treat_request_stop_all_animations_after_teleport(uint8_t, uint32_t session,
                                                         const uint8_t*) {
  // Animations started by attachments are not matched and keep playing through the teleport.
  stop_animations_of_source(session, every_non_attachment_source);
  stop_personal_animation(session, false);
  release_controlled_vehicle(session);
  return 0;
}

int32_t treat_request_all_clothes_sent(uint32_t session) {
  {
    section_guard guard(session_lock());
    // Set before the check, which returns early without it. If a slot is still pending, the
    // release is left to the request that settles the last one.
    appearance_of(session).all_clothes_sent = 1;
  }
  check_clothes_ready(session);
  return 0;
}

}  // namespace tavrin
