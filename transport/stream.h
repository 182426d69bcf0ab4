// transport/stream.h: the reliable (and the two unreliable) byte streams of
// every channel, as the net thread moves them in frames.
//
// Each channel of a connection is a pair of byte streams. put_job appends
// whole job records to the outgoing ring and publishes them; the stream
// engine cuts the published bytes into frames, retransmits what the peer
// does not acknowledge, and writes what arrives into the incoming ring for
// get_job. Offsets are u32 and compared serially (transport/stream_offset.h).
//
// Outgoing side of a channel:   una <= next <= published <= written
//   una        oldest byte not yet acknowledged (moves on acknowledgement)
//   next       next byte to send (moves back to una when a reliable channel
//              times out: go back and send everything again)
// Incoming side:                read <= wait <= received, ranges beyond
//   received   next byte expected in order; out-of-order data of a reliable
//              channel is stored at its own offset and listed in ranges
//
// Channels 0 and 1 are unreliable: a frame carries whole records only, data
// the peer does not acknowledge in time is abandoned, and the receiver fills
// the hole with a gap record that get_job skips.
//
// Congestion: one window per connection shared by its eight channels (slow
// start below the threshold, then one frame per four windows acknowledged;
// a time-out sets threshold and window to half the bytes in flight, at least
// two frames). Rate: one process-wide budget, a bucket that refills at
// 2^L bytes per ms and holds at most 524288 bytes; the level L starts at 11
// and rises (never falls, at most 18) while acknowledged throughput to
// non-local peers fills it.
//
// Strangers: while a connection a peer opened has not proven that its peer
// receives at its address, its frames are cut and held as
// transport/peer_proof.h describes, and acknowledgements are judged there
// first (a guessed one acknowledges nothing).
//
// Disk: a half-open connection (net_thread.h) keeps out-of-order data only
// within half_open_window of the in-order point; a failed write of the ring
// store or of a spill file (no space, I/O error) drops that connection with
// a trace line and everything else goes on.
//
// Threads: everything here runs on the net thread. put_job and get_job move
// published/written and read/wait under their channel locks; the engine
// reads those without locks (each only moves forward) and wakes a channel's
// reader through its semaphore.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "transport/net_thread.h"
#include "transport/recent_copy.h"
#include "transport/ring_store.h"

namespace tavrin {

constexpr uint32_t initial_throughput_level = 11;
constexpr uint32_t highest_throughput_level = 18;
constexpr uint32_t full_frame_ack_delay_ms = 125;
constexpr uint32_t short_frame_ack_delay_ms = 250;
constexpr uint32_t retransmit_base_ms = 270;
constexpr uint32_t idle_rto_ms = 86400000;
constexpr uint32_t spill_limit = 1073741824;  // a spilling stream runs at most 1 GiB ahead
// Out-of-order data of a half-open connection is kept only this far ahead of
// the in-order point (far above the largest login job): a stranger cannot
// make the file system allocate a whole ring with a byte every few KiB.
constexpr uint32_t half_open_window = 65536;

class stream_engine final : public frame_stream {
 public:
  // ring_file: the ring store; spill_folder: where a client's spill files go;
  // only a client spills (a server drops frames that find the ring full).
  stream_engine(net_engine& net, file_handle ring_file, std::string spill_folder, bool is_client);

  void queue_incoming_frame(uint32_t connection, const frame_header& header,
                            const uint8_t* payload, uint32_t length, uint32_t now) override;
  uint32_t send_pending_frames(uint32_t now) override;
  // Writes the in-order data gathered from the frames just received.
  void end_of_frames() override { flush_incoming_run(); }
  // Gives the rings of a freed connection number back to the file system.
  void release_connection(uint32_t connection) override;
  bool take_readers_given_work() override {
    bool given = readers_given_work_;
    readers_given_work_ = false;
    return given;
  }
  // Called first when a number is being freed, on the net thread with the
  // connection-table lock held: the layer above waits there for its calls
  // that still write into the connection (the number's copies, offsets and
  // rings go right after). Set before the net thread starts.
  void set_before_release(std::function<void(uint32_t)> wait) { before_release_ = std::move(wait); }

