// client/core/webcam_hooks.h: the webcam module's steps and handlers that the
// client core runs, reached through hooks because the webcam lives in a
// higher floor (webcam/). The program's assembly sets them once before the
// main window and the channel threads exist; while a hook is empty the step
// is noted as a stand-in call and a job is dropped as not handled yet.
//
//   init_module      the module reset's step 39: stops a capture the user
//                    started
//   wake_viewer      once per engine step (and per chat-edition world step):
//                    wakes the thread that feeds the own picture to the window
//   reset_sessions   the module reset's step 40: every webcam connection
//                    disconnected, both peer lists emptied
//   poll             the channel-5 thread's step, every 16 ms
//   session_closed   a channel-7 connection reported "disconnected"
//   avatar_gone      an avatar left the view: the broadcast to it and the
//                    reception of its picture end (avatar number, not a
//                    connection)
//   view_webcam      EVENT_TYPE_VIEW_WEBCAM (channel 4, 26 bytes)
//   request_image, reply_image, reply_ask_relay, request_relay
//                    the channel-7 webcam jobs (connection, size, job); a
//                    negative result drops the connection
//
// Threads: set before the threads start; read-only afterwards.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_webcam_hooks {
  void (*init_module)() = nullptr;
  void (*wake_viewer)() = nullptr;
};

struct client_webcam_session_hooks {
  void (*reset_sessions)() = nullptr;
  void (*poll)() = nullptr;
  void (*session_closed)(uint32_t connection) = nullptr;
  void (*avatar_gone)(uint16_t avatar) = nullptr;
  int32_t (*view_webcam)(const uint8_t* job) = nullptr;
  int32_t (*request_image)(uint32_t connection, const uint8_t* job) = nullptr;
  int32_t (*reply_image)(uint32_t connection, uint32_t size, const uint8_t* job) = nullptr;
  int32_t (*reply_ask_relay)(uint32_t connection, uint32_t size, const uint8_t* job) = nullptr;
  int32_t (*request_relay)(uint32_t connection, const uint8_t* job) = nullptr;
};

void set_client_webcam_hooks(const client_webcam_hooks& hooks);
const client_webcam_hooks& client_webcam();
void set_client_webcam_session_hooks(const client_webcam_session_hooks& hooks);

void init_webcam_module_step();
void wake_webcam_viewer_step();
// Module reset step 40 (noted "disconnect_webcam_broadcasts" while unset).
void disconnect_webcam_broadcasts();
// The channel-5 step and the channel-7 disconnect report (noted
// "end_webcam_exchanges(n)" while unset).
void webcam_poll_step();
void end_webcam_exchanges(uint32_t session);
// The scene's timed entries when an avatar has gone (noted
// "end_webcam_exchanges_with_avatar(n)" while unset).
void end_webcam_exchanges_with_avatar(uint16_t avatar);

// Job table rows (client/core/client_job_table.h signature).
int32_t treat_event_view_webcam_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_request_webcam_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_reply_webcam_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_reply_ask_relay_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_request_relay_image_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
