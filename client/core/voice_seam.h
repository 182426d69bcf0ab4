// client/core/voice_seam.h: where the client core meets the voice module.
//
// The voice module (audio/voice) is above the client core, so the program's
// assembly binds its calls here once at start, before the channel threads
// run; they are read-only afterwards. The core then calls:
//
//   start_voice         the module's initialisation at every engine start
//   release_voice       at the loss of the server connection (window thread)
//   voice_send_step,    the channel-0 thread's 40 ms step, in this order
//   voice_play_step
//   treat_event_voice_data_job, treat_event_voice_data_detail_job
//                       the channel-0 rows of EVENT_TYPE_VOICE_DATA (3100)
//                       and EVENT_TYPE_VOICE_DATA_DETAIL (3110), sizes
//                       checked by the module
//
// Before a module is bound the steps are stand-ins that record their call
// (client_stand_ins.h) and the two jobs are dropped as not handled yet.
//
// voice_allowed: set while the user's place allows voice (the land code
// clears it where it does not; set until then); any thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

struct client_voice_module {
  void (*start)() = nullptr;
  void (*release)() = nullptr;
  void (*send_step)() = nullptr;
  void (*play_step)() = nullptr;
  int32_t (*voice_data)(uint32_t size, const uint8_t* job) = nullptr;
  int32_t (*voice_data_detail)(uint32_t size, const uint8_t* job) = nullptr;
};

void bind_voice_module(const client_voice_module& module);

void start_voice();
void release_voice();
void voice_send_step();
void voice_play_step();
int32_t treat_event_voice_data_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);
int32_t treat_event_voice_data_detail_job(uint8_t channel, uint32_t session, const uint8_t* job,
                                          uint32_t size);

extern std::atomic<uint8_t> voice_allowed;

}  // namespace tavrin
