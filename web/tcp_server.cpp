#include "web/tcp_server.h"

#include <condition_variable>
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

constexpr uint32_t wake_interval_ms = 500;

// The wake-up a slot's thread sleeps on between connections. It blocks in
// the kernel at once: a semaphore's wait spins and yields first, and 512
// idle slots doing that after every reply took the cores from busy ones.
class slot_signal {
 public:
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      raised_ = true;
    }
    raised_changed_.notify_one();
  }
  void acquire() {
    std::unique_lock<std::mutex> guard(mutex_);
    raised_changed_.wait(guard, [this] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable raised_changed_;
  bool raised_ = false;
};

// A slot's thread is started with its first connection and then kept: it
// sleeps on `ready` between connections, as starting a thread per
// connection costs more than serving a small reply.
struct handler_slot {
  tcp_connection connection;
  std::atomic<void*> owner{nullptr};  // set by the listener, cleared by the slot's thread
  net_address peer{};                 // written by the listener before `ready` is released
  slot_signal ready;                  // a connection was moved in, or the loop is ending
  std::thread thread;                 // started and joined by the listener
};

struct listener_context {
  std::vector<handler_slot> table;
  std::atomic<bool> ending{false};  // the slots' threads leave at their next wake
  std::atomic<uint8_t>* stop = nullptr;
  tcp_trace_flag trace = nullptr;
  tcp_connection_procedure procedure = nullptr;
  void* user_data = nullptr;
  explicit listener_context(uint32_t slots) : table(slots) {}
  uint8_t trace_value() const { return trace ? trace() : 0; }
};

std::atomic<uint32_t> slots_in_use{0};

void serve_slot_connection(listener_context* context, uint32_t index) {
  handler_slot& slot = context->table[index];
  tcp_handler handler;
  TCP_move_connection(slot.connection, handler.connection);
  handler.index = index;
  handler.trace = context->trace_value();
  handler.stop = context->stop;
  handler.user_data = context->user_data;
  int rc = set_socket_buffers(handler.connection.socket);
  if (rc < 0)
    write_trace("warning: setsockopt() returned %d\n", rc);
  else
    context->procedure(handler);
  if (handler.trace) write_trace("handler %d : closing connection\n", index);
  if (handler.connection.socket >= 0) TCP_close_connection(handler.connection);
  slots_in_use.fetch_sub(1);
  slot.owner.store(nullptr, std::memory_order_release);
}

void tcp_handler_thread(listener_context* context, uint32_t index) {
  handler_slot& slot = context->table[index];
  for (;;) {
    slot.ready.acquire();
    if (context->ending.load()) return;
    serve_slot_connection(context, index);
  }
}

// Ends the slots' threads once every slot is free.
void end_handler_threads(listener_context& context) {
  context.ending.store(true);
  for (handler_slot& slot : context.table) {
    if (!slot.thread.joinable()) continue;
    slot.ready.release();
    slot.thread.join();
  }
}

bool slot_free(const handler_slot& slot) {
  return slot.owner.load(std::memory_order_acquire) == nullptr;
}

// Wakes every handler (a raised stop flag makes their waits return) until
// every slot is free.
void TCP_wake_handlers(listener_context& context) {
  for (;;) {
    bool busy = false;
    for (const handler_slot& slot : context.table) busy = busy || !slot_free(slot);
    if (!busy) return;
    sleep_ms(wake_interval_ms);
  }
}

// The first free slot, or -1; -2 when the peer already holds its share.
int64_t choose_slot(listener_context& context, const net_address& peer) {
  int64_t free_slot = -1;
  uint32_t same_peer = 0;
  for (size_t i = 0; i < context.table.size(); ++i) {
    handler_slot& slot = context.table[i];
    if (slot_free(slot)) {
      if (free_slot < 0) free_slot = int64_t(i);
    } else if (slot.peer == peer) {
      ++same_peer;
    }
  }
  if (same_peer >= connections_per_address) return -2;
  return free_slot;
}

void accept_one(listener_context& context, tcp_connection& connection,
                const tcp_server_loop_options& options) {
  net_address peer{};
  uint16_t port = 0;
  tcp_peer_address(connection.socket, peer, port);
  auto peer_text = [&peer] { return format_address(peer); };  // for the trace alone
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
    return;
  }
  handler_slot& slot = context.table[size_t(index)];
  TCP_move_connection(connection, slot.connection);
  slot.peer = peer;
  slot.owner.store(&context, std::memory_order_release);
  slots_in_use.fetch_add(1);
  if (context.trace_value())
    write_trace("handler %d : incoming call from %s port %u\n", int32_t(index), peer_text(),
                uint32_t(port));
  if (options.per_accept) options.per_accept(uint32_t(index), options.user_data);
  if (!slot.thread.joinable()) {
    try {
      slot.thread = std::thread(tcp_handler_thread, &context, uint32_t(index));
    } catch (const std::system_error&) {
      write_trace("error: cannot start thread for handler %d\n", int32_t(index));
      TCP_close_connection(slot.connection);
      slots_in_use.fetch_sub(1);
      slot.owner.store(nullptr, std::memory_order_release);
      return;
    }
  }
  slot.ready.release();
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

namespace {

// Accepts a pending call without setting its socket options: the loop's
// slot threads set them, so a refused call costs the listener no more than
// its accept and close.
int accept_call(tcp_server& server, tcp_connection& connection) {
  connection = tcp_connection{};
  if (!server.listener.events.is_open()) program_error("TCP_incoming_call: no listener");
  int socket = -1;
  bool is_ipv6 = false;
  int rc = accept_tcp_connection(server.listener, socket, is_ipv6);
  if (rc != 0) return rc;
  connection = make_tcp_connection(socket, is_ipv6);
  return 0;
}

}  // namespace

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
  context.user_data = options.user_data;
  tcp_server server;
  int rc = TCP_create_server(server, options.port, options.mode);
  if (rc != 0) {
    if (context.trace_value())
      write_trace("error: TCP_create_server (port=%d) returned %d\n", int32_t(options.port), rc);
    return rc;
  }
  if (options.after_create) options.after_create(server, options.user_data);
  for (;;) {
    if (context.stop->load() != 0) {
      TCP_close_server(server);
      TCP_wake_handlers(context);
      end_handler_threads(context);
      return 0;
    }
    tcp_connection connection;
    rc = accept_call(server, connection);
    if (rc != 0) {
      if (rc != no_pending_connection)
        write_trace("warning: TCP_incoming_call() returned %d\n", rc);
      TCP_wait_server_event(server, 1);
      continue;
    }
    accept_one(context, connection, options);
  }
}

}  // namespace tavrin
