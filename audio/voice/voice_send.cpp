/*
 * Builds one voice frame at a time from the microphone or from silence, encodes it and sends it as
 * a job to the server. Each step adds to voice.frame, and only a full frame goes on to send_frame;
 * a partial one waits for the next step. init_voice has to run first, as it creates the encoder
 * and restarts the numbering. The recording flag and the silent tail come from the talk control,
 * under the same voice lock.
 */
#include "audio/voice/voice_send.h"

#include <algorithm>

#include "audio/voice/talk_control.h"
#include "audio/voice/voice_levels.h"
#include "audio/voice/voice_state.h"
#include "client/core/client_login.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "client/core/voice_seam.h"
#include "foundation/bytes.h"
#include "platform/clock.h"
#include "protocol/jobs_moves.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t packet_length_at = request_voice_data::head_size + voice_packet::length;

void fill_with_silence(client_voice_state& voice) {
  std::fill(voice.frame.begin(), voice.frame.end(), int16_t(0));
  voice.frame_fill = voice_frame_samples;
}

void fill_from_microphone(client_voice_state& voice) {
  // Samples to bytes: with 100 of 320 samples present, 440 bytes are wanted; if 200 arrive, the
  // fill becomes 200.
  uint32_t wanted = (voice_frame_samples - voice.frame_fill) * 2;
  uint32_t got = collect_microphone(voice_recorder(), wanted, voice.frame.data() + voice.frame_fill);
  voice.frame_fill += got / 2;
}

void send_frame(client_voice_state& voice) {
  // Zeroed so that the bytes between the start flag and the length go out as zeros.
  uint8_t job[voice_request_head + voice_packet_max] = {};
  int32_t n = encode_opus_frame(voice.encoder, voice_frame_bytes, voice.frame.data(), int32_t(voice_packet_max),
                                job + voice_request_head);
  // Counter and start flag are left alone, so the next frame that encodes carries both.
  if (n < 0) return;
  put_u32le(job, REQUEST_TYPE_VOICE_DATA);
  put_u32le(job + request_voice_data::sequence, voice.frame_counter);
  job[request_voice_data::start_flag] = voice.start_flag;
  voice.start_flag = 0;
  put_u32le(job + packet_length_at, uint32_t(n));
  // Without a connection the frame is dropped, yet the counter still advances.
  if (std::optional<connection_number> server = server_connection())
    client_io().put_job(channel_number{0}, *server, job, voice_request_head + uint32_t(n));
  ++voice.frame_counter;
}

}  // namespace

void init_voice() {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (voice.voice_initialised) return;
  create_opus_encoder(voice.encoder, int32_t(voice_sample_rate), 1, false);
  set_opus_bitrate(voice.encoder, voice_send_bitrate);
  voice.frame_counter = 0;
  voice.frame_fill = 0;
  voice.microphone_device = int32_t(preference_u32(preference::microphone_device));
  voice.voice_initialised = 1;
}

void send_voice_frame() { send_voice_frame_at(tick_count_ms()); }

void send_voice_frame_at(uint32_t now) {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (!voice.voice_initialised || !voice_allowed.load()) return;
  if (voice.recording) {
    // The counter runs from init_voice, not from the start of a recording, so a later recording
    // usually goes straight to the microphone. 25 frames of 40 ms are one second.
    if (voice.frame_counter < silent_frames_after_init)
      fill_with_silence(voice);
    else
      fill_from_microphone(voice);
    // Runs after the fill, so a frame completed in this step is still sent; the silent tail begins
    // with the next step.
    stop_recording_past_deadline(now);
  } else if (voice.trailing_silence > 0) {
    fill_with_silence(voice);
    --voice.trailing_silence;
  }
  // Also the way out when idle, with neither a recording nor a silent tail.
  if (voice.frame_fill < voice_frame_samples) return;
  voice.frame_fill = 0;
  if (voice.recording) post_voice_level_event(own_session_id.load(), frame_level(voice.frame.data()));
  send_frame(voice);
}

}  // namespace tavrin
