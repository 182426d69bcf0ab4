/*
 * Takes in a speaker's packets and keeps the listeners' entries for that speaker current. A job
 * passes the size check, the session check and the token check before its packet enters the
 * speaker's ring. Every sixteenth packet also searches for listeners, which creates the listeners
 * and entries that the mixer later reads.
 */
#include "server/voice/voice_requests.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/sessions.h"
#include "server/voice/voice_neighbours.h"
#include "server/voice/voice_tables.h"

namespace tavrin {

namespace {

constexpr uint32_t packet_length_at = request_voice_data::head_size + voice_packet::length;
static_assert(packet_length_at + 4 == voice_request_head);

// The first test keeps the subtraction from wrapping below 0. With a size of 20, 4 bytes remain
// after the head, so a length of 4 passes and 5 is refused.
bool well_formed(uint32_t size, const uint8_t* job) {
  if (size < voice_request_head) return false;
  uint32_t length = get_u32le(job + packet_length_at);
  return length <= voice_packet_max && size - voice_request_head >= length;
}

void mark_started_talking(uint32_t session) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | activity_started_talking);
}

}  // namespace

int32_t treat_request_voice_data(uint8_t, uint32_t session, uint32_t size, const uint8_t* job) {
  if (!well_formed(size, job)) return -1;
  if (!is_session_valid(int32_t(session))) return -1;
  if (has_admin_token(session, admin_token_voice_ignored)) return 0;
  voice_speaker_ring& speaker = speaker_ring_made(session);
  voice_jitter_put(speaker.ring, get_u32le(job + request_voice_data::sequence), get_u32le(job + packet_length_at),
                   job + voice_request_head);
  // The count is tested before it is raised, so a new ring's first packet, at count 0, already
  // finds the listeners.
  if (speaker.packets++ % voice_refresh_period == 0) update_voice_listeners(session);
  if (job[request_voice_data::start_flag]) mark_started_talking(session);
  return 0;
}

void update_voice_listeners(uint32_t speaker) {
  for (const voice_neighbour& n : find_voice_neighbours(speaker, voice_radius, voice_neighbour_max)) {
    voice_listener& listener = voice_listener_made(n.session);
    auto entry = std::find_if(listener.speakers.begin(), listener.speakers.end(),
                              [&](const voice_speaker_entry& e) { return e.speaker == speaker; });
    // An entry that exists keeps its cursor and volume; only its distance changes below.
    if (entry == listener.speakers.end()) {
      listener.speakers.push_back({speaker, 0, 0.0f, 100});
      // push_back may move the entries, so the iterator is taken again.
      entry = listener.speakers.end() - 1;
    }
    entry->distance = std::min(n.distance, voice_radius);
  }
}

}  // namespace tavrin
