// server/voice/voice_places.h: where the avatars stand during one mixer
// tick.
//
// A tick asks, for every entry of every listener, whether its speaker is
// still within reach. Rather than taking the session lock and reading two
// move records for each entry, the tick reads the place (move and camera)
// of every session it may ask about once, under one hold of the session
// lock, and measures each pair from that reading: the answers
// voice_distance_between and hears_around_view (voice_neighbours.h) give
// for the places as they stood at that moment.
//
// Threads: take, the channel-0 thread; the measures, any thread (the voice
// workers) while no take runs.
#pragma once
#include <cstdint>
#include <vector>

#include "server/world/relay_queries.h"

namespace tavrin {

class voice_places {
 public:
  // Room for every slot, so that no reading grows it.
  voice_places();
  // Reads the places of the sessions (distinct slots below 1024); those of
  // the previous reading are forgotten.
  void take(const std::vector<uint32_t>& sessions);
  // Both sessions must have been read.
  float distance_between(uint32_t a, uint32_t b) const;
  bool hears_around_view(uint32_t listener, uint32_t speaker) const;

 private:
  const relay_place& place_of(uint32_t session) const;

  std::vector<relay_place> places_;
  std::vector<uint32_t> index_of_;  // by slot, into places_
};

}  // namespace tavrin
