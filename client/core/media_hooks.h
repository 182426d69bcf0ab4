// client/core/media_hooks.h: the media player's handlers and frame step,
// reached through hooks because the player lives in another floor
// (media/). The program's assembly sets them once before the channel
// threads and the render thread start; while a hook is empty a job is
// dropped as not handled yet and the frame step is noted as a stand-in.
//
//   media_play    EVENT_TYPE_MEDIA_PLAY (channel 4, 2056 bytes)
//   media_action  EVENT_TYPE_MEDIA_ACTION (channel 4, 17 bytes)
//   frame_step    once per frame on the render thread, in the world
//
// Threads: set before the threads start; read-only afterwards.
#pragma once
#include <cstdint>

namespace tavrin {

struct client_media_hooks {
  int32_t (*media_play)(const uint8_t* job) = nullptr;
  int32_t (*media_action)(const uint8_t* job) = nullptr;
  void (*frame_step)() = nullptr;
};

void set_client_media_hooks(const client_media_hooks& hooks);

void media_frame_step();

// Job table rows (client/core/client_job_table.h signature).
int32_t treat_event_media_play_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_event_media_action_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
