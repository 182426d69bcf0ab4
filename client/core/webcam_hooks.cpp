/*
 * Routes webcam steps and jobs through two hook tables, one for the module's own steps and one for
 * its connections. The tables are set by separate calls, so one can be filled while the other is
 * still empty, and each function tests only the pointer it needs. The job functions adapt the
 * common job signature to the narrower ones of the hooks and return the hook's result unchanged.
 */
#include "client/core/webcam_hooks.h"

#include <string>

#include "client/core/client_stand_ins.h"
#include "client/core/not_handled_yet.h"

namespace tavrin {

namespace {

client_webcam_hooks hooks_now;
client_webcam_session_hooks sessions;

}  // namespace

void set_client_webcam_hooks(const client_webcam_hooks& hooks) { hooks_now = hooks; }
const client_webcam_hooks& client_webcam() { return hooks_now; }
void set_client_webcam_session_hooks(const client_webcam_session_hooks& hooks) { sessions = hooks; }

void init_webcam_module_step() {
  // Returning the void call ends the step here, so the note below is made only when the hook is
  // empty.
  if (hooks_now.init_module) return hooks_now.init_module();
  note_stand_in_call("init_webcam_module");
}

void wake_webcam_viewer_step() {
  if (hooks_now.wake_viewer) return hooks_now.wake_viewer();
  // Noted through frame_step, as this belongs to the engine's frame, unlike the reset steps.
  frame_step("wake_webcam_viewer");
}

void disconnect_webcam_broadcasts() {
  if (sessions.reset_sessions) return sessions.reset_sessions();
  note_stand_in_call("disconnect_webcam_broadcasts");
}

// The one step that leaves no note while its hook is empty.
void webcam_poll_step() {
  if (sessions.poll) sessions.poll();
}

void end_webcam_exchanges(uint32_t session) {
  if (sessions.session_closed) return sessions.session_closed(session);
  // The number becomes part of the noted text: session 12 gives "end_webcam_exchanges(12)".
  note_stand_in_call("end_webcam_exchanges(" + std::to_string(session) + ")");
}

void end_webcam_exchanges_with_avatar(uint16_t avatar) {
  if (sessions.avatar_gone) return sessions.avatar_gone(avatar);
  note_stand_in_call("end_webcam_exchanges_with_avatar(" + std::to_string(avatar) + ")");
}

int32_t treat_event_view_webcam_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!sessions.view_webcam) return not_handled_yet(channel, session, job, size);
  return sessions.view_webcam(job);
}

// The session is handed on as the hook's connection number.
int32_t treat_request_webcam_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!sessions.request_image) return not_handled_yet(channel, session, job, size);
  return sessions.request_image(session, job);
}

// Here the hook also gets the size, placed before the job.
int32_t treat_reply_webcam_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!sessions.reply_image) return not_handled_yet(channel, session, job, size);
  return sessions.reply_image(session, size, job);
}

int32_t treat_reply_ask_relay_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!sessions.reply_ask_relay) return not_handled_yet(channel, session, job, size);
  return sessions.reply_ask_relay(session, size, job);
}

int32_t treat_request_relay_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!sessions.request_relay) return not_handled_yet(channel, session, job, size);
  return sessions.request_relay(session, job);
}

}  // namespace tavrin
