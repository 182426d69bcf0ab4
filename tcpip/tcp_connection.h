// tcpip/tcp_connection.h: one accepted TCP connection and the stream calls
// on it, free of any protocol: the web server's HTTP and cabin connections
// and the scripts' TCP connections use them alike.
//
//   tcp_connection  the socket with its stream positions; moved by value
//                   (TCP_move_connection) from the listener to a handler slot
//                   to the handler thread
//   tcp_handler     what a connection procedure gets: the connection, its
//                   handler index, the trace switch copied at its start, the
//                   listener's stop flag and the caller's user data
//
// The connection's "event" is emulated: it is signalled when the socket is
// readable or closed, writable after a send that left bytes behind, after a
// send that made progress (so a writer's next wait returns at once), and
// when the stop flag is raised.
//
// Results: 0, tcp_buffer_complete, socket_connection_broken, or the negated
// system error. A connection is used by the thread that holds it only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/net_address.h"
#include "platform/tcp_socket.h"

namespace tavrin {

constexpr int tcp_buffer_complete = -20012;  // nothing left to receive or send
constexpr uint32_t tcp_max_transfer = 5840;  // bytes per receive or send call
constexpr uint32_t tcp_received_start = 0x80000000u;

struct tcp_connection {
  int socket = -1;  // -1 when the record is empty
  bool is_ipv6 = false;
  bool signalled = false;   // a send made progress: the next wait returns at once
  bool want_write = false;  // the last send left bytes in the caller's buffer
  uint32_t bytes_sent = 0;
  uint32_t bytes_received = tcp_received_start;
};

struct tcp_handler {
  tcp_connection connection;
  uint32_t index = 0;
  uint8_t trace = 0;
  const std::atomic<uint8_t>* stop = nullptr;  // the listener's stop flag (may be null)
  void* user_data = nullptr;
  // While a page or action hook runs, CS_write appends here instead of
  // sending (see tcpip/tcp_blocks.h); null otherwise.
  std::string* reply_buffer = nullptr;
  uint32_t reply_seconds = 0;  // the sum of the waits the buffered writes asked for
};

inline bool stop_raised(const tcp_handler& handler) {
  return handler.stop && handler.stop->load(std::memory_order_relaxed) != 0;
}

// A record for an accepted socket: positions at their start.
tcp_connection make_tcp_connection(int socket, bool is_ipv6);
// Moves the connection (the source is left empty).
void TCP_move_connection(tcp_connection& from, tcp_connection& to);
// Closing an empty record is a program error.
void TCP_close_connection(tcp_connection& connection);

// Receives at most min(capacity - received, 5840) bytes at buffer + received;
// received grows by the count (nothing waiting counts as 0 received).
int TCP_receive(tcp_handler& handler, uint32_t capacity, uint8_t* buffer, uint32_t& received);
// Sends at most min(total - sent, 5840) bytes from data + sent; sent grows.
int TCP_send(tcp_handler& handler, uint32_t total, const uint8_t* data, uint32_t& sent);
// 0 when the connection's event was signalled within `seconds`, -1 on time-out.
int TCP_wait_event(tcp_handler& handler, uint32_t seconds);
// The same for a writer: only room to send (or a raised stop flag, or a
// send's progress) signals, so unread input does not wake it.
int TCP_wait_send_room(tcp_handler& handler, uint32_t seconds);

// The peer's address (IPv4 in the mapped form) and port; on failure the
// address is cleared and the error returned.
int TCP_query_remote_address(const tcp_handler& handler, net_address& address, uint16_t& port);

}  // namespace tavrin
