/*
 * Handles two webcam requests: one switches the session's own webcam, the other asks to view a
 * broadcaster. The first updates the appearance and announces the change. The second checks the
 * broadcaster's id and the ban flags of both sides, then sends each side the other's id and an
 * address classified from both. A refused request gets no event, and the handlers return 0 either
 * way.
 */
#include "server/world/webcams.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_webcams.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/services/channel4_operations.h"
#include "server/world/avatar_appearance.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

webcam_address address_of(uint32_t session) {
  webcam_address out;
  server_io().get_connection_address(connection_number{session}, out.address, out.port);
  return out;
}

// Whether the broadcaster named by `id` can be viewed by `viewer`.
bool may_view(uint32_t viewer, uint16_t id) {
  // The low ten bits give the slot, and the full id must then match that slot's session id: 3077
  // leads to slot 5 but is refused if the id there is 5.
  uint32_t broadcaster = id & 1023u;
  if (session_id(broadcaster) != id) return false;
  if (!is_webcam_on(broadcaster) || !is_session_valid(int32_t(broadcaster))) return false;
  // The two sides are tested for different flags, so ban_withholds_own on the viewer does not stop
  // it from watching.
  if (read_ban_flags(broadcaster) & ban_withholds_own) return false;
  return !(read_ban_flags(viewer) & ban_withholds_others);
}

void send_view_event(uint8_t channel, uint32_t to, uint16_t peer, uint8_t option,
                     uint8_t you_broadcast, const webcam_address& address) {
  using view = event_view_webcam;
  uint8_t event[view_webcam_event_size] = {};
  put_u32le(event, EVENT_TYPE_VIEW_WEBCAM);
  put_u16le(event + view::peer, peer);
  event[view::option] = option;
  event[view::you_broadcast] = you_broadcast;
  std::memcpy(event + view::address, address.address.bytes, 16);
  put_u16le(event + view::port, address.port);
  server_io().put_job(channel_number{channel}, connection_number{to}, event, sizeof event);
}

}  // namespace

int32_t treat_request_start_stop_webcam(uint8_t, uint32_t session, const uint8_t* job) {
  if (session_of(session).admin_flag(admin_flag_hidden)) return 0;
  if (read_ban_flags(session) & ban_withholds_own) return 0;
  // Any non-zero byte counts as on, so 7 is announced as 1.
  bool on = job[request_start_stop_webcam::on] != 0;
  set_webcam_appearance(session, on);
  announce_webcam(session, on ? 1 : 0);
  return 0;
}

int32_t treat_request_view_webcam(uint8_t channel, uint32_t session, const uint8_t* job) {
  uint16_t id = get_u16le(job + request_view_webcam::broadcaster);
  if (!may_view(session, id)) return 0;
  uint32_t broadcaster = id & 1023u;
  uint8_t option = job[request_view_webcam::option];
  webcam_address viewer_address = address_of(session);
  webcam_address broadcaster_address = address_of(broadcaster);
  // The peer's address goes first in the classification and the recipient's second, so the two
  // calls swap them.
  send_view_event(channel, broadcaster, session_id(session), option, 1,
                  classify_webcam_peer_address(viewer_address, broadcaster_address));
  send_view_event(channel, session, id, option, 0,
                  classify_webcam_peer_address(broadcaster_address, viewer_address));
  return 0;
}

}  // namespace tavrin
