/*
 * Turns key reports into starts and stops of the microphone capture. update_microphone_at picks
 * the mode under the voice lock, and the mode compares the report with last_press, sets the
 * deadline and calls start_microphone or stop_microphone. These take the voice lock again, so it
 * must be re-entrant. Times are compared by subtracting tick counts, which stays right when the
 * counter wraps.
 */
#include "audio/voice/talk_control.h"

#include "audio/voice/talk_preferences.h"
#include "audio/voice/voice_state.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

void toggle_mode(client_voice_state& voice, int32_t pressed, uint32_t now) {
  if (!pressed) {
    // Dated 5000 ms back: a press 10 ms after the release sees a gap of 5010 ms, above 1000, and
    // toggles.
    voice.last_press = now - toggle_release_back_ms;
    return;
  }
  const bool new_press = now - voice.last_press > toggle_repeat_ms;
  // Repeats move this too, so the gap is measured from the latest report and a held key does not
  // toggle again after a second.
  voice.last_press = now;
  if (!new_press) return;
  voice.recording_deadline = now + toggle_recording_ms;
  if (voice.recording)
    stop_microphone();
  else
    start_microphone();
}

void push_to_talk_mode(client_voice_state& voice, int32_t pressed, uint32_t now) {
  if (!pressed) {
    if (voice.recording) stop_microphone();
    return;
  }
  // A release does not touch last_press here, so letting go and pressing again within 250 ms keeps
  // the old deadline.
  if (now - voice.last_press > push_repeat_ms) voice.recording_deadline = now + push_recording_ms;
  voice.last_press = now;
  if (!voice.recording) start_microphone();
}

}  // namespace

void update_microphone(int32_t pressed) { update_microphone_at(pressed, tick_count_ms()); }

void update_microphone_at(int32_t pressed, uint32_t now) {
  section_guard hold(voice_lock());
  if (talk_key_toggles())
    toggle_mode(voice_state(), pressed, now);
  else
    push_to_talk_mode(voice_state(), pressed, now);
}

void start_microphone() {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (voice.recording) return;
  create_mic_capture(voice_recorder(), microphone_voice_format, voice.microphone_device, microphone_voice_seconds);
  if (micro_start_recording(voice_recorder()) == 0) {
    // Only a successful start gets here. It discards samples left from an earlier recording and
    // cancels any silent tail still to be sent.
    voice.recording = 1;
    voice.frame_fill = 0;
    voice.trailing_silence = 0;
    voice.start_flag = 1;
    return;
  }
  free_mic_capture(voice_recorder());
  voice.microphone_device = 0;
  store_microphone_choice(0);
}

void stop_microphone() {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (!voice.recording) return;
  stop_mic_capture(voice_recorder());
  free_mic_capture(voice_recorder());
  voice.recording = 0;
  voice.trailing_silence = silent_frames_after_stop;
}

void select_microphone(int32_t device) {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  if (!voice.recording) {
    voice.microphone_device = device;
    return;
  }
  if (device == voice.microphone_device) return;
  // The stop has to come first, since start_microphone returns at once while recording is set.
  stop_microphone();
  voice.microphone_device = device;
  store_microphone_choice(device);
  start_microphone();
}

void stop_recording_past_deadline(uint32_t now) {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  // The signed difference survives the wrap: deadline 0x10 with now 0xFFFFFFF0 gives 32, not yet
  // passed.
  if (voice.recording && int32_t(voice.recording_deadline - now) < 0) stop_microphone();
}

}  // namespace tavrin
