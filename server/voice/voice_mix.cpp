#include "server/voice/voice_mix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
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

// One listener's share of a tick: its entries refreshed and its takes
// planned by a worker while the channel-0 thread waits (into the listener's
// own buffers), then summed, coded and sent.
struct listener_work {
  voice_listener* listener = nullptr;
  int32_t volume = 0;
};

// The work of each listener in table order, with room for every slot so
// that a tick never grows it. Never destroyed: the voice workers may still
// be reading it when the process exits.
std::vector<listener_work>& work = *new std::vector<listener_work>(voice_session_slots);
uint32_t work_count = 0;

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

// The sessions a tick may ask about (every listener and every speaker with
// a ring, as the tables list them), read once at its start: their places
// and their ban flags, by slot, and the rings, numbered. Sized for every
// slot before the first tick.
struct tick_sessions {
  std::vector<uint32_t> sessions = std::vector<uint32_t>(voice_session_slots);
  std::vector<uint32_t> bans = std::vector<uint32_t>(voice_session_slots);  // by slot, for the sessions read
  std::vector<voice_speaker_ring*> rings = std::vector<voice_speaker_ring*>(voice_session_slots);
  std::vector<uint32_t> ring_index = std::vector<uint32_t>(voice_session_slots);  // by slot, with a ring
  voice_places places;

  void read() {
    voice_slots_in_use(sessions);
    rings.clear();
    for (uint32_t slot : sessions) {
      bans[slot] = read_ban_flags(slot);
      voice_speaker_ring* ring = speaker_ring(slot);
      if (!ring) continue;
      ring_index[slot] = uint32_t(rings.size());
      rings.push_back(ring);
    }
    places.take(sessions);
  }
};

tick_sessions& tick = *new tick_sessions();

bool audible(uint32_t listener, uint32_t speaker) {
  return tick.places.distance_between(listener, speaker) <= voice_radius ||
         tick.places.hears_around_view(listener, speaker);
}

uint32_t detail_count(const std::vector<uint8_t>& detail) {
  return uint32_t(detail.size() - event_voice_data_detail::head_size) / voice_level::size;
}

// The numbers a take through `cursor` reads from: the one it returns is
// `first` or, with the catch-up skip, `last`, and voice_jitter_take's own
// walk runs the ring's decoder up to it. False when the take finds nothing
// to read.
bool take_reach(const voice_jitter_buffer& ring, uint32_t cursor, uint32_t& first, uint32_t& last) {
  if (cursor < ring.tail_seq) cursor = ring.tail_seq;
  if (cursor >= ring.head_seq) return false;
  first = last = cursor;
  const uint32_t next = cursor + 1;
  if (next % voice_catch_up_period == 0 && uint64_t(next) + 2 < ring.head_seq) last = next;
  return true;
}

// The numbers this tick's takes read from each ring, lowest and highest,
// by ring number (tick_sessions): noted by the workers that refresh the
// listeners' entries, then read and put back to none by the ring's decoding.
struct ring_reads {
  std::unique_ptr<std::atomic<uint32_t>[]> first{new std::atomic<uint32_t>[voice_session_slots]};
  std::unique_ptr<std::atomic<uint32_t>[]> last{new std::atomic<uint32_t>[voice_session_slots]};

  ring_reads() {
    for (uint32_t r = 0; r < voice_session_slots; ++r) forget(r);
  }
  void forget(uint32_t r) {
    first[r].store(UINT32_MAX, std::memory_order_relaxed);
    last[r].store(0, std::memory_order_relaxed);
  }
  bool reached(uint32_t r) const {
    return first[r].load(std::memory_order_relaxed) <= last[r].load(std::memory_order_relaxed);
  }
  void reach(uint32_t r, uint32_t from, uint32_t to) {
    uint32_t low = first[r].load(std::memory_order_relaxed);
    while (from < low && !first[r].compare_exchange_weak(low, from, std::memory_order_relaxed)) {
    }
    uint32_t high = last[r].load(std::memory_order_relaxed);
    while (to > high && !last[r].compare_exchange_weak(high, to, std::memory_order_relaxed)) {
    }
  }
};

ring_reads& reads = *new ring_reads();

// Where the tick's copy of a ring's frame `seq` goes: one place per number
// mod 20, the numbers a ring holds staying within 20 of each other.
uint32_t copy_of(uint32_t seq) { return seq % voice_ring_slots; }

// What the tick applies that came in before it.
pending_volume pending;

// Whether the ring holds a frame for `seq` (from its tail to below its
// head, decoded): slot (tail slot + seq - tail) mod 20 is not empty.
bool holds_frame(const voice_jitter_buffer& ring, uint32_t seq) {
  const uint32_t slot = (ring.tail_slot + (seq - ring.tail_seq)) % voice_ring_slots;
  return ring.slots[slot].state != voice_slot_empty;
}

