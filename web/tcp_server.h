// web/tcp_server.h: the web server's listener: the listening sockets, the
// handler table and one thread per slot, started with the slot's first
// connection and kept for the next ones.
//
// Handler slot states (the listener alone makes a slot owned and moves a
// connection in; the slot's thread alone moves it out and frees the slot):
//
//   free --(tcp_server_loop: accept)--> owned, holding the connection
//        --(the slot's thread takes it)---> owned, empty
//        --(the slot's thread is done)----> free
//
// The slot number is the connection's handler index. A full table, or a
// peer address that already holds 64 slots, refuses the connection by
// closing it. The stop flag ends the loop: the listener closes its sockets,
// wakes the handlers (every 500 ms) until every slot is free, then ends
// and joins the slots' threads.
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
