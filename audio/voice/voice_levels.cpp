/*
 * Finds the peak of a voice frame and packs levels into client events.
 */
#include "audio/voice/voice_levels.h"

#include <algorithm>

#include "audio/voice_jitter_buffer.h"
#include "client/core/client_events.h"
#include "foundation/bytes.h"

namespace tavrin {

// Negative samples do not count: a frame holding only -900 and 40 gives 40, and an all-negative
// one gives 0.
int16_t frame_level(const int16_t* frame) {
  int16_t level = 0;
  for (uint32_t i = 0; i < voice_frame_samples; ++i) level = std::max(level, frame[i]);
  return level;
}

void post_voice_level_event(uint16_t session_id, int32_t level) {
  client_event event;
  event.kind = client_event_voice_level;
  event.session = session_id;
  event.data.resize(4);
  put_i32le(event.data.data(), level);
  push_client_event(std::move(event));
}

}  // namespace tavrin
