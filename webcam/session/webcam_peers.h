// webcam/session/webcam_peers.h: the two peer lists of the webcam sessions
// under the module lock: the viewers this client sends its picture to
// (webcam_broadcast_peer) and the broadcasters whose picture it views
// (webcam_view_peer), and the active flag (either list has an entry).
//
//   register_webcam_peer   what an EVENT_TYPE_VIEW_WEBCAM asks: a broadcast
//                          record added or closed, a view record added (a
//                          connection opened to the broadcaster) or closed
//   add_broadcast_peer     a viewer with the registration values; false (and
//                          nothing added, a trace line) when the peer is in
//                          the list already
//   add_view_peer          a broadcaster on its new connection, pending its
//                          first request, the relay asked after 10 s
//   close_broadcaster, close_receiver
//                          the peer's first record removed, its connection
//                          (when it has one) disconnected
//   update_webcam_active   the active flag from the lists
//   end_webcam_peer        an avatar that left: its broadcast and its view
//                          records closed, the flag refreshed (takes the
//                          module lock itself)
//
// Peers are avatar numbers (session ids). Times are the transport's tick
// count in milliseconds.
//
// Threads: everything here runs under webcam_module().lock (the caller's);
// the active flag is read without it. Lock order: the module lock before the
// capture lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/net_address.h"

namespace tavrin {

struct webcam_peer_address {
  net_address address{};
  uint16_t port = 0;
};

struct webcam_broadcast_peer {
  uint16_t peer = 0;
  webcam_peer_address address;
  int32_t session = -1;
  int32_t punch_countdown = 0;
  int32_t punch_backoff = 1;
  int32_t last_frame = -1;
  uint8_t pending = 0;
  uint8_t first = 0;
  uint32_t last_send = 0;
  uint32_t interval = 32;
  uint32_t scale = 1;
  uint32_t quality = 50;
};

struct webcam_view_peer {
  uint16_t peer = 0;
  webcam_peer_address address;
  int32_t session = -1;
  uint8_t pending = 0;
  uint32_t pending_since = 0;
  uint8_t ask_relay = 0;
  uint32_t relay_not_before = 0;
  uint32_t relay_token = 0;
};

constexpr uint32_t webcam_relay_delay_ms = 10000;
constexpr uint32_t webcam_punch_backoff_limit = 1024;

struct webcam_module_state {
  std::mutex lock;  // the module lock
  std::vector<webcam_broadcast_peer> broadcast;
  std::vector<webcam_view_peer> view;
  std::atomic<bool> active{false};
};

webcam_module_state& webcam_module();

void update_webcam_active();
bool add_broadcast_peer(uint16_t peer, const webcam_peer_address& address);
void add_view_peer(uint16_t peer, const webcam_peer_address& address);
void close_broadcaster(uint16_t peer);
void close_receiver(uint16_t peer);
void register_webcam_peer(uint16_t peer, const webcam_peer_address& address, bool broadcast, bool start);
void end_webcam_peer(uint16_t peer);

webcam_broadcast_peer* find_broadcast_peer(uint16_t peer);
webcam_broadcast_peer* find_broadcast_session(int32_t session);
webcam_view_peer* find_view_peer(uint16_t peer);
webcam_view_peer* find_view_session(int32_t session);

}  // namespace tavrin
