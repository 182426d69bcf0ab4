#include "server/voice/voice_mix.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/services/avatar_requests.h"
#include "server/voice/voice_neighbours.h"
#include "server/voice/voice_places.h"
#include "server/voice/voice_tables.h"
#include "server/voice/voice_workers.h"

namespace tavrin {

namespace {

using voice_frame = std::array<int16_t, voice_frame_samples>;

struct mix_part {
  uint32_t frame = 0;  // index in the tick's frame copies
  int32_t gain = 0;
};

// One listener's share of a tick, coded by a worker.
struct listener_work {
  voice_listener* listener = nullptr;
  int32_t volume = 0;
  uint32_t parts_begin = 0, parts_end = 0;
  uint32_t detail_begin = 0, detail_size = 0;
};

// What the channel-0 thread prepares for the workers; kept between ticks so
// that its buffers are reused.
struct tick_plan {
  std::vector<voice_frame> frames;
  std::vector<int16_t> levels;
  // The index in `frames` of a frame read this tick, by frame key (see
  // frame_key), -1 before its first read; frame_keys lists those set.
  std::vector<int32_t> frame_at;
  std::vector<uint32_t> frame_keys;
  std::vector<mix_part> parts;
  std::vector<uint8_t> details;
  std::vector<listener_work> work;

  void clear() {
    frames.clear();
    levels.clear();
    for (uint32_t key : frame_keys) frame_at[key] = -1;
    frame_keys.clear();
    parts.clear();
    details.clear();
    work.clear();
  }
};

// Never destroyed: the voice workers may still be reading it when the
// process exits.
tick_plan& plan = *new tick_plan();

struct pending_volume {
  bool pending = false;
  voice_broadcaster_volume change;
};

pending_volume take_pending_volume() {
  pending_volume p;
  p.pending = take_voice_broadcaster_volume(p.change);
  if (p.change.volume > 100) p.change.volume = 100;
  return p;
}

int16_t frame_level(const int16_t* pcm) {
  int16_t level = 0;
  for (uint32_t i = 0; i < voice_frame_samples; ++i) level = std::max(level, pcm[i]);
  return level;
}

// Names the frame a take through a cursor returned, among every frame read
// this tick: its speaker and its number mod 20. No packet enters a ring
// while the tick reads, so the numbers a ring holds stay within 20 of each
// other and one number mod 20 is one frame. The take leaves the cursor one
// past the number it read.
uint32_t frame_key(uint32_t speaker, uint32_t cursor_after_take) {
  return speaker * voice_ring_slots + (cursor_after_take - 1) % voice_ring_slots;
}

// The index of the tick's copy of a frame, made the first time it is read.
uint32_t frame_copy(uint32_t key, const int16_t* pcm) {
  if (plan.frame_at.empty()) plan.frame_at.assign(voice_session_slots * voice_ring_slots, -1);
  int32_t& at = plan.frame_at[key];
  if (at < 0) {
    at = int32_t(plan.frames.size());
    plan.frame_keys.push_back(key);
    plan.frames.emplace_back();
    std::copy_n(pcm, voice_frame_samples, plan.frames.back().data());
    plan.levels.push_back(frame_level(pcm));
  }
  return uint32_t(at);
}

// The sessions a tick may ask about (every listener and every speaker with
// a ring), read once at its start: their places and their ban flags, by
// slot. Kept between ticks so that its buffers are reused.
struct tick_sessions {
  std::vector<uint32_t> sessions;
  std::vector<uint8_t> asked;   // by slot
  std::vector<uint32_t> bans;   // by slot, for the sessions read
  voice_places places;

