// libFuzzer target: any bytes as an object sound to decode and as a WAV file
// to import, and every sound imported decodes again. The decoder's output
// never exceeds its announced size or 90 s; ASan and UBSan watch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/object_sound.h"
#include "foundation/trace.h"

namespace tavrin {
// The target links the object-sound code and the codec alone: a program
// error is a finding and the trace stays closed.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
trace_log& process_trace() {
  static trace_log closed;
  return closed;
}
void trace_log::write(str_desc, const fmt_arg*, size_t) {}
void trace_log::close() {}
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  std::vector<uint8_t> pcm;
  if (decode_object_sound(data, size, pcm)) {
    const uint32_t announced = uint32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24);
    if (pcm.size() > announced || pcm.size() > object_sound_max_pcm_bytes) std::abort();
  }
  std::string error;
  const std::vector<uint8_t> sound = import_wav_sound(error, data, size);
  if (sound.empty() == error.empty()) std::abort();
  if (!sound.empty()) {
    if (!decode_object_sound(sound.data(), sound.size(), pcm)) std::abort();
    const uint32_t announced = uint32_t(sound[4] | sound[5] << 8 | sound[6] << 16 | uint32_t(sound[7]) << 24);
    if (pcm.size() != announced) std::abort();
  }
  return 0;
}
