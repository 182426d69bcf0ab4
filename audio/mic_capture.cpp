/*
 * Records the microphone through the device's own capture queue and hands the audio out in whole
 * buffers. current_offset ties the functions together: it tells how far into a buffer the front of
 * the queue lies, and it stays below buffer_bytes. Each public function takes the one lock for its
 * whole run.
 */
#include "audio/mic_capture.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/sync.h"

namespace tavrin {

namespace {

// Must allow the same thread to enter twice: collect_microphone and free_mic_capture call
// close_mic_device while holding it.
critical_section microphone_lock;

// Whole buffers of the queue, less what was taken of the current one.
uint32_t deliverable_bytes(const mic_capture& mic, uint32_t queued) {
  // Adding the offset counts from the start of the current buffer. With buffers of 640, an offset
  // of 200 and 1000 bytes queued, 1200 were recorded, 640 of them in whole buffers, so 440 can go
  // out.
  uint32_t recorded = queued + mic.current_offset;
  uint32_t whole = recorded - recorded % mic.buffer_bytes;
  return whole > mic.current_offset ? whole - mic.current_offset : 0;
}

void discard(audio_device device, uint32_t bytes) {
  uint8_t scratch[1024];
  while (bytes > 0) {
    uint32_t got = dequeue_audio(device, scratch, std::min<uint32_t>(bytes, sizeof scratch));
    // An empty read ends the loop, which would otherwise spin for ever on a queue shorter than
    // expected.
    if (got == 0) return;
    bytes -= got;
  }
}

// Keeps the queue within its limit: the rest of the current buffer and as
// many whole buffers after it as needed go first.
uint32_t drop_oldest_beyond_limit(mic_capture& mic, uint32_t queued) {
  if (queued <= mic.queue_limit) return queued;
  const uint32_t excess = queued - mic.queue_limit;
  // The modulo makes the rest 0, not a whole buffer, at offset 0. With buffers of 640, offset 200,
  // limit 48000 and 49000 queued, the excess is 1000: 440 finish the current buffer and one more
  // buffer makes 1080.
  uint32_t drop = (mic.buffer_bytes - mic.current_offset) % mic.buffer_bytes;
  if (drop < excess) drop += (excess - drop + mic.buffer_bytes - 1) / mic.buffer_bytes * mic.buffer_bytes;
  discard(mic.device, drop);
  mic.current_offset = 0;
  return queued - drop;
}

}  // namespace

void create_mic_capture(mic_capture& mic, const sound_format& format, int32_t device_id, uint32_t seconds) {
  section_guard hold(microphone_lock);
  mic = mic_capture{};
  if (!is_sound_format_valid(format) || seconds == 0) program_error("create_mic_capture: bad format");
  mic.format = format;
  mic.device_id = device_id;
  // One twenty-fifth of a second, cut down to a multiple of 64 bytes: 88200 bytes per second give
  // 3528, cut to 3520.
  mic.buffer_bytes = sound_bytes_per_second(format) / 25 / 64 * 64;
  mic.queue_limit = mic.buffer_bytes * seconds * 25;
}

int32_t micro_start_recording(mic_capture& mic) {
  section_guard hold(microphone_lock);
  if (mic.buffer_bytes == 0 || mic.recording) program_error("micro_start_recording: wrong state");
  // A device still open after a stop is used again, with its queued audio and current_offset kept.
  if (mic.device == no_audio_device) {
    const audio_pcm_format pcm{mic.format.bytes_per_sample, mic.format.channels, mic.format.samples_per_second};
    mic.device = open_audio_capture(mic.device_id, pcm);
    if (mic.device == no_audio_device) {
      write_trace("error: micro_start_recording() : SDL_OpenAudioDevice() returned %s\n", audio_error_text());
      return -1;
    }
    mic.current_offset = 0;
  }
  run_audio_device(mic.device, true);
  mic.recording = 1;
  return 0;
}

uint32_t collect_microphone(mic_capture& mic, uint32_t wanted, void* destination) {
  section_guard hold(microphone_lock);
  if (mic.buffer_bytes == 0 || mic.device == no_audio_device) return 0;
  uint32_t queued = drop_oldest_beyond_limit(mic, queued_audio_bytes(mic.device));
  const uint32_t ready = deliverable_bytes(mic, queued);
  uint32_t delivered = 0;
  if (wanted > 0 && ready > 0) delivered = dequeue_audio(mic.device, destination, std::min(wanted, ready));
  mic.current_offset = (mic.current_offset + delivered) % mic.buffer_bytes;
  // After a stop the device closes once every whole buffer is taken; an unfinished last buffer is
  // lost with it.
  if (!mic.recording && delivered == ready) close_mic_device(mic);
  return delivered;
}

void stop_mic_capture(mic_capture& mic) {
  section_guard hold(microphone_lock);
  if (!mic.recording) program_error("stop_mic_capture: not recording");
  // Only halts the device; it stays open so that collect_microphone can still take what is queued.
  run_audio_device(mic.device, false);
  mic.recording = 0;
}

void close_mic_device(mic_capture& mic) {
  section_guard hold(microphone_lock);
  if (mic.device == no_audio_device) return;
  close_audio_device(mic.device);
  mic.device = no_audio_device;
  mic.current_offset = 0;
}

void free_mic_capture(mic_capture& mic) {
  section_guard hold(microphone_lock);
  // A zeroed record is left alone, so freeing twice does nothing.
  if (mic.buffer_bytes == 0) return;
  close_mic_device(mic);
  mic = mic_capture{};
}

}  // namespace tavrin
