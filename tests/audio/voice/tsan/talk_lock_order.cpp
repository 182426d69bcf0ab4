// Built with ThreadSanitizer: the window thread presses and releases the
// talk key (start and stop of the recorder under the voice lock) while the
// channel-0 thread's voice step collects from the microphone and checks the
// deadline (voice lock, then the recorder's microphone lock). A lock taken
// in the wrong order, or a field touched without its lock, is reported and
// fails the run. SDL's dummy driver stands for the microphone.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/voice/talk_control.h"
#include "audio/voice/talk_preferences.h"
#include "audio/voice/voice_state.h"
#include "platform/audio.h"

namespace tavrin {
// The program's program error and preferences, as this binary links the
// talk control alone.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
std::atomic<int32_t> stored_choice{0};
bool talk_key_toggles() { return false; }
void store_microphone_choice(int32_t device) { stored_choice = device; }
}  // namespace tavrin

int main() {
  using namespace tavrin;
  std::atomic<bool> done{false};
  std::atomic<int> collected{0};
  std::thread channel0([&] {
    uint8_t frame[640];
    uint32_t now = 0;
    while (!done) {
      {
        section_guard hold(voice_lock());
        if (voice_state().recording) collected += int(collect_microphone(voice_recorder(), sizeof frame, frame));
      }
      stop_recording_past_deadline(now += 40);
      std::this_thread::yield();
    }
  });
  uint32_t now = 1000;
  for (int press = 0; press < 200; ++press) {
    update_microphone_at(1, now += 10);
    update_microphone_at(1, now += 10);
    if (press % 50 == 0) select_microphone(0);
    // Now and then the key stays down long enough for audio to arrive.
    if (press % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::yield();
    update_microphone_at(0, now += 10);
  }
  done = true;
  channel0.join();
  stop_microphone();
  free_mic_capture(voice_recorder());
  stop_audio_subsystem();
  std::printf("presses done, %d bytes collected\n", collected.load());
  return 0;
}
