// webcam/capture/webcam_start_stop.h: tells the server that the user's
// camera started or stopped, so that it announces the webcam to the avatars
// near the user: REQUEST_TYPE_START_STOP_WEBCAM {on: byte} on channel 4 to
// the server connection (nothing while there is none).
//
// Threads: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t start_stop_webcam_size = 5;

void send_start_stop_webcam(uint8_t on);

}  // namespace tavrin
