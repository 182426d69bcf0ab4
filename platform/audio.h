// platform/audio.h: sound devices, over SDL2's audio subsystem in its push
// mode (no callback): output is queued with SDL_QueueAudio and plays while
// the device is started; capture collects into SDL's queue and is taken
// with SDL_DequeueAudio.
//
// A device index is SDL's index of the kind (output or capture); -1 opens
// the default device. Formats are signed 16-bit (2 bytes) or unsigned 8-bit
// (1 byte) PCM with interleaved channels; SDL converts to what the hardware
// wants. A device opens paused.
//
// The subsystem starts with the first open or list call and reads its
// driver choice then (SDL_AUDIODRIVER; the "disk" driver writes output to
// SDL_DISKAUDIOFILE and reads capture from SDL_DISKAUDIOFILEIN).
// stop_audio_subsystem ends it once every device is closed, so that the
// next call starts it again with the driver named at that time.
//
// A failed call leaves SDL's text of the failure in audio_error_text (of
// the calling thread). Any thread may call; one device is used by one
// thread at a time (its owner's lock).
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

using audio_device = uint32_t;
constexpr audio_device no_audio_device = 0;

struct audio_pcm_format {
  uint32_t bytes_per_sample = 2;  // 1 or 2
  uint32_t channels = 1;
  uint32_t samples_per_second = 8000;
};

// no_audio_device when the device cannot be opened.
audio_device open_audio_output(int32_t device_index, const audio_pcm_format& format);
audio_device open_audio_capture(int32_t device_index, const audio_pcm_format& format);
// Starts (playing or recording) or pauses a device.
void run_audio_device(audio_device device, bool running);
// 0, or -1 when SDL refuses the bytes.
int32_t queue_audio(audio_device device, const void* data, uint32_t bytes);
// Output: bytes waiting to be played. Capture: bytes recorded, not yet taken.
uint32_t queued_audio_bytes(audio_device device);
// Capture: takes up to `bytes` of the oldest recorded audio; the count taken.
uint32_t dequeue_audio(audio_device device, void* data, uint32_t bytes);
// Drops every byte waiting in the device's queue.
void clear_audio_queue(audio_device device);
void close_audio_device(audio_device device);

// Capture devices: the count (0 when they cannot be listed) and the name of
// one ("" when it cannot be read), UTF-8.
int32_t audio_capture_device_count();
std::string audio_capture_device_name(int32_t index);

std::string audio_error_text();
void stop_audio_subsystem();
// Frees SDL's data of the calling thread (its error text); called by a
// thread that used the sound devices as it ends.
void end_audio_thread();

#ifdef TAVRIN_TEST_HOOKS
// While held, run_audio_device leaves devices paused, so nothing queued is
// played (tests of a full output).
void hold_audio_devices_paused(bool hold);
#endif

}  // namespace tavrin
