// transport/transport_io.h: the one face through which the program reaches
// the transport (transport/transport.h) and its clock.
//
// real_transport_io forwards to a transport it holds; the process's is
// process_transport_io(). Tests put a test double in its place wherever the
// layer above lets them (the server's server_io()), so that jobs, results
// and time are under their control.
//
// Threads: as the transport's calls (any thread once the transport runs).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/net_address.h"
#include "transport/transport.h"

namespace tavrin {

class transport_io {
 public:
  virtual ~transport_io() = default;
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
  // The millisecond tick count the transport runs on.
  virtual uint32_t tick_count() = 0;
  // The login's calls; the defaults do nothing (address: all zero, port 0).
  virtual void set_connection_keys(connection_number /*connection*/,
                                   const uint8_t /*keys*/[connection_keys_size]) {}
  virtual void set_connection_no_encryption(connection_number /*connection*/) {}
  // A handler accepted one of the connection's jobs (the transport's
  // mark_connection_established).
  virtual void mark_connection_established(connection_number /*connection*/) {}
  // Whether the connection's peer has proven that it receives at its
  // address (transport/peer_proof.h); the default: it has.
  virtual bool is_connection_proven(connection_number /*connection*/) { return true; }
  virtual void get_connection_address(connection_number /*connection*/, net_address& address,
                                      uint16_t& port) {
    address = {};
    port = 0;
  }
  // Opens a connection to a peer: its number, or -1 (the default opens
  // nothing).
  virtual int32_t net_connect(const net_address& /*address*/, uint16_t /*port*/) { return -1; }
  // Queues a hole punch towards a peer so that its connection can come in
  // (the default punches nothing).
  virtual void request_punch_hole(const net_address& /*address*/, uint16_t /*port*/) {}
  // Free output room of a connection's channel, in bytes (default: plenty).
  virtual uint32_t get_output_space(channel_number /*channel*/, connection_number /*connection*/) {
    return 0xFFFFFFFFu;
  }
};

// The face over a transport.
class real_transport_io final : public transport_io {
 public:
  explicit real_transport_io(transport& t) : t_(t) {}
  get_job_result get_job(channel_number channel, connection_number& connection,
                         std::vector<uint8_t>& job, uint32_t timeout_ms) override {
    return t_.get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    t_.put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    t_.disconnect_session(connection, immediate);
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    t_.request_output_room(channel, connection);
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    t_.close_connection_after_output(connection, delay_ms);
  }
  void begin_job_batch(channel_number channel) override { t_.begin_job_batch(channel); }
  void end_job_batch(channel_number channel) override { t_.end_job_batch(channel); }
  bool is_connection_active(connection_number connection) override {
    return t_.table().is_active(to_index(connection));
  }
  uint32_t used_connection_count() override { return t_.table().used_count(); }
  uint32_t tick_count() override { return t_.tick_count(); }
  void set_connection_keys(connection_number connection,
                           const uint8_t keys[connection_keys_size]) override {
    t_.set_connection_keys(connection, keys);
  }
  void set_connection_no_encryption(connection_number connection) override {
    t_.set_connection_no_encryption(connection);
  }
  void mark_connection_established(connection_number connection) override {
    t_.mark_connection_established(connection);
  }
  bool is_connection_proven(connection_number connection) override {
    return t_.is_connection_proven(connection);
  }
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port) override {
    t_.get_connection_address(connection, address, port);
  }
  int32_t net_connect(const net_address& address, uint16_t port) override {
    return t_.net_connect(address, port);
  }
  void request_punch_hole(const net_address& address, uint16_t port) override {
    t_.request_punch_hole(address, port);
  }
  uint32_t get_output_space(channel_number channel, connection_number connection) override {
    return t_.get_output_space(channel, connection);
  }

 private:
  transport& t_;
};

// The face over the process's transport (process_transport()).
transport_io& process_transport_io();

}  // namespace tavrin
