/*
 * Uses the audio device's own queue as the ring: no PCM is stored here, only a count of the bytes
 * still waiting. speaker_put_buffer first refreshes that count from the device, then opens the
 * device if needed, queues what fits and adds it to the count. A non-zero ring_size marks an
 * opened output, so open_speaker has to come before any write. Functions here call each other with
 * the speaker lock held, so the lock must allow the same thread to enter again.
 */
#include "audio/speaker_output.h"

#include <algorithm>
#include <vector>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/sync.h"

namespace tavrin {

namespace {

critical_section speaker_lock;

audio_pcm_format pcm_format_of(const sound_format& f) {
  return {f.bytes_per_sample, f.channels, f.samples_per_second};
}

// The caller holds the speaker lock. Format and ring_size stay, which lets the next write open the
// device again.
void close_device(speaker_output& speaker) {
  clear_audio_queue(speaker.device);
  close_audio_device(speaker.device);
  speaker.device = no_audio_device;
  speaker.bytes_queued = 0;
}

}  // namespace

void open_speaker(speaker_output& speaker, const sound_format& format, int32_t device_id, uint32_t seconds) {
  section_guard hold(speaker_lock);
  speaker = speaker_output{};
  if (!is_sound_format_valid(format) || seconds == 0) program_error("open_speaker: bad format");
  speaker.format = format;
  speaker.device_id = device_id;
  // Voice: 2 x 1 x 8000 x 2 s = 32000 bytes. Positional: 2 x 2 x 44100 x 3 s = 529200 bytes.
  speaker.ring_size = sound_bytes_per_second(format) * seconds;
}

void reclaim_speaker_headers(speaker_output& speaker) {
  section_guard hold(speaker_lock);
  if (speaker.device == no_audio_device) return;
  // The cap keeps ring_size - bytes_queued in speaker_put_buffer from wrapping below zero.
  speaker.bytes_queued = std::min(queued_audio_bytes(speaker.device), speaker.ring_size);
}

uint32_t speaker_put_buffer(speaker_output& speaker, uint32_t count, const void* pcm) {
  section_guard hold(speaker_lock);
  if (speaker.ring_size == 0) program_error("speaker_put_buffer: output not opened");
  reclaim_speaker_headers(speaker);
  if (count == 0) return 0;
  bool opened_now = false;
  if (speaker.device == no_audio_device) {
    speaker.device = open_audio_output(speaker.device_id, pcm_format_of(speaker.format));
    if (speaker.device == no_audio_device) {
      write_trace("error: speaker_put_buffer() : SDL_OpenAudioDevice() returned %s\n", audio_error_text());
      return 0;
    }
    speaker.bytes_queued = 0;
    opened_now = true;
  }
  const uint32_t n = std::min(count, speaker.ring_size - speaker.bytes_queued);
  if (n == 0) return 0;
  // On failure n is still returned, so a producer that advances by the result moves past the lost
  // bytes instead of offering them again.
  if (queue_audio(speaker.device, pcm, n) != 0) {
    write_trace("error: speaker_put_buffer() : SDL_QueueAudio() returned %s\n", audio_error_text());
    close_device(speaker);
    return n;
  }
  speaker.bytes_queued += n;
  // Started only once the first bytes wait, so that playing begins with them.
  if (opened_now) run_audio_device(speaker.device, true);
  return n;
}

void close_speaker(speaker_output& speaker) {
  section_guard hold(speaker_lock);
  // A second close, or a close before any open, ends here.
  if (speaker.ring_size == 0) return;
  if (speaker.device != no_audio_device) close_device(speaker);
  speaker = speaker_output{};
}

void open_voice_output(speaker_output& speaker) {
  open_speaker(speaker, voice_output_format, -1, voice_output_seconds);
}

void open_positional_output(speaker_output& speaker) {
  open_speaker(speaker, positional_output_format, -1, positional_output_seconds);
  // 1024 bytes are 256 stereo frames of 16 bits, about 5.8 ms. This write also opens the device
  // and starts it, before the first real sound.
  const std::vector<uint8_t> silence(positional_output_priming, 0);
  speaker_put_buffer(speaker, positional_output_priming, silence.data());
}

}  // namespace tavrin
