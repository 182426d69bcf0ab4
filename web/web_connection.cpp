/*
 * Reads a connection's first two bytes, picks its protocol from the second and runs that protocol
 * to its end on the same thread. The bytes are already off the socket, so they are passed along
 * with the handler.
 */
#include "web/web_connection.h"

#include <atomic>

#include "foundation/trace.h"
#include "tcpip/tcp_deadline.h"
#include "web/cabin_connection.h"
#include "web/http_loop.h"

namespace tavrin {

namespace {

#ifdef TAVRIN_TEST_HOOKS
std::atomic<uint32_t> cabins_seen{0};
#endif

// A non-null user_data is cast unchecked, so a listener using this procedure must pass an
// http_server_config.
http_server_config& config_of(tcp_handler& handler) {
  return handler.user_data ? *static_cast<http_server_config*>(handler.user_data)
                           : web_server_config();
}

}  // namespace

http_server_config& web_server_config() {
  static http_server_config config;
  return config;
}


#ifdef TAVRIN_TEST_HOOKS
uint32_t cabin_connections_seen() { return cabins_seen.load(); }
#endif

void web_connection_proc(tcp_handler& handler) {
  uint8_t first[2] = {0, 0};
  uint32_t received = 0;
  uint32_t deadline = tcp_deadline_after(tcp_now_ms(), sniff_seconds);
  while (received < 2) {
    if (stop_raised(handler)) return;
    if (TCP_receive(handler, 2, first, received) < 0) return;
    if (received >= 2) break;
    // Checked after the receive, so bytes that have already arrived still count at the deadline.
    if (tcp_deadline_passed(tcp_now_ms(), deadline)) return;
    TCP_wait_event(handler, 1);
  }
  str_desc bytes(reinterpret_cast<const char*>(first), 2);
  // An HTTP request starting "GE" has 0x45 here and goes on to the HTTP branch.
  if (first[1] <= 0x0A) {
#ifdef TAVRIN_TEST_HOOKS
    cabins_seen.fetch_add(1);
#endif
    run_cabin(handler, bytes);
    return;
  }
  http_server_config& config = config_of(handler);
  config.trace.store(handler.trace, std::memory_order_relaxed);
  http_handle_connection(handler, config, bytes);
}

}  // namespace tavrin