// A worker's first task, step 1 for one listener and the bookkeeping of
// step 2: the entries of speakers now out of reach go and the pending
// volume applies; each remaining entry's take moves its cursor as
// voice_jitter_take would, and the frames it reads are noted for the ring's
// decoding; the take is planned with its gain.
void refresh_and_plan(voice_listener& listener) {
  listener.takes.clear();
  listener.deaf = (tick.bans[listener.session] & ban_withholds_others) != 0;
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
    uint32_t first = 0, last = 0;
    if (!take_reach(ring->ring, s.cursor, first, last)) {
      if (s.cursor < ring->ring.tail_seq) s.cursor = ring->ring.tail_seq;
      continue;
    }
    reads.reach(tick.ring_index[s.speaker], first, last);
    s.cursor = last + 1;
    const bool withheld = (tick.bans[s.speaker] & ban_withholds_own) != 0;
    const int32_t gain = withheld ? 0 : voice_gain(s.distance, s.volume);
    listener.takes.push_back({ring, copy_of(last), gain, session_id(s.speaker), !withheld});
  }
}

// A worker's second task: one ring's frames that the takes read go through
// its decoder in the order the takes would run them; they are copied, with
// their levels and whether each is held, for the sums that go on after the
// channel-0 thread has gone back to its packets.
void decode_and_copy(uint32_t r) {
  if (!reads.reached(r)) return;
  voice_speaker_ring& speaker = *tick.rings[r];
  voice_jitter_buffer& ring = speaker.ring;
  const uint32_t first = reads.first[r].load(std::memory_order_relaxed);
  const uint32_t last = reads.last[r].load(std::memory_order_relaxed);
  reads.forget(r);
  while (ring.decoded_seq <= last && ring.decoded_seq < ring.head_seq) voice_jitter_decode_next(ring);
  for (uint32_t seq = first; seq <= last; ++seq) {
    const int16_t* pcm = voice_jitter_held_frame(ring, seq);
    std::copy_n(pcm, voice_frame_samples, speaker.copies[copy_of(seq)].data());
    speaker.levels[copy_of(seq)] = frame_level(pcm);
    speaker.held[copy_of(seq)] = holds_frame(ring, seq) ? 1 : 0;
  }
}

// The listener's detail and, unless `mix` is null, the sum of its takes
// that read a frame. Returns whether the listener is sent anything.
bool mix_takes(voice_listener& listener, int16_t* mix) {
  std::vector<uint8_t>& detail = listener.detail;
  detail.assign(event_voice_data_detail::head_size, 0);
  if (mix) std::fill_n(mix, voice_frame_samples, int16_t(0));
  for (const voice_mix_take& take : listener.takes) {
    if (!take.speaker->held[take.at]) continue;
    if (mix && take.gain != 0) {
      const int16_t* pcm = take.speaker->copies[take.at].data();
      for (uint32_t i = 0; i < voice_frame_samples; ++i) {
        int32_t sum = int32_t(mix[i]) + ((int32_t(pcm[i]) * take.gain) >> 16);
        mix[i] = int16_t(std::clamp(sum, -32768, 32767));
      }
    }
    if (take.listed && detail_count(detail) < voice_detail_max) {
      size_t at = detail.size();
      detail.resize(at + voice_level::size);
      put_u16le(detail.data() + at + voice_level::session_id, take.session_id);
      put_u16le(detail.data() + at + voice_level::level, uint16_t(take.speaker->levels[take.at]));
    }
  }
  if (listener.deaf || detail_count(detail) == 0) return false;
  put_u32le(detail.data(), EVENT_TYPE_VOICE_DATA_DETAIL);
  put_u32le(detail.data() + event_voice_data_detail::count, detail_count(detail));
  return true;
}

// A worker's last task: the sum, the coding and the two jobs of one
// listener.
void send_listener_mix(listener_work& w) {
  int16_t mix[voice_frame_samples];
  if (!mix_takes(*w.listener, w.volume > 0 ? mix : nullptr)) return;
  const connection_number to{w.listener->session};
  if (w.volume > 0) {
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
  server_io().put_job(channel_number{0}, to, w.listener->detail.data(), uint32_t(w.listener->detail.size()));
}

// The channel-0 thread's part of a tick: every listener's work listed.
void list_listeners() {
  auto& listeners = voice_listeners();
  if (listeners.size() > work.size()) work.resize(listeners.size());
  work_count = uint32_t(listeners.size());
  for (uint32_t i = 0; i < work_count; ++i) {
    work[i].listener = listeners[i].get();
    work[i].volume = int32_t(session_of(listeners[i]->session).u32(session_voice_volume));
  }
}

}  // namespace

int32_t voice_gain(float distance, int32_t volume) {
  int32_t base = int32_t((50.0 - double(distance)) * voice_gain_per_metre);
  return base * volume / 100;
}

void mix_voice() {
  wait_for_voice_work();
  tick.read();
  pending = take_pending_volume();
  list_listeners();
  const uint32_t listeners = work_count;
  // The refreshing, the decoding and the planning touch the entries and the
  // rings: the channel-0 thread waits for them, not for the sums and the
  // coding.
  run_voice_stages({{listeners, [](uint32_t l) { refresh_and_plan(*work[l].listener); }},
                    {uint32_t(tick.rings.size()), decode_and_copy},
                    {listeners, [](uint32_t l) { send_listener_mix(work[l]); }}},
                   2);
}

}  // namespace tavrin
