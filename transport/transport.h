// transport/transport.h: the programming interface of the network transport.
//
// Every message is a job: a byte string whose first u32 is its job type; the
// type's millions digit names the channel it travels on. A process runs one
// transport on one UDP port with up to 1024 connections; each connection
// carries eight channels, and each channel is a pair of byte streams into
// which whole jobs are written back to back (transport/job_framing.h) and
// moved by the net thread (transport/stream.h, transport/net_thread.h).
//
//   put_job       any thread: frames the job (compression, cipher, MAC) on
//                 the caller's thread and queues it on the channel's ring;
//                 the compression runs before the channel's output lock, so
//                 senders compress in parallel, and the records still enter
//                 the stream in the order the put_job calls began
//   get_job       the channel's reader: the next event of the channel on any
//                 connection (a job, room to send, connection lost, finished)
//
// A connection is never announced: its first job is the first result about
// it. Its end is reported on every channel: result 2 once, then, after all
// eight readers have taken 2 and a linger (30 s, none after a requested
// disconnect), result 3 once; the number is reused only after all eight have
// taken 3. So every channel needs a reader.
//
// End sequence of one channel of a connection (get_job, under the end lock):
//
//   0 --return 2--> 1 --(count)--> 2 ............ another channel lingers
//                               \-> 3 (the last of the eight: sets the linger)
//   3 --linger over: all to 4--> 5, return 3
//   4 --return 3--> 5 --> 6; all eight at 6: record released to the net thread
//
// Strangers. A connection that a peer opened is half-open until it is
// established: its peer has proven that it receives at its address (it
// acknowledged data at an offset it could not guess, transport/peer_proof.h)
// and the program has accepted one of its jobs (mark_connection_established).
// A half-open connection is dropped without linger 15 s
// after its first frame, its out-of-order data is kept only 64 KiB ahead,
// and when all 1024 numbers are taken a new peer takes the number of the
// oldest half-open one. Connections this process opens (net_connect) and
// established ones keep every time-out of the protocol and are never taken.
// The rings of a connection are given back to the file system when its
// number is freed; a ring store or spill file that cannot be written drops
// only the connection concerned (traced).
//
// Channel and connection numbers have types of their own, so that swapped
// arguments do not compile: put_job(channel_number{6}, connection, job).
//
// Threads: every call may be made from any thread once init has returned 0.
// put_job, begin_job_batch and end_job_batch of one channel exclude each
// other through the channel's output lock; get_job of one channel holds its
// receive lock while scanning. Different channels run in parallel.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "transport/connection_table.h"
#include "transport/datagram_port.h"
#include "transport/job_framing.h"
#include "transport/net_thread.h"
#include "transport/ring_store.h"
#include "transport/stream.h"

namespace tavrin {

enum class channel_number : uint8_t {};
enum class connection_number : uint32_t {};
constexpr uint32_t to_index(channel_number c) { return uint32_t(c); }
constexpr uint32_t to_index(connection_number c) { return uint32_t(c); }

// Results of get_job.
enum get_job_result : int32_t {
  job_received = 0,
  job_room_to_send = 1,
  job_connection_lost = 2,
  job_connection_finished = 3,
  job_time_out = 4,
};

// Results of init.
enum : int32_t {
  transport_sockets_failed = -1,
  transport_no_ring_store = -2,
  transport_no_thread = -3,
};

constexpr uint32_t default_linger_ms = 30000;
constexpr uint32_t connection_keys_size = 32;

struct transport_options {
  std::string folder = ".";        // ring store and spill files
  uint32_t linger_ms = default_linger_ms;
  datagram_port* port = nullptr;   // null: the UDP sockets of the given port
  bool start_thread = true;        // false: the caller runs run_net_pass
  std::function<uint32_t()> clock;         // tick count (ms); default the system's
  std::function<uint64_t()> system_clock;  // 100 ns units, round-trip samples
};

class transport {
 public:
  transport();
  ~transport();
  transport(const transport&) = delete;
  transport& operator=(const transport&) = delete;

  // Starts the transport: 0, transport_sockets_failed, transport_no_ring_store
  // or transport_no_thread.
  int32_t init(uint16_t port, bool is_client, const transport_options& options = {});
  // Binds the UDP sockets ahead of init, which then uses them: 0, or the
  // socket layer's error (socket_port_in_use when the port is taken).
  int32_t bind_port(uint16_t port);

  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size);
  void put_job(channel_number channel, connection_number connection,
               std::span<const uint8_t> job) {
    put_job(channel, connection, job.data(), uint32_t(job.size()));
  }
  // timeout_ms: wait_forever waits forever. The connection is all bits set
  // on a time-out.
  get_job_result get_job(channel_number channel, connection_number& connection,
                         std::vector<uint8_t>& job, uint32_t timeout_ms);

