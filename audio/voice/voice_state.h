// audio/voice/voice_state.h: the client's voice state, one instance,
// guarded by the voice lock.
//
// The talk control (talk_control.h) decides when to record and writes the
// recording fields; the 40 ms voice step of the channel-0 thread reads the
// microphone into the frame, sends it (voice_send.h) and plays the received
// stream (voice_play.h). The received stream and the voice output belong to
// the channel-0 thread too; they are under the voice lock as well so that
// the release at disconnection (window thread, voice_module.h) never
// overlaps a step or a received job.
//
// Lock order: the voice lock first, then the microphone lock (the
// recorder's own calls), never the other way round.
#pragma once
#include <array>
#include <cstdint>

#include "platform/sync.h"
#include "audio/mic_capture.h"
#include "audio/opus_codec.h"
#include "audio/speaker_output.h"
#include "audio/voice_jitter_buffer.h"

namespace tavrin {

struct client_voice_state {
  uint8_t voice_initialised = 0;
  opus_encoder_state* encoder = nullptr;  // 8000 Hz mono, VOIP, 8192 bit/s
  uint32_t frame_counter = 0;             // sequence number of the next frame sent
  // The recording, written by the talk control.
  uint8_t recording = 0;
  uint32_t recording_deadline = 0;  // tick count, ms
  uint32_t last_press = 0;          // tick count of the last press report
  int32_t trailing_silence = 0;     // silent frames still to send after a stop
  uint8_t start_flag = 0;           // set when recording starts, cleared by the next frame sent
  int32_t microphone_device = 0;    // the device recorded from
  // The frame being filled from the microphone: samples already in it.
  uint32_t frame_fill = 0;
  std::array<int16_t, voice_frame_samples> frame{};
  // The mixed stream received from the server and where it plays.
  voice_jitter_buffer received;
  uint32_t received_cursor = 0;
  speaker_output output;
  uint8_t output_opened = 0;
};

critical_section& voice_lock();
client_voice_state& voice_state();  // guarded by voice_lock()

// The microphone's recorder (its calls take the microphone lock).
mic_capture& voice_recorder();

}  // namespace tavrin
