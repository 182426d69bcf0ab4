/*
 * Opens, runs and closes SDL audio devices, starting SDL's audio subsystem when it is first
 * needed. Opening and listing go through start_audio_subsystem, which shares a flag under a mutex
 * with stop_audio_subsystem. The other device calls pass the device id straight to SDL, so they
 * need a device opened earlier and not yet closed.
 */
#include "platform/audio.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

namespace tavrin {

namespace {

std::mutex subsystem_mutex;
// Atomic because run_audio_device reads it without taking the mutex.
std::atomic<bool> devices_held_paused{false};
bool subsystem_started = false;  // guarded by subsystem_mutex

// The flag keeps repeated calls from adding SDL references, so the one quit in
// stop_audio_subsystem balances the one start. After a failed start it stays false and the next
// call tries again.
bool start_audio_subsystem() {
  std::lock_guard<std::mutex> hold(subsystem_mutex);
  if (subsystem_started) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  subsystem_started = true;
  return true;
}

SDL_AudioSpec request_for(const audio_pcm_format& format) {
  SDL_AudioSpec request{};
  request.freq = int(format.samples_per_second);
  request.format = format.bytes_per_sample == 1 ? AUDIO_U8 : AUDIO_S16LSB;
  request.channels = Uint8(format.channels);
  // About 20 ms per device period, a power of two.
  Uint16 samples = 64;
  while (samples < format.samples_per_second / 50) samples = Uint16(samples * 2);
  // At 8,000 samples per second the target is 160 and doubling stops at 256; at 48,000 it is 960
  // and gives 1,024.
  request.samples = samples;
  request.callback = nullptr;  // push mode
  return request;
}

audio_device open_device(int32_t device_index, const audio_pcm_format& format, int capture) {
  if (!start_audio_subsystem()) return no_audio_device;
  // A null name asks SDL for its default device.
  const char* name = nullptr;
  if (device_index >= 0) {
    name = SDL_GetAudioDeviceName(device_index, capture);
    if (name == nullptr) return no_audio_device;
  }
  SDL_AudioSpec wanted = request_for(format);
  SDL_AudioSpec obtained{};
  // The final 0 allows no format changes, so SDL converts and obtained need not be examined. A
  // failed open returns 0, which equals no_audio_device.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, capture, &wanted, &obtained, 0);
  return id;
}

}  // namespace

audio_device open_audio_output(int32_t device_index, const audio_pcm_format& format) {
  return open_device(device_index, format, 0);
}

audio_device open_audio_capture(int32_t device_index, const audio_pcm_format& format) {
  return open_device(device_index, format, 1);
}

void run_audio_device(audio_device device, bool running) {
  // Holding blocks only starting; a request to pause still goes through.
  if (running && devices_held_paused.load()) return;
  SDL_PauseAudioDevice(device, running ? 0 : 1);
}

int32_t queue_audio(audio_device device, const void* data, uint32_t bytes) {
  return SDL_QueueAudio(device, data, bytes) == 0 ? 0 : -1;
}

uint32_t queued_audio_bytes(audio_device device) { return SDL_GetQueuedAudioSize(device); }

uint32_t dequeue_audio(audio_device device, void* data, uint32_t bytes) {
  return SDL_DequeueAudio(device, data, bytes);
}

void clear_audio_queue(audio_device device) { SDL_ClearQueuedAudio(device); }

void close_audio_device(audio_device device) {
  if (device != no_audio_device) SDL_CloseAudioDevice(device);
}

int32_t audio_capture_device_count() {
  if (!start_audio_subsystem()) return 0;
  int count = SDL_GetNumAudioDevices(1);
  return count < 0 ? 0 : count;
}

std::string audio_capture_device_name(int32_t index) {
  if (!start_audio_subsystem()) return {};
  const char* name = SDL_GetAudioDeviceName(index, 1);
  return name == nullptr ? std::string() : std::string(name);
}

std::string audio_error_text() { return SDL_GetError(); }

void end_audio_thread() { SDL_TLSCleanup(); }

void stop_audio_subsystem() {
  std::lock_guard<std::mutex> hold(subsystem_mutex);
  if (!subsystem_started) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_started = false;
}

#ifdef TAVRIN_TEST_HOOKS
void hold_audio_devices_paused(bool hold) { devices_held_paused.store(hold); }
#endif

}  // namespace tavrin
