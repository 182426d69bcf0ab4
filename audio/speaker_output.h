// audio/speaker_output.h: a speaker output, pushed by whoever produces sound.
//
// There is no callback and no mixer thread: the producer hands over PCM
// whenever it has some and the output queues it at the device, which plays
// it in order. An output holds at most its ring size (bytes per sample x
// channels x rate x seconds) waiting to be played; a write takes what fits
// and says how much.
//
//   open_speaker            zeroes the record and sets it up; the device
//                           itself opens with the first non-empty write
//   speaker_put_buffer      the bytes accepted (0 .. count)
//   reclaim_speaker_headers counts what the device has played out of the
//                           queue
//   close_speaker           drops what is still queued, closes the device
//                           and zeroes the record
//
// States: zeroed -> opened (device closed) -> playing (device open; it idles
// when the queue runs dry) -> closed (zeroed). A device that cannot be
// opened, or refuses a write, is traced ("error: ..."), the data of that
// call is dropped, and the next write opens it again.
//
// One speaker lock serialises every call on every output: the voice output
// is fed by the channel-0 thread, the positional output by the render
// thread.
#pragma once
#include <cstdint>

#include "platform/audio.h"
#include "audio/sound_format.h"

namespace tavrin {

struct speaker_output {
  sound_format format;
  audio_device device = no_audio_device;
  int32_t device_id = 0;     // -1: the default device
  uint32_t ring_size = 0;    // 0 until opened
  uint32_t bytes_queued = 0;
};

// A format that is not valid, or seconds of 0, is a program error.
void open_speaker(speaker_output& speaker, const sound_format& format, int32_t device_id, uint32_t seconds);
uint32_t speaker_put_buffer(speaker_output& speaker, uint32_t count, const void* pcm);
void reclaim_speaker_headers(speaker_output& speaker);
void close_speaker(speaker_output& speaker);

// The two outputs of a client: voice (8000 Hz mono, 2 s) and positional
// sounds (44100 Hz stereo, 3 s, primed with 1024 bytes of silence); both on
// the default device.
constexpr sound_format voice_output_format{2, 1, 8000};
constexpr uint32_t voice_output_seconds = 2;
constexpr sound_format positional_output_format{2, 2, 44100};
constexpr uint32_t positional_output_seconds = 3;
constexpr uint32_t positional_output_priming = 1024;
void open_voice_output(speaker_output& speaker);
void open_positional_output(speaker_output& speaker);

}  // namespace tavrin
