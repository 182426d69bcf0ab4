/*
 * Passes a push on to the one client it concerns. Both handlers take the same path: drop vectors
 * that are not finite, find the receiving session, build a zeroed event, copy the vectors in
 * unchanged and queue it on channel 0. An avatar push names its target slot directly, while a
 * vehicle push names a vehicle whose driver must first be looked up. Every dropped push returns 0,
 * so the sender stays connected.
 */
#include "server/world/pushes.h"

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_moves.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/collisions.h"
#include "server/world/relay_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Three 4-byte floats.
constexpr uint32_t vector_size = 12;

// Whether the `count` floats at `at` are all finite.
bool all_finite(const uint8_t* at, uint32_t count) {
  // Each value is assembled from bytes and then copied into a float, so `at` needs no alignment.
  for (uint32_t i = 0; i < count; ++i) {
    float value;
    const uint32_t bits = get_u32le(at + 4 * i);
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// True means that the caller must drop the push; the trace line has then been written.
bool refuse_non_finite(uint32_t session, const uint8_t* at, uint32_t count, const char* what) {
  if (all_finite(at, count)) return false;
  write_trace("channel=0  session=%d : %s with a value that is not a finite number dropped\n",
              int32_t(session), what);
  return true;
}

void send_on_channel_0(uint32_t session, const uint8_t* event, uint32_t size) {
  server_io().put_job(channel_number{0}, connection_number{session}, event, size);
}

}  // namespace

int32_t treat_request_push_avatar(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_push_avatar;
  using event_layout = event_push_avatar;
  if (refuse_non_finite(session, job + request::vector, 3, "avatar push")) return 0;
  const uint32_t target = get_u16le(job + request::target);
  // The target must be valid, but it is the pusher whose hidden state counts: a hidden avatar
  // cannot give itself away by pushing.
  if (!is_session_valid(int32_t(target)) || is_session_hidden(session)) return 0;
  uint8_t event[event_layout::size] = {};
  put_u32le(event, EVENT_TYPE_PUSH_AVATAR);
  // The pusher is taken from the server's session state, so the job cannot claim another identity.
  std::memcpy(event + event_layout::pusher, session_of(session).at(session_signature), 16);
  std::memcpy(event + event_layout::vector, job + request::vector, vector_size);
  event[event_layout::flag] = 1;
  send_on_channel_0(target, event, sizeof event);
  return 0;
}

int32_t treat_request_push_vehicle(uint8_t, uint32_t session, const uint8_t* job) {
  using request = request_push_vehicle;
  if (refuse_non_finite(session, job + request::vectors, 6, "vehicle push")) return 0;
  const vehicle_driver driver = find_vehicle_driver(get_u32le(job + request::vehicle_id));
  // Without a driver there is nobody to tell, and the slot must not be used.
  if (!driver.found) return 0;
  uint8_t event[event_push_vehicle::size] = {};
  put_u32le(event, EVENT_TYPE_PUSH_VEHICLE);
  // Both vectors lie side by side in the job and the event, so one copy of 24 bytes moves them.
  std::memcpy(event + event_push_vehicle::vectors, job + request::vectors, 2 * vector_size);
  send_on_channel_0(driver.slot, event, sizeof event);
  return 0;
}

}  // namespace tavrin
