// transport/net_thread.h: the net thread, which moves every datagram.
//
// One pass, repeated forever by the thread:
//   1. receive up to 16 datagrams: open and check each frame header, find
//      or accept its connection, refuse what does not belong (each refusal
//      traced, nothing sent back), hand accepted frames to the stream layer;
//   2. send the queued hole-punching datagrams;
//   3. check the connection timers (deadline, close after output, window
//      decay, keep-alive) and run the stream layer's sending pass;
//   4. free the records of finished connections (their rings are given
//      back to the file system) and retry the initial frames parked for them;
//   5. sleep on the datagram port until the next deadline (at most an hour),
//      a datagram, or a wake; after a pass that gave a channel reader work,
//      first wait awake a few tens of microseconds for the reader's answer
//      (its put_job), looking at the port now and then, as the sleep would.
//      When the answer's wake ends that wait, the next pass skips step 1 and
//      sends the answer at once; what arrived since the wait's last look is
//      received after it (the sleep that follows finds it and returns).
//
// Strangers: a connection accepted from a peer's first frame is half-open
// until the layer above marks it established (a login, or a job a handler
// accepted). A half-open connection lives at most 15 s from its first frame,
// and when every slot is taken a new peer's initial frame takes the slot of
// the oldest half-open one: that connection is dropped without linger and
// the frame waits (parked) until the channel readers have finished it and
// the number is free. Connections this side opens and established ones are
// never taken. Refusal lines are rate-limited per address.
//
// The stream layer (acknowledgement, retransmission, rings) sits above this
// one behind frame_stream; it sends through send_frame. Without one, accepted
// frames only keep their connection alive.
//
// Threads: run_pass and everything it calls run on the net thread (tests may
// call run_pass themselves instead of starting the thread). wake and
// request_punch_hole may be called from any thread. The engine takes the
// connection-table lock only to create or free records.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/connection_table.h"
#include "transport/datagram_port.h"
#include "transport/frame_format.h"
#include "transport/frame_header.h"
#include "transport/refusal_trace.h"

namespace tavrin {

class frame_stream {
 public:
  virtual ~frame_stream() = default;
  // One accepted frame (channel 0..7) of an active connection.
  virtual void queue_incoming_frame(uint32_t connection, const frame_header& header,
                                    const uint8_t* payload, uint32_t length, uint32_t now) = 0;
  // The frames of a receiving step have all been handed over.
  virtual void end_of_frames() {}
  // The sending pass; returns the ms until its next deadline (0xFFFFFFFF: none).
  virtual uint32_t send_pending_frames(uint32_t now) = 0;
  // The connection's number is being freed: its stream data may go.
  virtual void release_connection(uint32_t /*connection*/) {}
  // Whether a channel reader was given something new (data or room to
  // send) since the last call.
  virtual bool take_readers_given_work() { return false; }
};

constexpr uint32_t datagrams_per_pass = 16;
constexpr uint32_t longest_net_wait_ms = 3600000;
constexpr uint32_t connection_deadline_ms = 180000;  // after the peer's last sign of life
// The silence limit in force: connection_deadline_ms, except in test builds,
// where a process test may shorten it before the transport starts (the
// client's [test] silence_limit_ms) so that a lost peer shows in seconds.
uint32_t connection_silence_limit();
#ifdef TAVRIN_TEST_HOOKS
void set_connection_silence_limit(uint32_t ms);
#endif
constexpr uint32_t keepalive_interval_ms = 25000;
// How long the net thread waits awake for a reader's answer: a reader that
// runs answers sooner, and waking a sleeping net thread costs more (the
// system's wake-up and the scheduler's delay). The port is looked at every
// answer_look_interval_us meanwhile.
constexpr uint32_t answer_wait_us = 40;
constexpr uint32_t answer_look_interval_us = 10;
// The awake wait in force: answer_wait_us, except in test builds, where a
// test may set it (0: the thread always sleeps at once).
uint32_t answer_wait_limit_us();
#ifdef TAVRIN_TEST_HOOKS
void set_answer_wait_limit_us(uint32_t us);
#endif
// A stranger's connection must be established within this time of its
// first frame; a half-open one is then dropped without linger.
constexpr uint32_t half_open_limit_ms = 15000;
// Initial frames that found every slot taken and wait for the slot of the
// half-open connection dropped for them; at most this many, this long.
constexpr size_t parked_frames_kept = 32;
constexpr uint32_t parked_frame_life_ms = 2000;

class net_engine {
 public:
  using trace_sink = std::function<void(const std::string& line)>;
  using clock = std::function<uint32_t()>;

  net_engine(connection_table& table, datagram_port& port, std::string spill_folder);
  ~net_engine();
  net_engine(const net_engine&) = delete;
  net_engine& operator=(const net_engine&) = delete;

  // Set before the thread starts.
  void set_stream(frame_stream* stream) { stream_ = stream; }
  void set_trace(trace_sink sink) { trace_ = std::move(sink); }
  void set_clock(clock now) { now_ = std::move(now); }

  // Returns the ms the pass would sleep.
  uint32_t run_pass();
  // Starts the thread; false when it cannot be created.
  bool start();
  // Ends the thread (tests; the program's net thread never stops).
  void stop();

