/*
 * Turns single client jobs into database changes, session fields or script events. An event
 * handler first drops the job of a hidden administrator, then builds a fixed-size payload that
 * begins with the sender's signature and passes it to one of two queueing helpers, one addressing
 * an object by id, the other a script by an 8-byte key. Every event handler except the collision
 * one also marks activity in the session. The blocking and photo handlers open a server
 * transaction themselves, while queued events ask for one of their own. A broadcaster volume waits
 * in a one-place mailbox under a lock until another thread takes it.
 */
#include "server/services/avatar_requests.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "protocol/jobs_avatars.h"
#include "protocol/jobs_photos.h"
#include "server/core/object_events.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/blockings.h"

namespace tavrin {

namespace {

// Script events and the activity bits of the requests.
constexpr uint32_t event_touch = 2, event_click_avatar = 5, event_collision = 6,
                   event_menu = 8, event_control_keys = 28, event_camera_focus = 29;
// Touches and avatar clicks share the first bit, control keys and camera focus the last;
// collisions mark none.
constexpr uint32_t activity_touch = 0x1000, activity_menu = 0x2000, activity_keys = 0x400;

critical_section broadcaster_lock;
bool broadcaster_pending = false;            // guarded by broadcaster_lock
voice_broadcaster_volume broadcaster_record;  // guarded by broadcaster_lock

// The bit is OR-ed into the mask, so bits left by earlier requests stay set.
void mark_activity(uint32_t session, uint32_t bit) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | bit);
}

// Whether the session's events are kept from scripts: a hidden administrator.
bool is_hidden_sender(uint32_t session) {
  return session_of(session).admin_flag(admin_flag_hidden);
}

const uint8_t* signature_of(uint32_t session) { return session_of(session).at(session_signature); }

// The event holds only a pointer to data, which is an array on the calling handler's stack and
// ends with that handler. With once set, as for collisions, the flag is passed on in the event;
// own_transaction is needed because the event handlers open no transaction.
void queue_for_object(uint32_t session, uint32_t object_id, uint32_t event, const uint8_t* data,
                      uint32_t length, bool once) {
  script_event e;
  e.event = event;
  e.length = length;
  e.data = data;
  e.once = once;
  e.own_transaction = true;
  queue_object_event(signature_of(session), object_id, e);
}

// The key is two little-endian 32-bit numbers, taken from the job as they came and passed on in
// that order. The once flag keeps its default here.
void queue_for_key(uint32_t session, const uint8_t* key, uint32_t event, const uint8_t* data,
                   uint32_t length) {
  script_event e;
  e.event = event;
  e.length = length;
  e.data = data;
  e.own_transaction = true;
  queue_object_event_in_area(signature_of(session), get_u32le(key), get_u32le(key + 4), e);
}

}  // namespace

int32_t treat_request_cheatout(uint8_t, uint32_t session, const uint8_t* job) {
  server_transaction transaction;
  delete_avatar_blockings(signature_of(session), true);
  // The area bytes in the job stand in for the start of an object row, of which record_cheatout
  // reads only the area. Object id 0 is stored because this record belongs to no particular
  // object; those of the deleted blockings were written by the call before.
  if (job[request_cheatout::recorded]) record_cheatout(signature_of(session), job + request_cheatout::area, 0);
  return 0;
}

int32_t treat_request_cancel_blocking(uint8_t, uint32_t session, const uint8_t* job) {
  server_transaction transaction;
  cancel_blocking(signature_of(session), get_u32le(job + request_cancel_blocking::object_id));
  return 0;
}

int32_t treat_request_put_photo2(uint8_t channel, uint32_t session, uint32_t size,
                                 const uint8_t* job) {
  // This check must come first: it keeps the subtraction below from wrapping and bounds the bytes
  // that are hashed. A size equal to the header passes, with an empty picture.
  if (size < photo_header_size || size > photo_header_size + photo_max_bytes) return -1;
  const uint8_t* picture = job + photo_header_size;
  uint32_t length = size - photo_header_size;
  signature computed;
  compute_signature(picture, length, computed);
  // A photo is stored under the signature of its own bytes, so a job whose stated signature
  // differs is dropped. That returns 0 and keeps the session, unlike a bad size. The hash is
  // computed before the transaction opens, which keeps the transaction short.
  if (std::memcmp(computed.bytes, job + request_put_photo2::signature, 16) != 0) {
    write_trace("channel=%u  session=%d : PUT_PHOTO2 whose signature does not match its bytes\n",
                uint32_t(channel), int32_t(session));
    return 0;
  }
  server_transaction transaction;
  core_hooks().store_container(photo_container_kind, job + request_put_photo2::signature, 0, length,
                               picture);
  return 0;
}

