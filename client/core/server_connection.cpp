/*
 * Publishes the server's session number and address to other threads and sends jobs to that
 * session through a replaceable transport.
 */
#include "client/core/server_connection.h"

#include <mutex>

namespace tavrin {

std::atomic<int32_t> server_session{-1};

namespace {

std::mutex connection_mutex;
server_place the_server_place;  // guarded by connection_mutex
std::atomic<transport_io*> chosen_io{nullptr};

}  // namespace

std::optional<connection_number> server_connection() {
  // One load serves both the test and the result, so a change in between cannot let -1 through as
  // a connection number.
  int32_t session = server_session.load();
  if (session < 0) return std::nullopt;
  return connection_number{uint32_t(session)};
}

bool is_server_session(uint32_t session) {
  int32_t current = server_session.load();
  // Without the sign test, -1 would convert to 4294967295 and match a session of that value.
  return current >= 0 && uint32_t(current) == session;
}

server_place get_server_address() {
  std::lock_guard<std::mutex> hold(connection_mutex);
  return the_server_place;
}

void set_server_connection(int32_t session, const server_place& place) {
  {
    std::lock_guard<std::mutex> hold(connection_mutex);
    the_server_place = place;
  }
  // Stored after the address, so a thread that sees the new session finds its address already in
  // place.
  server_session.store(session);
}

transport_io& client_io() {
  transport_io* io = chosen_io.load();
  return io ? *io : process_transport_io();
}

void set_client_io(transport_io* io) { chosen_io.store(io); }

void put_server_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  std::optional<connection_number> connection = server_connection();
  if (!connection) return;
  client_io().put_job(channel_number{channel}, *connection, job, size);
}

}  // namespace tavrin
