// server/core/dispatch_io.h: what the channel threads and the handlers of
// the server core need from the world around them: the transport's calls,
// and the millisecond tick count.
//
// The process uses the transport and the system clock (transport_server_io);
// tests install a fake with set_server_io before they run a loop or a
// handler, so that jobs, results and time are under their control.
// set_server_io is called before the channel threads start; after that
// every thread may call server_io().
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/net_address.h"
#include "transport/transport.h"

namespace tavrin {

constexpr uint32_t session_count = 1024;

class server_io_interface {
 public:
  virtual ~server_io_interface() = default;
  // The transport's get_job.
  virtual get_job_result get_job(channel_number channel, connection_number& connection,
                                 std::vector<uint8_t>& job, uint32_t timeout_ms) = 0;
  virtual void put_job(channel_number channel, connection_number connection, const uint8_t* job,
                       uint32_t size) = 0;
  // immediate: no linger before the connection is released.
  virtual void disconnect_session(connection_number connection, bool immediate) = 0;
  virtual void request_output_room(channel_number channel, connection_number connection) = 0;
  virtual void close_connection_after_output(connection_number connection, uint32_t delay_ms) = 0;
  virtual void begin_job_batch(channel_number channel) = 0;
  virtual void end_job_batch(channel_number channel) = 0;
  // Whether the transport holds the connection as active.
  virtual bool is_connection_active(connection_number connection) = 0;
  // The number of connection slots used so far (slots 0..n-1).
  virtual uint32_t used_connection_count() = 0;
  virtual uint32_t tick_count() = 0;
  // The login's calls; the defaults do nothing (address: all zero, port 0).
  virtual void set_connection_keys(connection_number /*connection*/,
                                   const uint8_t /*keys*/[connection_keys_size]) {}
  virtual void set_connection_no_encryption(connection_number /*connection*/) {}
  // A handler accepted one of the connection's jobs (the transport's
  // mark_connection_established).
  virtual void mark_connection_established(connection_number /*connection*/) {}
  virtual void get_connection_address(connection_number /*connection*/, net_address& address,
                                      uint16_t& port) {
    address = {};
    port = 0;
  }
  // Opens a connection to another server: its number, or -1 (the default
  // opens nothing).
  virtual int32_t net_connect(const net_address& /*address*/, uint16_t /*port*/) { return -1; }
  // Free output room of a connection's channel, in bytes (default: plenty).
  virtual uint32_t get_output_space(channel_number /*channel*/, connection_number /*connection*/) {
    return 0xFFFFFFFFu;
  }
};

// The process's transport and clock.
class transport_server_io final : public server_io_interface {
 public:
  get_job_result get_job(channel_number channel, connection_number& connection,
                         std::vector<uint8_t>& job, uint32_t timeout_ms) override;
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override;
  void disconnect_session(connection_number connection, bool immediate) override;
  void request_output_room(channel_number channel, connection_number connection) override;
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override;
  void begin_job_batch(channel_number channel) override;
  void end_job_batch(channel_number channel) override;
  bool is_connection_active(connection_number connection) override;
  uint32_t used_connection_count() override;
  uint32_t tick_count() override;
  void set_connection_keys(connection_number connection,
                           const uint8_t keys[connection_keys_size]) override;
  void set_connection_no_encryption(connection_number connection) override;
  void mark_connection_established(connection_number connection) override;
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port) override;
  uint32_t get_output_space(channel_number channel, connection_number connection) override;
  int32_t net_connect(const net_address& address, uint16_t port) override;
};

server_io_interface& server_io();
// nullptr restores the transport.
void set_server_io(server_io_interface* io);

}  // namespace tavrin
