// web/tcp_server.h: the web server's listener: the listening sockets, the
// handler table and a pool of handler threads.
//
// Every handler thread waits for a call on the listening sockets itself,
// accepts it, takes the first free slot and serves the connection, then
// waits again; a call wakes one waiting thread, never all of them. One
// thread more than those serving waits, started when the last waiting one
// takes a call and kept afterwards (at most one per slot, plus one that
// refuses calls while the table is full).
//
// Handler slot states (the thread that accepted the call owns the slot):
//
//   free --(accept, slot taken under the table's lock)--> owned
//        --(the connection is served and closed)---------> free
//
// The slot number is the connection's handler index. A full table, or a
// peer address that already holds 64 slots, refuses the connection by
// closing it. A served connection is closed without a reset: the thread
// ends its side, drops what the peer still sends until the peer ends its
// side (at most 8 KiB, 1 s; not once the stop flag is raised), then frees
// the slot. The stop flag ends the loop (looked at every 500 ms): waiting
// threads return at once, serving ones when their connection ends (the
// flag ends its waits); then the listening sockets are closed.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/tcp_socket.h"
#include "tcpip/tcp_connection.h"

namespace tavrin {

constexpr uint32_t web_handler_slots = 512;
constexpr uint32_t connections_per_address = 64;
constexpr int no_pending_connection = socket_nothing_received;  // -20000

struct tcp_server {
  tcp_listener listener;
};

// mode: 0 IPv6 only, 1 IPv4 only, 2 both.
int TCP_create_server(tcp_server& server, uint16_t port, uint8_t mode);
void TCP_close_server(tcp_server& server);
// 0 with the connection (buffers and keep-alive set), -20000, or an error.
int TCP_incoming_call(tcp_server& server, tcp_connection& connection);
// 0 signalled, -1 timed out.
int TCP_wait_server_event(tcp_server& server, uint32_t seconds);

using tcp_connection_procedure = void (*)(tcp_handler& handler);
using tcp_trace_flag = uint8_t (*)();
using tcp_server_callback = void (*)(tcp_server& server, void* user_data);
using tcp_accept_callback = void (*)(uint32_t handler_index, void* user_data);

struct tcp_server_loop_options {
  uint16_t port = 0;
  tcp_connection_procedure procedure = nullptr;
  uint32_t slots = web_handler_slots;
  uint8_t mode = 2;
  std::atomic<uint8_t>* stop = nullptr;  // none: the loop makes its own
  tcp_trace_flag trace = nullptr;        // none: off
  tcp_server_callback after_create = nullptr;
  tcp_accept_callback per_accept = nullptr;
  void* user_data = nullptr;
};

// Runs until the stop flag is set: 0 then, or the code of TCP_create_server.
int tcp_server_loop(const tcp_server_loop_options& options);

// Slots in use now (tests).
uint32_t tcp_handlers_in_use();

}  // namespace tavrin
