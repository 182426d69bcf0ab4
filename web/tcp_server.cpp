#include "web/tcp_server.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "transport/address.h"

namespace tavrin {

namespace {

// How often the loop's own thread looks at the stop flag, and the longest
// single wait of a thread waiting for a call.
constexpr uint32_t stop_check_ms = 500;
// A connection the server ends is ended without a reset (see
// close_tcp_socket_after_peer): what the peer still sends is read and
// dropped, at most a full request header's worth and for at most a second.
constexpr size_t closing_discard_bytes = 8192;
constexpr uint32_t closing_wait_ms = 1000;

struct handler_slot {
  bool owned = false;  // from the accept until its connection is closed
  net_address peer{};
};

// The handler threads are a pool. Each one waits for a call on the listening
// sockets itself, accepts it, takes a slot and serves the connection on the
// spot, then waits again: a call costs no hand-over from one thread to
// another. A call wakes one waiting thread only (the listener's turn), so
// that waiting threads do not all race for each accept. One thread more
// than those serving is kept waiting, up to one per slot plus the one that
// refuses calls while the table is full.
struct listener_context {
  tcp_server server;
  std::mutex lock;  // the table, `waiting` and `threads`
  std::vector<handler_slot> table;
  std::vector<std::thread> threads;
  uint32_t waiting = 0;  // threads waiting for a call (or about to)
  std::atomic<bool> ending{false};
  std::atomic<uint8_t>* stop = nullptr;
  tcp_trace_flag trace = nullptr;
  tcp_connection_procedure procedure = nullptr;
  const tcp_server_loop_options* options = nullptr;
  explicit listener_context(uint32_t slots) : table(slots) {}
  uint8_t trace_value() const { return trace ? trace() : 0; }
};

std::atomic<uint32_t> slots_in_use{0};

void handler_thread(listener_context* context);

// Starts one more waiting thread, unless every place has one or the loop is
// ending (the threads are then being joined). The lock is held.
void start_waiting_thread(listener_context& context, uint32_t index_served) {
  if (context.ending.load() || context.threads.size() > context.table.size()) return;
  try {
    context.threads.emplace_back(handler_thread, &context);
    ++context.waiting;
  } catch (const std::system_error&) {
    write_trace("error: cannot start thread for handler %d\n", int32_t(index_served));
  }
}

// The first free slot, or -1; -2 when the peer already holds its share.
// The lock is held.
int64_t choose_slot(listener_context& context, const net_address& peer) {
  int64_t free_slot = -1;
  uint32_t same_peer = 0;
  for (size_t i = 0; i < context.table.size(); ++i) {
    const handler_slot& slot = context.table[i];
    if (!slot.owned) {
      if (free_slot < 0) free_slot = int64_t(i);
    } else if (slot.peer == peer) {
      ++same_peer;
    }
  }
  if (same_peer >= connections_per_address) return -2;
  return free_slot;
}

// Gives the accepted call a slot, or refuses it by closing it: the slot's
// index, or a negative number. The calling thread stops waiting when it
// takes a slot, and starts another waiting thread when it was the last.
int64_t take_slot(listener_context& context, tcp_connection& connection) {
  net_address peer{};
  uint16_t port = 0;
  tcp_peer_address(connection.socket, peer, port);
  auto peer_text = [&peer] { return format_address(peer); };  // for the trace alone
  std::lock_guard<std::mutex> guard(context.lock);
  int64_t index = choose_slot(context, peer);
  if (index < 0) {
    if (context.trace_value()) {
      if (index == -1)
        write_trace("error: refusing incoming call from %s port %u (handler table is full)\n",
                    peer_text(), uint32_t(port));
      else
        write_trace("error: refusing incoming call from %s port %u (%u connections from it)\n",
                    peer_text(), uint32_t(port), connections_per_address);
    }
    TCP_close_connection(connection);
    return index;
  }
  handler_slot& slot = context.table[size_t(index)];
  slot.owned = true;
  slot.peer = peer;
  slots_in_use.fetch_add(1);
  if (context.trace_value())
    write_trace("handler %d : incoming call from %s port %u\n", int32_t(index), peer_text(),
                uint32_t(port));
  const tcp_server_loop_options& options = *context.options;
  if (options.per_accept) options.per_accept(uint32_t(index), options.user_data);
  if (--context.waiting == 0) start_waiting_thread(context, uint32_t(index));
  return index;
}

void release_slot(listener_context& context, uint32_t index) {
  std::lock_guard<std::mutex> guard(context.lock);
  context.table[index].owned = false;
  slots_in_use.fetch_sub(1);
  ++context.waiting;
}

void serve_slot_connection(listener_context& context, uint32_t index,
                           tcp_connection& connection) {
  tcp_handler handler;
  TCP_move_connection(connection, handler.connection);
  handler.index = index;
  handler.trace = context.trace_value();
  handler.stop = context.stop;
  handler.user_data = context.options->user_data;
  int rc = set_socket_buffers(handler.connection.socket);
  if (rc < 0)
    write_trace("warning: setsockopt() returned %d\n", rc);
  else
    context.procedure(handler);
  if (handler.trace) write_trace("handler %d : closing connection\n", index);
  if (handler.connection.socket >= 0) {
    if (context.stop->load() != 0) {
      TCP_close_connection(handler.connection);
    } else {
      close_tcp_socket_after_peer(handler.connection.socket, closing_discard_bytes,
                                  closing_wait_ms);
      handler.connection = tcp_connection{};
    }
  }
  release_slot(context, index);
}

// Accepts a pending call without setting its socket options: the thread
// that serves it sets them, so a refused call costs no more than its accept
// and close.
// A thread that holds the listener's turn hands it on after the accept.
int accept_call(tcp_server& server, tcp_connection& connection, int turn = -1) {
  connection = tcp_connection{};
  if (!server.listener.events.is_open()) program_error("TCP_incoming_call: no listener");
  int socket = -1;
  bool is_ipv6 = false;
  int rc = accept_tcp_connection_turn(server.listener, turn, socket, is_ipv6);
  if (rc != 0) return rc;
  connection = make_tcp_connection(socket, is_ipv6);
  return 0;
}

// Waits for a call and gives it a slot: the slot's index, or -1 once the
// loop is ending.
int64_t next_call(listener_context& context, tcp_connection& connection) {
  for (;;) {
    if (context.ending.load()) return -1;
    int turn = -1;
    if (wait_tcp_listener_turn(context.server.listener, stop_check_ms, turn) == 0) continue;
    if (context.ending.load()) return -1;
    int rc = accept_call(context.server, connection, turn);
    if (rc == no_pending_connection) continue;
    if (rc != 0) {
      write_trace("warning: TCP_incoming_call() returned %d\n", rc);
      continue;
    }
    int64_t index = take_slot(context, connection);
    if (index >= 0) return index;
  }
}

void handler_thread(listener_context* context) {
  for (;;) {
    tcp_connection connection;
    int64_t index = next_call(*context, connection);
    if (index < 0) return;
    serve_slot_connection(*context, uint32_t(index), connection);
  }
}

// Ends the pool: waiting threads return at once, serving ones once their
// connection ends (the raised stop flag ends its waits).
void end_handler_threads(listener_context& context) {
  context.ending.store(true);  // no thread is started once the list is taken below
  wake_tcp_listener(context.server.listener);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(context.lock);
    threads.swap(context.threads);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

int TCP_create_server(tcp_server& server, uint16_t port, uint8_t mode) {
  tcp_families families = mode == 0   ? tcp_families::ipv6_only
                          : mode == 1 ? tcp_families::ipv4_only
                                      : tcp_families::both;
  return open_tcp_listener(server.listener, port, families);
}

void TCP_close_server(tcp_server& server) {
  if (!server.listener.events.is_open()) program_error("TCP_close_server: no listener");
  close_tcp_listener(server.listener);
}

int TCP_incoming_call(tcp_server& server, tcp_connection& connection) {
  int rc = accept_call(server, connection);
  if (rc != 0) return rc;
  rc = set_socket_buffers(connection.socket);
  if (rc < 0) {
    write_trace("warning: setsockopt() returned %d\n", rc);
    TCP_close_connection(connection);
    return rc;
  }
  return 0;
}

int TCP_wait_server_event(tcp_server& server, uint32_t seconds) {
  return wait_tcp_listener(server.listener, seconds * 1000u) > 0 ? 0 : -1;
}

uint32_t tcp_handlers_in_use() { return slots_in_use.load(); }

int tcp_server_loop(const tcp_server_loop_options& options) {
  listener_context context(options.slots);
  std::atomic<uint8_t> own_stop{0};
  context.stop = options.stop ? options.stop : &own_stop;
  context.trace = options.trace;
  context.procedure = options.procedure;
  context.options = &options;
  int rc = TCP_create_server(context.server, options.port, options.mode);
  if (rc != 0) {
    if (context.trace_value())
      write_trace("error: TCP_create_server (port=%d) returned %d\n", int32_t(options.port), rc);
    return rc;
  }
  rc = share_tcp_listener(context.server.listener);
  if (rc < 0) write_trace("warning: share_tcp_listener() returned %d\n", rc);
  if (options.after_create) options.after_create(context.server, options.user_data);
  {
    std::lock_guard<std::mutex> guard(context.lock);
    start_waiting_thread(context, 0);
  }
  while (context.stop->load() == 0) sleep_ms(stop_check_ms);
  end_handler_threads(context);
  TCP_close_server(context.server);
  return 0;
}

}  // namespace tavrin
