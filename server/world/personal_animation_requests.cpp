/*
 * Handles the two client requests behind personal animations: setting one, and agreeing to another
 * avatar's question. A set request first looks up both animations, then either starts them or
 * sends the request back with flags for what is missing. State changes, timers and events to other
 * sessions are left to the personal animation calls, which take the session lock themselves.
 */
#include "server/world/personal_animation_requests.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_appearance.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/personal_animation.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_SET_PERSONAL_ANIMATION; EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN
// repeats its 39 bytes and adds the two missing bytes.
enum : uint32_t {
  set_animation_a = request_set_personal_animation::animation_a,
  set_needs_consent = request_set_personal_animation::needs_consent,
  set_animation_b = request_set_personal_animation::animation_b,
  set_partner = request_set_personal_animation::partner,
  set_size = request_set_personal_animation::size,
  unknown_a_missing = event_personal_animation_unknown::a_missing,
  unknown_b_missing = event_personal_animation_unknown::b_missing,
  unknown_size = event_personal_animation_unknown::size,
};
// REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED.
enum : uint32_t { granted_asker = request_authorization_personal_animation_granted::asker };

// Whether the animation is stored (a null one needs no lookup); a stored
// one is marked as used.
bool animation_present(const uint8_t signature[16]) {
  // The null test comes first, so a null signature counts as present and reaches the start call,
  // where a null animation_a means stop.
  return is_null_signature(signature) ||
         accept_worn_container(animation_container_kind, signature);
}

void send_animation_unknown(uint8_t channel, uint32_t session, const uint8_t* job,
                            bool a_missing, bool b_missing) {
  uint8_t event[unknown_size];
  // The whole request is copied before its type is overwritten, so the client gets its own fields
  // back. No size is passed in, so job must already hold set_size bytes.
  std::memcpy(event, job, set_size);
  put_u32le(event, EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN);
  event[unknown_a_missing] = a_missing ? 1 : 0;
  event[unknown_b_missing] = b_missing ? 1 : 0;
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

}  // namespace

int32_t treat_request_set_personal_animation(uint8_t channel, uint32_t session,
                                             const uint8_t* job) {
  const uint8_t* animation_a = job + set_animation_a;
  const uint8_t* animation_b = job + set_animation_b;
  const bool a_missing = !animation_present(animation_a);
  // Looked up even when a is missing, so one answer can report both; with only b missing the flags
  // are 0 and 1.
  const bool b_missing = !animation_present(animation_b);
  // With either one missing nothing is started or stopped, and the animation already playing goes
  // on.
  if (!a_missing && !b_missing)
    start_personal_animation(session, animation_a, job[set_needs_consent] != 0, animation_b,
                             get_u16le(job + set_partner), server_io().tick_count());
  else
    send_animation_unknown(channel, session, job, a_missing, b_missing);
  session_state& s = session_of(session);
  // The bit is added to those already set, and also when the animation was unknown.
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | activity_personal_animation);
  return 0;
}

int32_t treat_request_authorization_personal_animation_granted(uint8_t, uint32_t session,
                                                               const uint8_t* job) {
  // The result is dropped: a consent that comes too late or names the wrong asker changes nothing
  // and gets no answer.
  grant_personal_animation(session, get_u16le(job + granted_asker), server_io().tick_count());
  return 0;
}

}  // namespace tavrin
