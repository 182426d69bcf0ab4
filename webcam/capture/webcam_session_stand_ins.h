// webcam/capture/webcam_session_stand_ins.h: named stand-ins for the webcam
// sessions (the peer-to-peer exchange of pictures), which are not built yet.
//
//   send_start_stop_webcam   notes "send_start_stop_webcam(on)"
//   set_webcam_view_params   stores the scale and quality (clamped to 0..80)
//                            asked for a viewing connection and notes the call
//   webcam_view_params_of    what was stored for a connection (0, 0 when none)
//
// Threads: any thread; the stored values have their own lock.
#pragma once
#include <cstdint>

namespace tavrin {

struct webcam_view_params {
  int32_t scale = 0;
  int32_t quality = 0;
};

void send_start_stop_webcam(uint8_t on);
void set_webcam_view_params(int32_t connection, int32_t scale, int32_t quality);
webcam_view_params webcam_view_params_of(int32_t connection);

}  // namespace tavrin
