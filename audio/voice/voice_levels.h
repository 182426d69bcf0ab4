// audio/voice/voice_levels.h: who speaks how loud, for the avatar display.
//
//   frame_level             the largest sample of a 320-sample frame, from 0
//   post_voice_level_event  pushes a client event of kind 20 {session id,
//                           level (i32 little-endian)} on the client event
//                           queue
//
// Any thread.
#pragma once
#include <cstdint>

namespace tavrin {

int16_t frame_level(const int16_t* frame);
void post_voice_level_event(uint16_t session_id, int32_t level);

}  // namespace tavrin
