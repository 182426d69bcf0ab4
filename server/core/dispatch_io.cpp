#include "server/core/dispatch_io.h"

#include "platform/clock.h"
#include "transport/transport.h"

namespace tavrin {

int32_t transport_server_io::get_job(uint8_t channel, uint32_t& session,
                                     std::vector<uint8_t>& job, uint32_t timeout_ms) {
  connection_number connection{};
  int32_t result = tavrin::get_job(channel_number{channel}, connection, job, timeout_ms);
  session = to_index(connection);
  return result;
}

void transport_server_io::put_job(uint8_t channel, uint32_t session, const uint8_t* job,
                                  uint32_t size) {
  tavrin::put_job(channel_number{channel}, connection_number{session}, job, size);
}

void transport_server_io::disconnect_session(uint32_t session, bool immediate) {
  tavrin::disconnect_session(connection_number{session}, immediate);
}

void transport_server_io::request_output_room(uint8_t channel, uint32_t session) {
  tavrin::request_output_room(channel_number{channel}, connection_number{session});
}

void transport_server_io::close_connection_after_output(uint32_t session, uint32_t delay_ms) {
  tavrin::close_connection_after_output(connection_number{session}, delay_ms);
}

void transport_server_io::begin_job_batch(uint8_t channel) {
  tavrin::begin_job_batch(channel_number{channel});
}

void transport_server_io::end_job_batch(uint8_t channel) {
  tavrin::end_job_batch(channel_number{channel});
}

bool transport_server_io::is_connection_active(uint32_t session) {
  return process_transport().table().is_active(session);
}

uint32_t transport_server_io::used_connection_count() {
  return process_transport().table().used_count();
}

uint32_t transport_server_io::tick_count() { return tick_count_ms(); }

void transport_server_io::set_connection_keys(uint32_t session, const uint8_t keys[32]) {
  tavrin::set_connection_keys(connection_number{session}, keys);
}

void transport_server_io::set_connection_no_encryption(uint32_t session) {
  tavrin::set_connection_no_encryption(connection_number{session});
}

void transport_server_io::get_connection_address(uint32_t session, net_address& address,
                                                 uint16_t& port) {
  tavrin::get_connection_address(connection_number{session}, address, port);
}

static transport_server_io the_transport_io;
static server_io_interface* current_io = &the_transport_io;

server_io_interface& server_io() { return *current_io; }

void set_server_io(server_io_interface* io) { current_io = io ? io : &the_transport_io; }

}  // namespace tavrin
