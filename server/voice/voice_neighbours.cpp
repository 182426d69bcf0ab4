/*
 * Finds who can hear whom in two steps. Candidates are first copied from the relay's neighbour set
 * with a wide coarse limit, then each is measured by voice distance or, for a holder of
 * administrator token 1, from its view position. The session lock covers only the copy, so the
 * measuring works on places that may have changed since.
 */
#include "server/voice/voice_neighbours.h"

#include <utility>

#include "server/core/sessions.h"
#include "server/voice/voice_tables.h"
#include "server/world/relay_links.h"
#include "server/world/relay_records.h"

namespace tavrin {

namespace {

// The slack keeps candidates that the finer measure still accepts: a distance of 150 with an
// allowance of 114 counts as 36, within a radius of 50.
constexpr uint32_t coarse_reach_beyond_radius = 1000;

// The session's neighbours up to a coarse distance, copied under the
// session lock (nothing when it is not in the relay).
std::vector<uint32_t> neighbours_within(uint32_t session, uint32_t reach) {
  std::vector<uint32_t> out;
  section_guard guard(session_lock());
  if (relay_record(session).state != relay_in) return out;
  for (auto [distance, other] : relay_links().record(session).neighbours.by_distance()) {
    // Stopping here relies on by_distance yielding ascending distances.
    if (distance > reach) break;
    out.push_back(other);
  }
  return out;
}

// Metres from a session's view position to another's place.
float view_to_place(uint32_t viewer, uint32_t placed) {
  uint32_t camera[3];
  get_camera_position(viewer, camera);
  return get_relay_position(placed, camera, false).distance;
}

}  // namespace

bool has_admin_token(uint32_t session, uint32_t entry) { return session_of(session).admin_flag(entry); }

relay_distance get_voice_distance(uint32_t a, uint32_t b) { return voice_distance(a, b, false); }

float voice_reach_of(const relay_distance& d) {
  float v = d.distance - d.extra;
  return v < 0 ? 0.0f : v;
}

float voice_distance_between(uint32_t a, uint32_t b) { return voice_reach_of(get_voice_distance(a, b)); }

bool hears_around_view(uint32_t listener, uint32_t speaker) {
  return has_admin_token(listener, admin_token_hears_view) &&
         view_to_place(listener, speaker) <= voice_view_allowance;
}

std::vector<voice_neighbour> find_voice_neighbours(uint32_t session, float radius, uint32_t max) {
  std::vector<voice_neighbour> out;
  for (uint32_t other : neighbours_within(session, uint32_t(radius) + coarse_reach_beyond_radius)) {
    // The cap counts accepted sessions, not candidates, and a max of 0 gives an empty result.
    if (out.size() >= max) break;
    // Tested before the plain distance, so a session that qualifies both ways is listed once, at
    // distance 0.
    if (has_admin_token(other, admin_token_hears_view) &&
        view_to_place(other, session) <= voice_view_allowance + radius) {
      out.push_back({other, 0.0f});
      continue;
    }
    float v = voice_distance_between(session, other);
    if (v <= radius) out.push_back({other, v});
  }
  return out;
}

}  // namespace tavrin
