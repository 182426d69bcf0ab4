// webcam/session/webcam_session_handlers.h: the webcam sessions' handlers
// of the client channel threads, their poll and the module reset.
//
//   treat_event_view_webcam      (channel 4) the server introduces a peer:
//                                a viewed peer gets client event 15 and the
//                                window's call; an all-zero address stands
//                                for the server's; the peer is registered
//   treat_request_webcam_image   (channel 7) a viewer asks for a frame. Served
//                                only when the connection's remote address
//                                and port are the ones the server gave for
//                                that viewer and the connection is not one
//                                this client views on; anything else gets
//                                the empty "not ready" reply {first 1,
//                                scale 0}
//   treat_reply_webcam_image     (channel 7) a frame arrives: ask again at
//                                once, decode and show it outside the lock;
//                                a frame that fails to decode frees the
//                                codec and asks again with first = 1.
//                                Below 9 bytes or above 524288 frame bytes:
//                                -1 before any field is read
//   treat_reply_ask_relay_image  (channel 7, server) a relayed picture:
//                                shown at most once a second and never
//                                within 10 s of a direct reply; one below 10
//                                bytes or above 262144 picture bytes is
//                                dropped (the server connection stays)
//   treat_request_relay_image    (channel 7, server) the relay picture of
//                                the latest capture frame, or none
//   webcam_session_closed        a channel-7 connection ended: hole punching
//                                starts again for its viewer, its viewed
//                                peer is connected again
//   poll_webcam_tasks            every 16 ms: pacing of pending frames, hole
//                                punches, first requests after 250 ms, relay
//                                requests once relay_not_before has passed
//   reset_webcam_sessions        every webcam connection disconnected, both
//                                lists emptied
//   bind_webcam_sessions         the handlers into the client core's hooks
//
// The display of pictures (a higher floor) plugs in through
// webcam_session_display; unset calls are skipped.
//
// Threads: as named; every list access under the module lock, which is
// taken before the capture lock.
#pragma once
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t view_webcam_event_size = 26;
namespace view_webcam_event {
constexpr uint32_t peer = 4, start = 6, broadcast = 7, address = 8, port = 24;
}
constexpr uint32_t ask_relay_request_size = 10;
constexpr uint32_t ask_relay_reply_header_size = 10;
namespace ask_relay_reply {
constexpr uint32_t peer = 4, token = 6, picture = 10;
}
constexpr uint32_t webcam_first_request_delay_ms = 250;
constexpr uint32_t webcam_relay_interval_ms = 1000;

struct webcam_session_display {
  void (*show)(uint16_t peer, rgba_image picture, int32_t connection) = nullptr;
  void (*prepare_window)(uint16_t peer) = nullptr;
  void (*update_window)(uint16_t peer) = nullptr;
};
void set_webcam_session_display(const webcam_session_display& display);

int32_t treat_event_view_webcam(const uint8_t* job);
int32_t treat_request_webcam_image(uint32_t connection, const uint8_t* job);
int32_t treat_reply_webcam_image(uint32_t connection, uint32_t size, const uint8_t* job);
int32_t treat_reply_ask_relay_image(uint32_t connection, uint32_t size, const uint8_t* job);
int32_t treat_request_relay_image(uint32_t connection, const uint8_t* job);
void webcam_session_closed(uint32_t connection);
void poll_webcam_tasks();
void reset_webcam_sessions();

void bind_webcam_sessions();

}  // namespace tavrin
