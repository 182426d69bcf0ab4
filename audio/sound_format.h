// audio/sound_format.h: the PCM format of a speaker output or of the
// microphone: 1 or 2 bytes per sample, 1 or 2 channels, 8000..48000 samples
// per second.
#pragma once
#include <cstdint>

namespace tavrin {

struct sound_format {
  uint32_t bytes_per_sample = 0;
  uint32_t channels = 0;
  uint32_t samples_per_second = 0;
};

inline bool is_sound_format_valid(const sound_format& f) {
  return (f.bytes_per_sample == 1 || f.bytes_per_sample == 2) && (f.channels == 1 || f.channels == 2) &&
         f.samples_per_second >= 8000 && f.samples_per_second <= 48000;
}

inline uint32_t sound_bytes_per_second(const sound_format& f) {
  return f.bytes_per_sample * f.channels * f.samples_per_second;
}

}  // namespace tavrin
