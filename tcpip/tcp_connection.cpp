/*
 * Moves bytes between a socket and the caller's buffer one bounded piece at a time, and waits
 * until the next piece is worth trying. The callers loop: a transfer call advances their own
 * position, and a wait call follows when more is due. The two sides share the `signalled` and
 * `want_write` marks in the connection record, which a send sets and a wait clears.
 */
#include "tcpip/tcp_connection.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "tcpip/tcp_deadline.h"

namespace tavrin {

// The longest single sleep of a wait, so that a raised stop flag is seen.
constexpr uint32_t stop_check_ms = 500;

tcp_connection make_tcp_connection(int socket, bool is_ipv6) {
  tcp_connection c;
  c.socket = socket;
  c.is_ipv6 = is_ipv6;
  return c;
}

// The two records must be distinct: moved onto itself, a connection would be emptied with its
// socket still open.
void TCP_move_connection(tcp_connection& from, tcp_connection& to) {
  to = from;
  from = tcp_connection{};
}

void TCP_close_connection(tcp_connection& connection) {
  if (connection.socket < 0) program_error("TCP_close_connection: no socket");
  close_tcp_socket(connection.socket);
  connection = tcp_connection{};
}

int TCP_receive(tcp_handler& handler, uint32_t capacity, uint8_t* buffer, uint32_t& received) {
  tcp_connection& c = handler.connection;
  if (c.socket < 0) program_error("TCP_receive: no socket");
  if (received >= capacity) return tcp_buffer_complete;
  uint32_t ask = std::min(capacity - received, tcp_max_transfer);
  int n = tcp_receive_some(c.socket, buffer + received, ask);
  // On an error neither the caller's position nor the stream counters move.
  if (n < 0) return n;
  received += uint32_t(n);
  c.bytes_received += uint32_t(n);
  return 0;
}

int TCP_send(tcp_handler& handler, uint32_t total, const uint8_t* data, uint32_t& sent) {
  tcp_connection& c = handler.connection;
  if (c.socket < 0) program_error("TCP_send: no socket");
  if (sent >= total) return tcp_buffer_complete;
  uint32_t ask = std::min(total - sent, tcp_max_transfer);
  int n = tcp_send_some(c.socket, data + sent, ask);
  if (n < 0) return n;
  sent += uint32_t(n);
  c.bytes_sent += uint32_t(n);
  // Measured against this call's piece, not the total: of 10000 bytes, a full first piece of 5840
  // leaves this false, and `signalled` brings the writer back for the other 4160.
  c.want_write = uint32_t(n) < ask;
  if (n > 0) c.signalled = true;
  return 0;
}

namespace {

int wait_signalled(tcp_handler& handler, uint32_t seconds, bool sending) {
  tcp_connection& c = handler.connection;
  // The mark serves one wait only; the next one looks at the socket again.
  if (c.signalled) {
    c.signalled = false;
    return 0;
  }
  bool unlimited = tcp_wait_unlimited(seconds);
  uint32_t deadline = tcp_deadline_after(tcp_now_ms(), seconds);
  for (;;) {
    // A raised stop flag also returns 0, so callers must test the flag themselves to tell it from
    // a ready socket.
    if (stop_raised(handler)) return 0;
    uint32_t slice = stop_check_ms;
    if (!unlimited) {
      uint32_t now = tcp_now_ms();
      if (tcp_deadline_passed(now, deadline)) return -1;
      // Not yet passed, the deadline lies ahead of `now`, so the unsigned difference is the time
      // left even across the counter's wrap.
      slice = std::min(slice, deadline - now);
    }
    tcp_wait_for what = sending        ? tcp_wait_for::writable
                        : c.want_write ? tcp_wait_for::readable_or_writable
                                       : tcp_wait_for::readable;
    if (wait_tcp_socket(c.socket, what, slice) > 0) {
      c.want_write = false;
      return 0;
    }
  }
}

}  // namespace

int TCP_wait_event(tcp_handler& handler, uint32_t seconds) {
  return wait_signalled(handler, seconds, false);
}

int TCP_wait_send_room(tcp_handler& handler, uint32_t seconds) {
  return wait_signalled(handler, seconds, true);
}

int TCP_query_remote_address(const tcp_handler& handler, net_address& address, uint16_t& port) {
  return tcp_peer_address(handler.connection.socket, address, port);
}

}  // namespace tavrin
