/*
 * Passes place and appearance requests to the world's hooks, holding the session lock around the
 * two relay calls so that a place is not read here while another is stored.
 */
#include "server/core/session_places.h"

#include "server/core/server_hooks.h"
#include "server/core/sessions.h"

namespace tavrin {

void get_session_position(uint32_t session, uint8_t out[16]) {
  section_guard guard(session_lock());
  core_hooks().relay_session_place(session, out);
}

void start_session_relay(uint32_t session, const uint8_t place[16]) {
  section_guard guard(session_lock());
  core_hooks().relay_start_session(session, place);
}

void reset_avatar_appearance(uint32_t session, uint8_t flag) {
  core_hooks().reset_avatar_attachment_table(session, flag);
}

}  // namespace tavrin