  void read() {
    if (asked.empty()) {
      asked.assign(voice_session_slots, 0);
      bans.assign(voice_session_slots, 0);
    }
    for (auto& listener : voice_listeners()) asked[listener->session] = 1;
    sessions.clear();
    for (uint32_t slot = 0; slot < voice_session_slots; ++slot) {
      if (!asked[slot] && !speaker_ring(slot)) continue;
      asked[slot] = 0;
      sessions.push_back(slot);
      bans[slot] = read_ban_flags(slot);
    }
    places.take(sessions);
  }
};

tick_sessions& tick = *new tick_sessions();

bool audible(uint32_t listener, uint32_t speaker) {
  return tick.places.distance_between(listener, speaker) <= voice_radius ||
         tick.places.hears_around_view(listener, speaker);
}

void add_detail_entry(listener_work& w, uint32_t speaker, int16_t level) {
  size_t at = plan.details.size();
  plan.details.resize(at + voice_level::size);
  put_u16le(plan.details.data() + at + voice_level::session_id, session_id(speaker));
  put_u16le(plan.details.data() + at + voice_level::level, uint16_t(level));
  w.detail_size += voice_level::size;
}

uint32_t detail_count(const listener_work& w) {
  return (w.detail_size - event_voice_data_detail::head_size) / voice_level::size;
}

// The highest number a take through `cursor` runs through the ring's
// decoder (voice_jitter_take's own walk, the catch-up skip included), or
// false when the take finds nothing to read.
bool take_reach(const voice_jitter_buffer& ring, uint32_t cursor, uint32_t& last) {
  if (cursor < ring.tail_seq) cursor = ring.tail_seq;
  if (cursor >= ring.head_seq) return false;
  last = cursor;
  const uint32_t next = cursor + 1;
  if (next % voice_catch_up_period == 0 && uint64_t(next) + 2 < ring.head_seq) last = next;
  return true;
}

// The rings this tick's takes will decode, each with the last number they
// reach; kept between ticks so that its buffers are reused.
struct decode_reach {
  std::vector<voice_speaker_ring*> rings;
  std::vector<uint32_t> last;
  std::vector<uint32_t> speakers;
  std::vector<int32_t> index_of;  // by speaker slot, -1 when not listed