  // Time in 100 ns units for round-trip samples (a steady clock by default).
  void set_system_clock(std::function<uint64_t()> clock) { system_clock_ = std::move(clock); }
  // The random numbers that cut a stranger's first frames
  // (transport/peer_proof.h); the system's random source by default.
  void set_cut_random(std::function<uint32_t()> random) { cut_random_ = std::move(random); }
  uint32_t throughput_level() const { return level_; }
  // Sets L (11..18); for benchmarks and tests of peers on one machine, whose
  // traffic never raises it.
  void set_throughput_level(uint32_t level);
  // Held while a channel starts or ends spilling; get_job holds it while it
  // reads incoming data, so it never reads a spill file being switched.
  critical_section& spill_lock() { return spill_lock_; }
  // get_job's read of incoming stream bytes from the copy of the last run
  // of the channel (below); false when the copy does not hold them all.
  bool read_recent_incoming(uint32_t connection, uint32_t channel, uint8_t* out, uint32_t length,
                            uint32_t offset) {
    return recent_incoming_[channel].read(connection, out, length, offset);
  }
  // get_job's read of incoming stream bytes of a channel that is not
  // spilling: from the copy, or from the ring through it. 0 or -1.
  int read_incoming_through(uint32_t connection, uint32_t channel, uint8_t* out, uint32_t length,
                            uint32_t offset) {
    return recent_incoming_[channel].read_ring_through(
        connection, out, length, offset, ring_file_,
        ring_store::incoming_position(connection, channel), channel_table[channel].ring_size);
  }
  // put_job's record, just written to the outgoing ring at `start`: the net
  // thread reads it from here when it sends it. The previous copy of the
  // channel is settled (a failure names its connection).
  settle_failure keep_recent_outgoing(uint32_t connection, uint32_t channel, const uint8_t* record,
                                      uint32_t length, uint32_t start) {
    return recent_outgoing_[channel].keep(connection, record, length, start);
  }
  // The same for a record put_job has not written to the ring: it goes
  // there only if it is not acknowledged when the copy is replaced.
  settle_failure keep_unwritten_outgoing(uint32_t connection, uint32_t channel,
                                         const uint8_t* record, uint32_t length, uint32_t start,
                                         const std::atomic<uint32_t>& una) {
    ring_place place{ring_file_, ring_store::outgoing_position(connection, channel),
                     channel_table[channel].ring_size, &una};
    return recent_outgoing_[channel].keep_unwritten(connection, record, length, start, place);
  }
#ifdef TAVRIN_TEST_HOOKS
  recent_copy& recent_incoming(uint32_t channel) { return recent_incoming_[channel]; }
  recent_copy& recent_outgoing(uint32_t channel) { return recent_outgoing_[channel]; }
#endif