  // Makes the thread run a pass soon: at once when it sleeps, after the
  // pass it is running otherwise (then without a system call). As the
  // port's wake, except that a port waiting for room to send is not woken.
  void wake();
  void request_punch_hole(const net_address& address, uint16_t port);

  // Seals and sends one frame to a connection; 0, socket_nothing_received
  // when the socket's buffers are full, or an error.
  int send_frame(uint32_t connection, const frame_header& header, const uint8_t* payload,
                 uint32_t length);
  // The same in batches: queue_frame seals a frame into the batch (false
  // when the frame is refused, as send_frame would refuse it); flush_frames
  // sends the batch in order with as few system calls as the port allows
  // and returns how many went, `result` holding the failure of the first
  // that did not (0 when all went). Frames are sent only by flush_frames.
  bool queue_frame(uint32_t connection, const frame_header& header, const uint8_t* payload,
                   uint32_t length);
  uint32_t flush_frames(int& result);
  uint32_t queued_frames() const { return batch_count_; }
  static constexpr uint32_t frame_batch_size = 32;

  // The steps of a pass, public for tests.
  void receive_frame(const uint8_t* bytes, size_t length, const net_address& sender,
                     uint16_t sender_port, const packet_info& info);
  uint32_t check_connection_timers(uint32_t now);

  uint32_t now() const { return now_(); }
  connection_table& table() { return table_; }
  size_t parked_frames() const { return parked_.size(); }
#ifdef TAVRIN_TEST_HOOKS
  // Passes that skipped the receiving step after an awake wait a wake ended.
  uint32_t receives_skipped() const { return receives_skipped_.load(); }
#endif

 private:
  // An initial frame waiting for a slot that is being freed for it.
  struct parked_frame {
    std::vector<uint8_t> bytes;
    net_address sender{};
    uint16_t port = 0;
    packet_info info{};
    uint32_t since = 0;
  };
  enum : int { frame_refused = -1, frame_needs_slot = -2 };

  void receive_datagrams();
  void send_punch_holes();
  void trace(const std::string& line) const;
  // A refusal's line, rate-limited per address (transport/refusal_trace.h).
  void refuse(const net_address& from, const std::string& line);
  // Takes one datagram; false when it is an initial frame that still finds
  // no slot and `waiting` says it is already parked.
  bool take_frame(const uint8_t* bytes, size_t length, const net_address& sender,
                  uint16_t sender_port, const packet_info& info, bool waiting);
  // Under the table lock: the connection the frame belongs to, frame_refused
  // (traced) or frame_needs_slot (every slot taken; not traced).
  int find_or_accept(const frame_header& header, const net_address& sender, uint16_t sender_port,
                     const packet_info& info);
  // Every slot is taken: drops the oldest half-open connection without
  // linger and parks the frame until its slot is free. False when no
  // connection may be dropped for it or no room is left to park.
  bool wait_for_slot(const uint8_t* bytes, size_t length, const net_address& sender,
                     uint16_t sender_port, const packet_info& info);
  bool is_parked(const net_address& sender, uint16_t sender_port, uint32_t id) const;
  void retry_parked_frames(uint32_t now);
  // Drops a half-open connection (without linger) unless it was established
  // meanwhile; true when dropped.
  bool end_half_open(uint32_t number, const char* reason);

  connection_table& table_;
  datagram_port& port_;
  // Frames queued for one batched send (net thread).
  uint8_t batch_bytes_[frame_batch_size][frame_receive_buffer];
  datagram_slot batch_[frame_batch_size];
  uint32_t batch_connections_[frame_batch_size];
  uint32_t batch_count_ = 0;
  // Received datagrams of one pass.
  uint8_t receive_bytes_[datagrams_per_pass][frame_receive_buffer];
  std::string spill_folder_;
  frame_stream* stream_ = nullptr;
  trace_sink trace_;
  clock now_;

  refusal_trace refusals_;
  std::deque<parked_frame> parked_;  // net thread

  std::mutex punch_mutex_;
  std::deque<std::pair<net_address, uint16_t>> punch_queue_;  // guarded by punch_mutex_

  // The thread's sleep (start's loop): it says it is about to sleep, then
  // looks for a wake asked meanwhile; wake asks, then looks whether the
  // thread sleeps. Both sequentially consistent, so one of the two sees the
  // other: a wake is never lost, and one that comes while the thread runs
  // costs no system call.
  void sleep_until_woken(uint32_t timeout_ms);
  // The awake wait for a reader's answer, at most limit_us: how it ended,
  // and how long it took (ms, rounded up).
  enum class awake_end { woken, arrived, expired };
  awake_end wait_awake_for_answer(uint32_t limit_us, uint32_t& spent_ms);
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> wake_asked_{false};
  // The pass after an awake wait that a wake ended receives nothing (the
  // wait looked at the port meanwhile; the sleep after the pass looks again).
  bool skip_receive_ = false;
#ifdef TAVRIN_TEST_HOOKS
  std::atomic<uint32_t> receives_skipped_{0};
#endif

  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavrin
