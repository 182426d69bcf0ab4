/*
 * Takes one reading of the places of many sessions and answers distance questions from it. An
 * index by slot leads to each place, so a lookup needs no search.
 */
#include "server/voice/voice_places.h"

#include "server/voice/voice_neighbours.h"
#include "server/voice/voice_tables.h"

namespace tavrin {

voice_places::voice_places() : index_of_(voice_session_slots, 0) { places_.reserve(voice_session_slots); }

void voice_places::take(const std::vector<uint32_t>& sessions) {
  places_.resize(sessions.size());
  copy_relay_places(sessions.data(), sessions.size(), places_.data());
  // Slots absent from this reading keep their old index, which no longer names their place; hence
  // both sessions of a measure must belong to the latest reading.
  for (uint32_t i = 0; i < sessions.size(); ++i) index_of_[sessions[i]] = i;
}

const relay_place& voice_places::place_of(uint32_t session) const { return places_[index_of_[session]]; }

float voice_places::distance_between(uint32_t a, uint32_t b) const {
  return voice_reach_of(voice_distance_of_moves(place_of(a).move, place_of(b).move, false));
}

bool voice_places::hears_around_view(uint32_t listener, uint32_t speaker) const {
  return has_admin_token(listener, admin_token_hears_view) &&
         metres_to_move(place_of(speaker).move, place_of(listener).camera) <= voice_view_allowance;
}

}  // namespace tavrin