  void clear() {
    for (uint32_t speaker : speakers) index_of[speaker] = -1;
    speakers.clear();
    rings.clear();
    last.clear();
  }
  void reach(uint32_t speaker, voice_speaker_ring* ring, uint32_t seq) {
    if (index_of.empty()) index_of.assign(voice_session_slots, -1);
    int32_t& at = index_of[speaker];
    if (at < 0) {
      at = int32_t(rings.size());
      speakers.push_back(speaker);
      rings.push_back(ring);
      last.push_back(seq);
    } else {
      last[size_t(at)] = std::max(last[size_t(at)], seq);
    }
  }
};

decode_reach& reach = *new decode_reach();

// Step 1's entry changes for one listener: the entries of speakers now out
// of reach go and the pending volume applies; the decoding the remaining
// entries' takes will need is noted.
void refresh_entries(voice_listener& listener, const pending_volume& pending) {
  std::vector<voice_speaker_entry>& speakers = listener.speakers;
  for (size_t i = speakers.size(); i-- > 0;) {
    voice_speaker_entry& s = speakers[i];
    voice_speaker_ring* ring = speaker_ring(s.speaker);
    if (!ring || !audible(listener.session, s.speaker)) {
      speakers.erase(speakers.begin() + std::ptrdiff_t(i));
      continue;
    }
    if (pending.pending && pending.change.broadcaster == s.speaker && pending.change.requester == listener.session)
      s.volume = int32_t(pending.change.volume);
    uint32_t last = 0;
    if (take_reach(ring->ring, s.cursor, last)) reach.reach(s.speaker, ring, last);
  }
}

// Every frame the takes will read, decoded by the voice workers, one ring
// per task: each ring's frames go through its decoder in the same order as
// the takes would run them, so the takes that follow only read.
void decode_ahead_of_takes() {
  start_voice_work(uint32_t(reach.rings.size()), [](uint32_t task) {
    voice_jitter_buffer& ring = reach.rings[task]->ring;
    const uint32_t last = reach.last[task];
    while (ring.decoded_seq <= last && ring.decoded_seq < ring.head_seq) voice_jitter_decode_next(ring);
  });
  wait_for_voice_work();
}

// Step 1's reads and the bookkeeping of step 2 for one listener whose
// entries were refreshed.
void plan_listener(voice_listener& listener) {
  listener_work w;
  w.listener = &listener;
  w.volume = int32_t(session_of(listener.session).u32(session_voice_volume));
  w.parts_begin = uint32_t(plan.parts.size());
  w.detail_begin = uint32_t(plan.details.size());
  plan.details.resize(w.detail_begin + event_voice_data_detail::head_size);
  w.detail_size = event_voice_data_detail::head_size;
  std::vector<voice_speaker_entry>& speakers = listener.speakers;
  for (size_t i = speakers.size(); i-- > 0;) {
    voice_speaker_entry& s = speakers[i];
    const int16_t* pcm = voice_jitter_take(speaker_ring(s.speaker)->ring, s.cursor);
    if (!pcm) continue;
    uint32_t frame = frame_copy(frame_key(s.speaker, s.cursor), pcm);
    bool withheld = (tick.bans[s.speaker] & ban_withholds_own) != 0;
    int32_t gain = withheld ? 0 : voice_gain(s.distance, s.volume);
    if (gain != 0) plan.parts.push_back({frame, gain});
    if (!withheld && detail_count(w) < voice_detail_max) add_detail_entry(w, s.speaker, plan.levels[frame]);
  }
  w.parts_end = uint32_t(plan.parts.size());
  bool deaf = (tick.bans[listener.session] & ban_withholds_others) != 0;
  if (deaf || detail_count(w) == 0) {
    plan.parts.resize(w.parts_begin);
    plan.details.resize(w.detail_begin);
    return;
  }
  uint8_t* head = plan.details.data() + w.detail_begin;
  put_u32le(head, EVENT_TYPE_VOICE_DATA_DETAIL);
  put_u32le(head + event_voice_data_detail::count, detail_count(w));
  plan.work.push_back(w);
}

void mix_parts(const listener_work& w, int16_t* mix) {
  std::fill_n(mix, voice_frame_samples, int16_t(0));
  for (uint32_t p = w.parts_begin; p < w.parts_end; ++p) {
    const int16_t* pcm = plan.frames[plan.parts[p].frame].data();
    const int32_t gain = plan.parts[p].gain;
    for (uint32_t i = 0; i < voice_frame_samples; ++i) {
      int32_t sum = int32_t(mix[i]) + ((int32_t(pcm[i]) * gain) >> 16);
      mix[i] = int16_t(std::clamp(sum, -32768, 32767));
    }
  }
}

// A worker's task: the sum, the coding and the two jobs of one listener.
void send_listener_mix(const listener_work& w) {
  const connection_number to{w.listener->session};
  if (w.volume > 0) {
    int16_t mix[voice_frame_samples];
    mix_parts(w, mix);
    uint8_t job[event_voice_data::head_size + voice_packet::size + voice_packet_max];
    const uint32_t packet_at = event_voice_data::head_size + voice_packet::size;
    int32_t n = encode_opus_frame(w.listener->encoder, voice_frame_bytes, mix, int32_t(voice_packet_max),
                                  job + packet_at);
    if (n > 0) {
      put_u32le(job, EVENT_TYPE_VOICE_DATA);
      put_u32le(job + event_voice_data::sequence, w.listener->sequence++);
      put_u32le(job + event_voice_data::head_size + voice_packet::length, uint32_t(n));
      server_io().put_job(channel_number{0}, to, job, packet_at + uint32_t(n));
    }
  }
  server_io().put_job(channel_number{0}, to, plan.details.data() + w.detail_begin, w.detail_size);
}

}  // namespace

int32_t voice_gain(float distance, int32_t volume) {
  int32_t base = int32_t((50.0 - double(distance)) * voice_gain_per_metre);
  return base * volume / 100;
}

void mix_voice() {
  wait_for_voice_work();
  plan.clear();
  reach.clear();
  tick.read();
  const pending_volume pending = take_pending_volume();
  for (auto& listener : voice_listeners()) refresh_entries(*listener, pending);
  decode_ahead_of_takes();
  for (auto& listener : voice_listeners()) plan_listener(*listener);
  start_voice_work(uint32_t(plan.work.size()), [](uint32_t task) { send_listener_mix(plan.work[task]); });
}

}  // namespace tavrin
