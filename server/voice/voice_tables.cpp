#include "server/voice/voice_tables.h"

#include <algorithm>

#include "server/voice/voice_workers.h"

namespace tavrin {

namespace {

// Never destroyed: the voice workers may still be coding when the process
// exits.
auto& rings = *new std::array<std::unique_ptr<voice_speaker_ring>, voice_session_slots>();
auto& listeners = *new std::vector<std::unique_ptr<voice_listener>>();

void release_listener(voice_listener& listener) { release_voice_encoder(listener.encoder); }

void release_ring(uint32_t slot) {
  if (!rings[slot]) return;
  release_voice_decoder(rings[slot]->ring);
  rings[slot].reset();
}

}  // namespace

voice_speaker_ring* speaker_ring(uint32_t slot) { return slot < voice_session_slots ? rings[slot].get() : nullptr; }

voice_speaker_ring& speaker_ring_made(uint32_t slot) {
  if (!rings[slot]) rings[slot] = std::make_unique<voice_speaker_ring>();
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
  listeners.push_back(std::move(made));
  return *listeners.back();
}

void release_voice_session(uint32_t session) {
  if (session >= voice_session_slots) return;
  wait_for_voice_work();
  release_ring(session);
  auto own = std::find_if(listeners.begin(), listeners.end(),
                          [&](const auto& listener) { return listener->session == session; });
  if (own != listeners.end()) {
    release_listener(**own);
    listeners.erase(own);
  }
  for (auto& listener : listeners)
    std::erase_if(listener->speakers, [&](const voice_speaker_entry& e) { return e.speaker == session; });
}

void reset_voice_tables() {
  wait_for_voice_work();
  for (auto& listener : listeners) release_listener(*listener);
  listeners.clear();
  for (uint32_t slot = 0; slot < voice_session_slots; ++slot) release_ring(slot);
}

}  // namespace tavrin
