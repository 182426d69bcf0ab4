// audio/voice/talk_control.h: when the microphone records.
//
// update_microphone is told every press (1) and release (0) of the talk key
// and the talk button, and a release when the window loses the focus. Two
// modes, chosen by the talk-mode preference:
//
//   toggle         a press more than 1000 ms after the previous press report
//                  starts or stops recording (a held key repeats its press
//                  reports and does nothing more); a release makes the next
//                  press toggle at once. A start gives 30 minutes.
//   push-to-talk   a press records, a release stops. A press more than
//                  250 ms after the previous press report gives 5 minutes;
//                  a repeated report of a held key keeps the old deadline.
//
// The voice step stops the recording once its deadline has passed
// (stop_recording_past_deadline). After a stop the stream closes with 50
// silent frames. A microphone that cannot be opened makes device 0 the
// choice (saved); the next press tries that.
//
// Every call takes the voice lock (then the recorder takes the microphone
// lock). The window thread calls update_microphone and select_microphone;
// the channel-0 thread's voice step calls stop_recording_past_deadline.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t toggle_repeat_ms = 1000;
constexpr uint32_t toggle_release_back_ms = 5000;
constexpr uint32_t toggle_recording_ms = 1800000;  // 30 minutes
constexpr uint32_t push_repeat_ms = 250;
constexpr uint32_t push_recording_ms = 300000;     // 5 minutes
constexpr int32_t silent_frames_after_stop = 50;

// With now = tick_count_ms().
void update_microphone(int32_t pressed);
void update_microphone_at(int32_t pressed, uint32_t now);
void start_microphone();
void stop_microphone();
// The microphone menu's choice (commands 2500 + device): while recording on
// another device, recording moves to the new one and the choice is saved;
// while not recording, only the device to record from changes.
void select_microphone(int32_t device);
void stop_recording_past_deadline(uint32_t now);

}  // namespace tavrin
