/*
 * Feeds queued client events into the webcam records, then runs one pass over them that sends its
 * view requests through send_view_request. The events go first, so the pass works on current
 * records. bind_avatar_webcams installs this step and the table's clearing as client core hooks.
 */
#include "app/avatar_webcam_bindings.h"

#include "avatars/avatar_webcams.h"
#include "client/core/avatar_step_hooks.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "platform/clock.h"
#include "protocol/jobs_webcams.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {

namespace {

void send_view_request(uint16_t avatar, uint8_t on) {
  uint8_t job[request_view_webcam::size];
  put_u32le(job, request_view_webcam::code);
  put_u16le(job + request_view_webcam::broadcaster, avatar);
  job[request_view_webcam::option] = on;
  put_server_job(4, job, sizeof job);
}

// An avatar that leaves with its webcam available: its view in the Webcams
// window is asked to go.
void tell_window_of_gone_webcam(const client_event& event) {
  if (event.kind != client_event_avatar_gone) return;
  const avatar_webcam* record = find_avatar_webcam(event.session);
  if (record && record->available) update_webcam_peer_window(event.session);
}

void clear_avatar_table() {
  // The taken events are discarded, so none from before the reset reaches the emptied records.
  take_client_events();
  clear_avatar_webcams();
}

}  // namespace

void update_avatar_webcams() {
  // Read once, so the events and the pass compare against the same session.
  const uint16_t own = own_session_id.load();
  for (const client_event& event : take_client_events()) {
    // Runs before the event is applied, while the record still shows whether the webcam was
    // available.
    tell_window_of_gone_webcam(event);
    apply_avatar_webcam_event(event.kind, event.session, event.data, own);
  }
  avatar_webcam_facts facts;
  facts.own_session = own;
  facts.now_ms = tick_count_ms();
  facts.all_far = process_role == role_chat;
  run_avatar_webcam_pass(facts, send_view_request);
}

void bind_avatar_webcams() {
  client_avatar_step_hooks hooks;
  hooks.update_avatars = update_avatar_webcams;
  hooks.clear_avatar_table = clear_avatar_table;
  set_client_avatar_step_hooks(hooks);
}

}  // namespace tavrin
