// chat/chat_world_update.h: the chat edition's tick in the world (every
// 100 ms in state 16), in this order: the webcam viewer's wake-up and the
// frame time average (stand-ins), the people window's cleanup tick, the
// frame tick, the chat intake handed to the conversation window and the
// timed notifications, the 3D sounds (client/core/sound_hooks.h), the
// domains in view (stand-in),
// the avatars' timed entries, the own avatar's move and its sending
// (stand-ins), the avatars and the camera (stand-ins), and the area's
// short information asked of the server when the own area changed or a
// reset asked for it.
//
// Threads: the window thread (the main timer).
#pragma once
#include <cstdint>

namespace tavrin {

void run_chat_world_update(uint32_t now_ms);

// The module reset's request: the next tick asks for the area's short
// information even when the area did not change.
void request_area_short_info_again();
// Sends REQUEST_TYPE_AREA_SHORT_INFO_CHANGED on channel 6 when asked or
// when the own area (x and y bytes) differs from the last one sent.
void send_area_short_info();

// The people window's cleanup tick: notifies dialog 5 with 200 when an
// entry left and at least 1000 ms passed since the last tick that did.
void tick_people_window(uint32_t now_ms);

}  // namespace tavrin