 private:
  // Stores incoming stream data (ring or spill file); false when the write
  // failed, in which case the connection has been dropped (traced).
  bool write_incoming(connection_record& r, uint32_t connection, uint32_t channel,
                      const uint8_t* payload, uint32_t length, uint32_t offset);
  bool write_gap(uint32_t connection, uint32_t channel, uint32_t offset, uint32_t gap);
  void drop_after_failed_write(uint32_t connection, uint32_t channel, const char* file, int error);
  // Drops the connection whose bytes a settle of a channel's incoming copy
  // could not write (traced as a failed write of the store).
  void after_settle(uint32_t channel, settle_failure failure);
  // The room rule of an incoming frame that would end at `end`: true when it
  // may be stored (a client may start spilling); false when it is lost (or
  // the connection was dropped).
  bool make_room(connection_record& r, uint32_t connection, uint32_t channel, uint32_t end);
  void take_acknowledgement(connection_record& r, uint32_t connection, uint32_t channel,
                            uint32_t ack, uint32_t now);
  void arm_close_when_acknowledged(connection_record& r, uint32_t now);
  void retransmit(connection_record& r, uint32_t connection, uint32_t now);
  uint32_t refill_budget(uint32_t now);
  bool send_acknowledgements(uint32_t now, uint32_t& budget, uint32_t& used);
  bool send_data(uint32_t now, uint32_t& budget, uint32_t& used);
  // Sends one frame of channel c (queued in the net engine's batch, its
  // state taken as sent); 1 sent, 0 nothing to send, -1 the budget or the
  // socket gave out.
  int send_data_frame(connection_record& r, uint32_t connection, uint32_t channel, uint32_t now,
                      uint32_t& budget, uint32_t& used);
  // Sends the queued frames; when the socket takes only some, the state of
  // the others is put back as if they had never been built (the failure
  // traced as a single send's would be) and false is returned.
  bool flush_data_frames(uint32_t& budget, uint32_t& used);
  // In-order payloads that follow each other on one channel are gathered
  // and written to the store in one go (or, a small run, kept unwritten in
  // the channel's copy); the reader sees them (received moves, its
  // semaphore is released) only once they are written or kept. Written
  // before any other frame is taken, before a spill starts, before sending
  // and at the end of every receiving step.
  struct incoming_run {
    uint32_t connection = 0xFFFFFFFFu, channel = 0;
    uint32_t start = 0, length = 0;  // stream offsets of the gathered bytes
    uint32_t visible = 0;            // received, once they are written
    std::vector<uint8_t> bytes;
  };
  static constexpr uint32_t incoming_run_size = 32768;
  bool continues_incoming_run(uint32_t connection, uint32_t channel, uint32_t seq,
                              uint32_t length) const;
  void flush_incoming_run();
  incoming_run run_;
  // Wakes the channel's reader, noting that it was given something new.
  void give_reader_work(uint32_t channel);
  bool readers_given_work_ = false;  // since take_readers_given_work

  // Per channel, the last in-order bytes written to its incoming rings and
  // the last record put_job wrote to its outgoing rings
  // (transport/recent_copy.h).
  recent_copy recent_incoming_[channel_count];
  recent_copy recent_outgoing_[channel_count];

  // Reads outgoing stream bytes of a channel, through a read-ahead of the
  // published data so that a run of frames costs one read of the store.
  void read_outgoing(uint32_t connection, uint32_t channel, uint32_t offset, uint32_t published,
                     uint8_t* out, uint32_t length);

  // What a queued data frame changed, to be put back if it is not sent.
  struct queued_frame {
    uint32_t connection, channel, length;
    uint32_t next, in_flight, timed_offset, rto_deadline, rate_timer;
    uint64_t timing_mark;
    bool ack_pending;
  };
  queued_frame queued_[net_engine::frame_batch_size];
  uint32_t queued_count_ = 0;

  // Read-ahead of one channel's outgoing ring: the bytes at stream offsets
  // start .. start + length. Bytes the peer has not acknowledged never
  // change in the ring, and only those are ever sent, so a copy stays
  // good while its connection lives (release_connection forgets it).
  struct read_ahead {
    uint32_t connection = 0xFFFFFFFFu, channel = 0, start = 0, length = 0;
    uint64_t last_use = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr uint32_t read_ahead_slots = 32;
  static constexpr uint32_t read_ahead_size = 65536;
  read_ahead read_ahead_[read_ahead_slots];
  uint64_t read_ahead_clock_ = 0;

  net_engine& net_;
  connection_table& table_;
  file_handle ring_file_;
  std::string spill_folder_;
  bool is_client_;
  std::function<uint64_t()> system_clock_;
  std::function<uint32_t()> cut_random_;
  std::function<void(uint32_t)> before_release_;

  uint32_t level_ = initial_throughput_level;
  uint32_t paid_until_ = 0;  // T: sending is paid up to this time (1/1024 ms)
  bool meter_running_ = false;
  uint32_t meter_start_ = 0;
  uint32_t meter_bytes_ = 0;
  critical_section spill_lock_;
  bool release_failure_traced_ = false;
};

}  // namespace tavrin
