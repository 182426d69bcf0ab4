/*
 * Owns the speaker rings, indexed by slot, and the listeners, in order of creation. Two bit sets
 * mirror which slots have a ring or a listener and must change together with them. Removal first
 * waits for the voice workers, then releases the codec states, and only then drops the objects
 * that hold them.
 */
#include "server/voice/voice_tables.h"

#include <algorithm>
#include <bit>

#include "protocol/jobs_moves.h"
#include "server/voice/voice_workers.h"

namespace tavrin {

namespace {

// Never destroyed: the voice workers may still be coding when the process
// exits.
auto& rings = *new std::array<std::unique_ptr<voice_speaker_ring>, voice_session_slots>();
// Each listener is held by pointer, so a reference to one stays valid when the vector grows or
// another listener is erased.
auto& listeners = *new std::vector<std::unique_ptr<voice_listener>>();

// One bit a slot.
class slot_bits {
 public:
  // Slots from 1024 up are ignored. Slot 70 falls in word 1 as bit 6.
  void set(uint32_t slot) {
    if (slot < voice_session_slots) words_[slot / 64] |= bit_of(slot);
  }
  void clear(uint32_t slot) {
    if (slot < voice_session_slots) words_[slot / 64] &= ~bit_of(slot);
  }
  void clear_all() { words_.fill(0); }
  uint64_t word(uint32_t w) const { return words_[w]; }

 private:
  static uint64_t bit_of(uint32_t slot) { return uint64_t(1) << (slot % 64); }
  std::array<uint64_t, voice_session_slots / 64> words_{};
};

slot_bits ring_slots, listener_slots;

void release_listener(voice_listener& listener) { release_voice_encoder(listener.encoder); }

// The decoder goes first, since it is reached through the ring that reset destroys. A slot without
// a ring is left alone, so releasing twice does no harm.
void release_ring(uint32_t slot) {
  if (!rings[slot]) return;
  release_voice_decoder(rings[slot]->ring);
  rings[slot].reset();
  ring_slots.clear(slot);
}

void reserve_tick_buffers(voice_listener& listener) {
  listener.takes.reserve(voice_detail_max);
  listener.detail.reserve(event_voice_data_detail::head_size + voice_detail_max * voice_level::size);
}

}  // namespace

voice_speaker_ring* speaker_ring(uint32_t slot) { return slot < voice_session_slots ? rings[slot].get() : nullptr; }

// The slot must be below 1024: unlike speaker_ring, this does not check the range.
voice_speaker_ring& speaker_ring_made(uint32_t slot) {
  if (!rings[slot]) {
    rings[slot] = std::make_unique<voice_speaker_ring>();
    ring_slots.set(slot);
  }
  return *rings[slot];
}

std::vector<std::unique_ptr<voice_listener>>& voice_listeners() { return listeners; }

voice_listener* find_voice_listener(uint32_t session) {
  for (auto& listener : listeners)
    if (listener->session == session) return listener.get();
  return nullptr;
}

voice_listener& voice_listener_made(uint32_t session) {
  if (voice_listener* found = find_voice_listener(session)) return *found;
  auto made = std::make_unique<voice_listener>();
  made->session = session;
  create_opus_encoder(made->encoder, int32_t(voice_sample_rate), 1, false);
  set_opus_bitrate(made->encoder, voice_bitrate);
  reserve_tick_buffers(*made);
  listener_slots.set(session);
  listeners.push_back(std::move(made));
  start_voice_workers();
  return *listeners.back();
}

// Joining both words lists a slot with a ring and a listener once. Each round takes the lowest set
// bit and clears it: bits 1 and 6 of word 1 give 65, then 70.
void voice_slots_in_use(std::vector<uint32_t>& out) {
  out.clear();
  for (uint32_t w = 0; w < voice_session_slots / 64; ++w)
    for (uint64_t bits = ring_slots.word(w) | listener_slots.word(w); bits != 0; bits &= bits - 1)
      out.push_back(w * 64 + uint32_t(std::countr_zero(bits)));
}

void release_voice_session(uint32_t session) {
  if (session >= voice_session_slots) return;
  // Workers may still be using this listener's encoder or reading this ring's copies, so nothing
  // may be freed before the wait ends.
  wait_for_voice_work();
  release_ring(session);
  auto own = std::find_if(listeners.begin(), listeners.end(),
                          [&](const auto& listener) { return listener->session == session; });
  if (own != listeners.end()) {
    release_listener(**own);
    listeners.erase(own);
    listener_slots.clear(session);
  }
  // Entries left behind would pass their old cursor and volume on to the next session that speaks
  // from this slot.
  for (auto& listener : listeners)
    std::erase_if(listener->speakers, [&](const voice_speaker_entry& e) { return e.speaker == session; });
}

void reset_voice_tables() {
  wait_for_voice_work();
  // Encoders are released while the listeners still hold them, because clearing the table does not
  // do it.
  for (auto& listener : listeners) release_listener(*listener);
  listeners.clear();
  listener_slots.clear_all();
  for (uint32_t slot = 0; slot < voice_session_slots; ++slot) release_ring(slot);
}

}  // namespace tavrin
