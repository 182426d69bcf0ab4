// libFuzzer target: any sequence of EVENT_TYPE_VOICE_DATA and
// EVENT_TYPE_VOICE_DATA_DETAIL jobs through the client's handlers, the
// received ring read between them as the 40 ms step reads it. Every job is
// accepted (malformed ones are dropped), each detail posts at most 100
// levels, and the ring's invariants hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/voice/voice_play.h"
#include "audio/voice/voice_state.h"
#include "client/core/client_events.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "transport/job_types.h"

namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
// The preferences are not read by the handlers.
uint32_t preference_u32(size_t) { return 100; }
}  // namespace tavrin

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  client_voice_state& voice = voice_state();
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    uint8_t op = next();
    uint32_t length = uint32_t(next()) | uint32_t(next() & 1) << 8;
    std::vector<uint8_t> job(length);
    for (uint8_t& b : job) b = next();
    if (job.size() >= 4) put_u32le(job.data(), op & 1 ? EVENT_TYPE_VOICE_DATA_DETAIL : EVENT_TYPE_VOICE_DATA);
    int32_t r = op & 1 ? treat_event_voice_data_detail(uint32_t(job.size()), job.data())
                       : treat_event_voice_data(uint32_t(job.size()), job.data());
    check(r == 0, "every job accepted");
    check(take_client_events().size() <= 100, "at most 100 levels");
    if (op & 2) {
      int16_t pcm[voice_frame_samples];
      voice_jitter_read(voice.received, voice.received_cursor, pcm);
    }
    const voice_jitter_buffer& ring = voice.received;
    check(ring.tail_seq <= ring.decoded_seq && ring.decoded_seq <= ring.head_seq, "ring order");
    check(ring.head_seq - ring.tail_seq <= voice_ring_slots, "ring size");
  }
  release_voice_decoder(voice.received);
  voice.received_cursor = 0;
  return 0;
}