  // A connection to a peer: its number, or -1 when all numbers are in use.
  int32_t net_connect(const net_address& address, uint16_t port);
  void disconnect_session(connection_number connection, bool requested);
  void drop_connection(connection_number connection);
  // A handler has accepted one of the connection's jobs (result 0 or more):
  // once its peer has proven that it receives at its address (at once when
  // it already has), it is no longer a stranger's half-open connection (see
  // above). Called by the channel thread that ran the handler, before it
  // asks get_job again (so the number still names that connection).
  // Marking twice, or marking an outgoing connection, changes nothing.
  void mark_connection_established(connection_number connection);
  // Whether the connection's peer has proven that it receives at its
  // address (transport/peer_proof.h); connections this side opens have.
  bool is_connection_proven(connection_number connection);
  void begin_job_batch(channel_number channel);
  void end_job_batch(channel_number channel);
  void request_output_room(channel_number channel, connection_number connection);
  uint32_t get_output_space(channel_number channel, connection_number connection);
  void set_connection_keys(connection_number connection, const uint8_t keys[connection_keys_size]);
  void set_connection_no_encryption(connection_number connection);
  void close_connection_after_output(connection_number connection, uint32_t delay_ms);
  void get_connection_address(connection_number connection, net_address& address,
                              uint16_t& port);
  void request_punch_hole(const net_address& address, uint16_t port);

  // The tick count (ms) of the transport's clock (the system's before init).
  uint32_t tick_count() const;
  // The bound UDP port (0 with an injected port).
  uint16_t local_port() const;
  // One pass of the net thread, for callers that did not start it.
  uint32_t run_net_pass() { return net_->run_pass(); }
  stream_engine& streams() { return *streams_; }
  connection_table& table() { return table_; }
  file_handle ring_file() const { return ring_.file(); }
  void set_linger_ms(uint32_t linger_ms) { linger_ms_ = linger_ms; }
#ifdef TAVRIN_TEST_HOOKS
  // Called by put_job with the channel's output lock held, once it has
  // found the connection active and before it writes anything of it: a
  // test may hold the call there while the number is freed.
  void set_append_pause(std::function<void(uint32_t channel, uint32_t connection)> pause) {
    append_pause_ = std::move(pause);
  }
  // How many times a freeing of a number has waited for put_job callers.
  uint32_t output_writer_waits() const { return output_writer_waits_.load(); }
  // How many passes of the net thread sent an answer without receiving
  // first (net_thread.h).
  uint32_t net_receives_skipped() const { return net_->receives_skipped(); }
#endif

 private:
  struct channel_state {
    // put_job's order: a ticket taken on entry; a call takes the output lock
    // only when every earlier ticket of the channel has been served.
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    uint64_t tickets_issued = 0;            // guarded by turn_mutex
    uint64_t tickets_served = 0;            // guarded by turn_mutex
    critical_section output_lock;
    uint32_t hold_count = 0;                // guarded by output_lock
    job_framer out_framer;                  // guarded by output_lock
    critical_section receive_lock;
    uint32_t start_position = 0;            // guarded by receive_lock
    job_framer in_framer;                   // guarded by receive_lock
    std::vector<uint8_t> in_record;         // guarded by receive_lock
  };

  class output_turn;
  void append_record(channel_state& s, uint32_t channel, uint32_t connection, uint8_t* record,
                     uint32_t payload_length);
  // Net thread, as a number is freed: returns once no put_job or
  // end_job_batch that found the (long inactive) connection active is still
  // writing its record, offsets or channel copy; every later one finds it
  // inactive, as both look under the channel's output lock.
  void wait_for_output_writers();
  // get_job's look at one active connection: a result, or -1 for nothing.
  int32_t scan_connection(uint32_t channel, uint32_t number, std::vector<uint8_t>& job);
  // get_job's end sequence for an inactive connection: a result or -1;
  // lowers linger_wait while a linger runs.
  int32_t advance_end(uint32_t channel, uint32_t number, uint32_t& linger_wait);
  int32_t read_incoming(connection_record& r, uint32_t connection, uint32_t channel,
                        uint8_t* bytes, uint32_t length, uint32_t offset);
  void copy_keys(connection_record& r, uint8_t payload_key[16], uint8_t mac_key[16]);
  bool channel_encrypted(const connection_record& r, uint32_t channel) const;
  uint32_t now() const { return net_->now(); }

  bool is_client_ = false;
  std::atomic<uint32_t> linger_ms_{default_linger_ms};
  connection_table table_;
  ring_store ring_;
  std::unique_ptr<udp_datagram_port> udp_;
  datagram_port* port_ = nullptr;
  std::unique_ptr<net_engine> net_;
  std::unique_ptr<stream_engine> streams_;
  channel_state channels_[channel_count];
  critical_section end_lock_;   // guards end_state and linger_deadline of every channel
  critical_section keys_lock_;  // guards the keys of every connection record
#ifdef TAVRIN_TEST_HOOKS
  std::function<void(uint32_t, uint32_t)> append_pause_;
  std::atomic<uint32_t> output_writer_waits_{0};
#endif
};

// The process's transport (started by its init; reached through
// transport/transport_io.h).
transport& process_transport();

}  // namespace tavrin
