#include "server/core/dispatch_io.h"

#include "platform/clock.h"
#include "transport/transport.h"

namespace tavrin {

get_job_result transport_server_io::get_job(channel_number channel, connection_number& connection,
                                            std::vector<uint8_t>& job, uint32_t timeout_ms) {
  return tavrin::get_job(channel, connection, job, timeout_ms);
}

void transport_server_io::put_job(channel_number channel, connection_number connection,
                                  const uint8_t* job, uint32_t size) {
  tavrin::put_job(channel, connection, job, size);
}

void transport_server_io::disconnect_session(connection_number connection, bool immediate) {
  tavrin::disconnect_session(connection, immediate);
}

void transport_server_io::request_output_room(channel_number channel,
                                              connection_number connection) {
  tavrin::request_output_room(channel, connection);
}

void transport_server_io::close_connection_after_output(connection_number connection,
                                                        uint32_t delay_ms) {
  tavrin::close_connection_after_output(connection, delay_ms);
}

void transport_server_io::begin_job_batch(channel_number channel) {
  tavrin::begin_job_batch(channel);
}

void transport_server_io::end_job_batch(channel_number channel) { tavrin::end_job_batch(channel); }

uint32_t transport_server_io::get_output_space(channel_number channel,
                                              connection_number connection) {
  return tavrin::get_output_space(channel, connection);
}

int32_t transport_server_io::net_connect(const net_address& address, uint16_t port) {
  return tavrin::net_connect(address, port);
}

bool transport_server_io::is_connection_active(connection_number connection) {
  return process_transport().table().is_active(to_index(connection));
}

uint32_t transport_server_io::used_connection_count() {
  return process_transport().table().used_count();
}

uint32_t transport_server_io::tick_count() { return tick_count_ms(); }

void transport_server_io::set_connection_keys(connection_number connection,
                                              const uint8_t keys[connection_keys_size]) {
  tavrin::set_connection_keys(connection, keys);
}

void transport_server_io::set_connection_no_encryption(connection_number connection) {
  tavrin::set_connection_no_encryption(connection);
}

void transport_server_io::mark_connection_established(connection_number connection) {
  tavrin::mark_connection_established(connection);
}

void transport_server_io::get_connection_address(connection_number connection,
                                                 net_address& address, uint16_t& port) {
  tavrin::get_connection_address(connection, address, port);
}

static transport_server_io the_transport_io;
static server_io_interface* current_io = &the_transport_io;

server_io_interface& server_io() { return *current_io; }

void set_server_io(server_io_interface* io) { current_io = io ? io : &the_transport_io; }

}  // namespace tavrin
