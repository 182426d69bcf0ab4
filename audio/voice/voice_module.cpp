/*
 * Hands the voice functions to the client core as a table of calls and takes the voice state down
 * again.
 */
#include "audio/voice/voice_module.h"

#include "audio/voice/talk_control.h"
#include "audio/voice/voice_play.h"
#include "audio/voice/voice_send.h"
#include "audio/voice/voice_state.h"

namespace tavrin {

void release_client_voice() {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (voice.voice_initialised) {
    release_voice_encoder(voice.encoder);
    stop_microphone();
    // Must follow stop_microphone, which has just set the silent tail.
    voice.trailing_silence = 0;
    voice.voice_initialised = 0;
  }
  release_voice_decoder(voice.received);
  // The cursor only moves forward while reading, so a stale one would mute a new stream until its
  // numbers caught up.
  voice.received_cursor = 0;
  if (voice.output_opened) {
    close_speaker(voice.output);
    voice.output_opened = 0;
  }
}

client_voice_module client_voice_calls() {
  client_voice_module calls;
  calls.start = init_voice;
  calls.release = release_client_voice;
  calls.send_step = send_voice_frame;
  calls.play_step = play_voice_frame;
  calls.voice_data = treat_event_voice_data;
  calls.voice_data_detail = treat_event_voice_data_detail;
  return calls;
}

}  // namespace tavrin
