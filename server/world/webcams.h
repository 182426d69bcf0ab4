// server/world/webcams.h: webcam broadcasting and the introduction of a
// viewer to a broadcaster, after which the two clients exchange pictures
// directly (or through the server's relay, server/services/webcam_relay.h).
//
// START_STOP_WEBCAM stores the user's webcam state in its appearance record
// (server/world/avatar_appearance.h) and announces it to the sessions
// nearby (announce_webcam, server/services/channel4_operations.h); observers
// and installations that may not broadcast are ignored. VIEW_WEBCAM sends
// EVENT_TYPE_VIEW_WEBCAM to both sides, each with the address under which it
// reaches the other (classify_webcam_peer_address), or nothing at all when
// the broadcaster is gone, stopped or may not broadcast, or the viewer may
// not view.
//
// Both handlers return 0, or -1 when the requesting session is not logged
// in. Channel-4 thread.
#pragma once
#include <cstdint>

#include "protocol/jobs_webcams.h"

namespace tavrin {

constexpr uint32_t view_webcam_event_size = event_view_webcam::size;

int32_t treat_request_start_stop_webcam(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_view_webcam(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