int32_t treat_request_voice_volume(uint8_t, uint32_t session, const uint8_t* job) {
  session_of(session).set_u32(session_voice_volume, get_u32le(job + request_voice_volume::volume));
  return 0;
}

int32_t treat_request_set_voice_broadcaster_volume(uint8_t, uint32_t session, const uint8_t* job) {
  section_guard guard(broadcaster_lock);
  // The first request wins: later ones are dropped, not queued, until the mixer has taken the
  // record.
  if (broadcaster_pending) return 0;
  using volume_request = request_set_voice_broadcaster_volume;
  // The low ten bits of a session id are its slot, so id 5125 (5 x 1024 + 5) gives slot 5.
  broadcaster_record = {uint32_t(get_u16le(job + volume_request::session_id)) & 1023u, session,
                        get_u32le(job + volume_request::volume)};
  broadcaster_pending = true;
  return 0;
}

// Returns false and leaves out untouched when nothing waits. Copying and clearing happen under one
// lock, so a request is handed over once and no new one can slip in between.
bool take_voice_broadcaster_volume(voice_broadcaster_volume& out) {
  section_guard guard(broadcaster_lock);
  if (!broadcaster_pending) return false;
  out = broadcaster_record;
  broadcaster_pending = false;
  return true;
}

int32_t treat_request_event_touch(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint8_t data[44];
  std::memcpy(data, signature_of(session), 16);
  // The kind is a signed byte widened to 32 bits, so 0xFF reaches the script as -1. The payload is
  // 16 + 4 + 24 = 44 bytes.
  put_i32le(data + 16, int32_t(int8_t(job[request_event_touch::touch_kind])));
  std::memcpy(data + 20, job + request_event_touch::positions, 24);
  queue_for_object(session, get_u32le(job + request_event_touch::object_id), event_touch, data,
                   sizeof data, false);
  mark_activity(session, activity_touch);
  return 0;
}

int32_t treat_request_event_click_avatar(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint16_t id = get_u16le(job + request_event_click_avatar::session_id);
  uint32_t clicked = id & 1023u;
  const session_state& c = session_of(clicked);
  // The whole id is compared, not just the slot, so a click on an avatar whose slot has since gone
  // to another session gives no event. The event goes to the object the clicked avatar sits on,
  // hence the sitting test.
  if (session_id(clicked) == id && c.u8(session_sitting)) {
    uint8_t data[32];
    std::memcpy(data, signature_of(session), 16);
    std::memcpy(data + 16, c.at(session_signature), 16);
    queue_for_object(session, c.u32(session_seat_object), event_click_avatar, data, sizeof data,
                     false);
  }
  // Activity is marked even when the click led to no event.
  mark_activity(session, activity_touch);
  return 0;
}

int32_t treat_request_event_collision(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint8_t data[33];
  std::memcpy(data, signature_of(session), 16);
  // The object id, the kind and the position, as they came.
  std::memcpy(data + 16, job + request_event_collision::object_id, 17);
  // The 17 copied bytes are the id (4), the kind (1) and the position (12). This is the only event
  // queued with once set.
  queue_for_object(session, get_u32le(job + request_event_collision::object_id), event_collision,
                   data, sizeof data, true);
  return 0;
}

int32_t treat_request_menu_selected(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint8_t data[20];
  std::memcpy(data, signature_of(session), 16);
  std::memcpy(data + 16, job + request_menu_selected::choice, 4);
  queue_for_key(session, job + request_menu_selected::script_key, event_menu, data, sizeof data);
  mark_activity(session, activity_menu);
  return 0;
}

int32_t treat_request_control_keys(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint8_t data[29];
  std::memcpy(data, signature_of(session), 16);
  std::memcpy(data + 16, job + request_control_keys::keys, 13);
  queue_for_key(session, job + request_control_keys::script_key, event_control_keys, data,
                sizeof data);
  mark_activity(session, activity_keys);
  return 0;
}

int32_t treat_request_camera_focus(uint8_t, uint32_t session, const uint8_t* job) {
  if (is_hidden_sender(session)) return 0;
  uint8_t data[33];
  std::memcpy(data, signature_of(session), 16);
  // The kind goes in as one byte, so the 16 focus bytes start at the unaligned offset 17 and the
  // payload is 33 bytes.
  data[16] = job[request_camera_focus::focus_kind];
  std::memcpy(data + 17, job + request_camera_focus::focus, 16);
  queue_for_key(session, job + request_camera_focus::script_key, event_camera_focus, data,
                sizeof data);
  mark_activity(session, activity_keys);
  return 0;
}

}  // namespace tavrin
