/*
 * Carries received voice from the server's jobs to the speaker. The job handlers check sizes
 * before reading fields; packets then go into the jitter ring, while levels become client events
 * directly. Separately, play_voice_frame takes one frame per call from the ring, scales it and
 * queues it at the voice output.
 */
#include "audio/voice/voice_play.h"

#include <algorithm>

#include "audio/voice/voice_levels.h"
#include "audio/voice/voice_state.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_moves.h"

namespace tavrin {

namespace {

constexpr uint32_t data_head = event_voice_data::head_size + voice_packet::size;
constexpr int32_t max_play_volume = 1000;

}  // namespace

// Squaring makes low settings much quieter: 80 and 50 give 40, then 40 x 40 / 100 = 16. Integer
// division turns a product of 9 into 0, which is not played.
int32_t voice_play_volume(uint32_t voice_volume, uint32_t master_volume) {
  int64_t v = int64_t(voice_volume) * master_volume / 100;
  v = v * v / 100;
  return int32_t(std::min<int64_t>(v, max_play_volume));
}

void scale_voice_frame(int16_t* frame, int32_t volume) {
  // At 50 percent the factor is 32768, so 1000 becomes 500. At 200 percent 20000 would become
  // 40000 and is clamped to 32767.
  const int64_t factor = int64_t(volume) * 65536 / 100;
  for (uint32_t i = 0; i < voice_frame_samples; ++i)
    frame[i] = int16_t(std::clamp<int64_t>((frame[i] * factor) >> 16, -32768, 32767));
}

int32_t treat_event_voice_data(uint32_t size, const uint8_t* job) {
  if (size < data_head) {
    write_trace("error: voice data job of %u bytes dropped\n", size);
    return 0;
  }
  uint32_t length = get_u32le(job + event_voice_data::head_size + voice_packet::length);
  // The size check above keeps size - data_head from wrapping. The length limit matters because
  // voice_jitter_put treats a longer packet as a program error; here only the job is lost.
  if (length > voice_packet_max || size - data_head < length) {
    write_trace("error: voice data job of %u bytes with a packet of %u dropped\n", size, length);
    return 0;
  }
  section_guard hold(voice_lock());
  voice_jitter_put(voice_state().received, get_u32le(job + event_voice_data::sequence), length, job + data_head);
  return 0;
}

int32_t treat_event_voice_data_detail(uint32_t size, const uint8_t* job) {
  constexpr uint32_t head = event_voice_data_detail::head_size;
  // The count is read only when the head is there. Three entries need exactly 8 + 3 x 4 = 20
  // bytes.
  uint32_t count = size >= head ? get_u32le(job + event_voice_data_detail::count) : 0;
  if (size < head || count > 100 || size != head + voice_level::size * count) {
    write_trace("error: voice detail job of %u bytes with %u entries dropped\n", size, count);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = job + head + voice_level::size * i;
    post_voice_level_event(get_u16le(entry + voice_level::session_id),
                           int16_t(get_u16le(entry + voice_level::level)));
  }
  return 0;
}

void play_voice_frame() {
  section_guard hold(voice_lock());
  client_voice_state& voice = voice_state();
  int16_t frame[voice_frame_samples];
  // Read before the volume is looked at, so the cursor moves on while muted and unmuting does not
  // replay old speech.
  if (!voice_jitter_read(voice.received, voice.received_cursor, frame)) return;
  int32_t v = voice_play_volume(preference_u32(preference::microphone_volume),
                                preference_u32(preference::master_volume));
  if (v <= 0) return;
  if (v != 100) scale_voice_frame(frame, v);
  if (!voice.output_opened) {
    open_voice_output(voice.output);
    voice.output_opened = 1;
  }
  speaker_put_buffer(voice.output, voice_frame_bytes, frame);
}

}  // namespace tavrin
