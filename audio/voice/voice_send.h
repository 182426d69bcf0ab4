// audio/voice/voice_send.h: the user's voice leaving for the server.
//
//   init_voice        at every engine start, when not initialised: the
//                     encoder (8000 Hz mono, VOIP, 8192 bit/s), the frame
//                     counter and the fill count at 0, the microphone device
//                     from the preferences
//   send_voice_frame  the first half of the channel-0 thread's 40 ms step,
//                     while voice is allowed where the user is:
//                       recording: the first 25 frames after init_voice are
//                         silence (the microphone keeps its audio meanwhile),
//                         then the frame fills from the microphone; a passed
//                         recording deadline stops the recording
//                       not recording: after a stop, 50 silent frames
//                       a full frame: while recording its level (largest
//                         sample, from 0) is posted for the own avatar; it
//                         is coded and sent as REQUEST_TYPE_VOICE_DATA
//                         {type, frame counter, start flag, 3 zeros, length,
//                         packet}, and the counter advances (a frame that
//                         fails to code is skipped, the counter kept)
//
// Threads: both take the voice lock (voice_state.h); send_voice_frame runs
// on the channel-0 thread, init_voice on the window thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t silent_frames_after_init = 25;
constexpr uint32_t voice_request_head = 16;
constexpr int32_t voice_send_bitrate = 8192;

void init_voice();
// With now = tick_count_ms().
void send_voice_frame();
void send_voice_frame_at(uint32_t now);

}  // namespace tavrin
