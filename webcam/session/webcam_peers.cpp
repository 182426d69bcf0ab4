/*
 * Holds the one webcam_module_state and edits its two lists as peers start, stop or leave.
 * register_webcam_peer and end_webcam_peer take the module lock themselves; the functions they
 * call expect it held, as one thread must not lock a std::mutex twice. Starting adds a record and
 * raises the active flag at once, while closing removes one and then recomputes the flag, since
 * the lists may still have other entries.
 */
#include "webcam/session/webcam_peers.h"

#include <algorithm>

#include "client/core/server_connection.h"
#include "foundation/trace.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

namespace {

// A record without a connection has session -1, which the cast must not turn into a huge
// connection number.
void disconnect(int32_t session) {
  if (session >= 0) client_io().disconnect_session(connection_number{uint32_t(session)}, false);
}

// The pointer goes straight into the vector, so it is good only until a record is added or erased.
template <typename record>
record* first_of(std::vector<record>& list, auto matches) {
  auto found = std::find_if(list.begin(), list.end(), matches);
  return found == list.end() ? nullptr : &*found;
}

template <typename record>
void close_first(std::vector<record>& list, uint16_t peer) {
  auto found = std::find_if(list.begin(), list.end(), [peer](const record& r) { return r.peer == peer; });
  if (found == list.end()) return;
  // The number is copied out first because after the erase the iterator no longer refers to this
  // record.
  int32_t session = found->session;
  list.erase(found);
  disconnect(session);
}

}  // namespace

webcam_module_state& webcam_module() {
  static webcam_module_state state;
  return state;
}

void update_webcam_active() {
  webcam_module_state& m = webcam_module();
  m.active = !m.broadcast.empty() || !m.view.empty();
}

webcam_broadcast_peer* find_broadcast_peer(uint16_t peer) {
  return first_of(webcam_module().broadcast, [peer](const webcam_broadcast_peer& r) { return r.peer == peer; });
}

webcam_broadcast_peer* find_broadcast_session(int32_t session) {
  return first_of(webcam_module().broadcast,
                  [session](const webcam_broadcast_peer& r) { return r.session == session; });
}

webcam_view_peer* find_view_peer(uint16_t peer) {
  return first_of(webcam_module().view, [peer](const webcam_view_peer& r) { return r.peer == peer; });
}

webcam_view_peer* find_view_session(int32_t session) {
  return first_of(webcam_module().view, [session](const webcam_view_peer& r) { return r.session == session; });
}

bool add_broadcast_peer(uint16_t peer, const webcam_peer_address& address) {
  if (find_broadcast_peer(peer)) {
    write_trace("warning: webcam viewer %u is already served - second start ignored\n", uint32_t(peer));
    return false;
  }
  webcam_broadcast_peer record;
  record.peer = peer;
  record.address = address;
  webcam_module().broadcast.push_back(record);
  webcam_module().active = true;
  return true;
}

void add_view_peer(uint16_t peer, const webcam_peer_address& address) {
  uint32_t now = client_io().tick_count();
  int32_t session = client_io().net_connect(address.address, address.port);
  if (webcam_session_entry* entry = webcam_session_of(session)) {
    entry->view_scale = 1;
    // 50 lies below the 70 to 100 that request_webcam_image accepts, so it asks for 70 unless this
    // value is changed.
    entry->view_quality = 50;
    // No valid scale is 0, so the first frame received at one differs from it and starts the codec
    // afresh.
    entry->coded_scale = 0;
  } else {
    write_trace("warning: no connection to webcam peer %u yet - the poll tries again\n", uint32_t(peer));
    session = -1;
  }
  webcam_view_peer record;
  record.peer = peer;
  record.address = address;
  record.session = session;
  record.pending = 1;
  record.pending_since = now;
  record.ask_relay = 1;
  record.relay_not_before = now + webcam_relay_delay_ms;
  webcam_module().view.push_back(record);
  webcam_module().active = true;
}

void close_broadcaster(uint16_t peer) { close_first(webcam_module().broadcast, peer); }

void close_receiver(uint16_t peer) { close_first(webcam_module().view, peer); }

void register_webcam_peer(uint16_t peer, const webcam_peer_address& address, bool broadcast, bool start) {
  std::lock_guard<std::mutex> hold(webcam_module().lock);
  if (broadcast && start) {
    add_broadcast_peer(peer, address);
    return;
  }
  if (!broadcast && start) {
    add_view_peer(peer, address);
    return;
  }
  if (broadcast)
    close_broadcaster(peer);
  else
    close_receiver(peer);
  update_webcam_active();
}

void end_webcam_peer(uint16_t peer) {
  std::lock_guard<std::mutex> hold(webcam_module().lock);
  close_broadcaster(peer);
  close_receiver(peer);
  update_webcam_active();
}

}  // namespace tavrin
