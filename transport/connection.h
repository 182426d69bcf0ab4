// transport/connection.h: the record of one connection and of its channels.
//
// A connection number (0..1023) names one connection_record in the
// connection table. The net thread alone writes the frame-level state
// (offsets of received data, acknowledgement state, window, timers); the
// fields that channel threads move (published, written, read, wait) and
// the ones they read from the net thread (received, una) are atomics, and
// each only moves forward.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/net_address.h"
#include "platform/udp_socket.h"
#include "transport/channel_table.h"
#include "transport/ring_store.h"

namespace tavrin {

// An out-of-order range of incoming stream data stored beyond `received`.
struct stream_range {
  uint32_t start;
  uint32_t length;
};

struct channel_record {
  // Outgoing stream. una <= next <= published <= written, in stream order.
  std::atomic<uint32_t> una{0};   // oldest offset not yet acknowledged
  uint32_t next = 0;               // next offset to send (net thread)
  std::atomic<uint32_t> published{0};  // end the net thread may send up to
  std::atomic<uint32_t> written{0};    // end written by put_job
  uint32_t rto_deadline = 0;
  uint32_t timed_offset = 0;
  uint64_t timing_mark = 0;  // system time the timed frame left; 0 = nothing timed

  // Incoming stream. read <= wait <= received.
  std::atomic<uint32_t> read{0};      // consumed by get_job
  std::atomic<uint32_t> received{0};  // next offset expected in order (net thread)
  std::atomic<uint32_t> wait{0};      // end of the record get_job assembles
  std::vector<stream_range> ranges;   // net thread; dropped at the end sequence

  bool ack_pending = false;
  uint32_t ack_deadline = 0;

  // Connection end sequence of get_job (its reader's state).
  uint32_t end_state = 0;
  uint32_t linger_deadline = 0;
  std::atomic<bool> room_requested{false};

  spill_file spill;  // client only: incoming data diverted past a full ring

  // The peer's proof (transport/peer_proof.h), net thread: the end of the
  // first unreliable frame, and the offset whose acknowledgement proves
  // (0: not sent yet).
  uint32_t proof_first_end = 0;
  uint32_t proof_end = 0;

  void clear();
};

struct connection_record {
  bool in_use = false;
  std::atomic<bool> release{false};  // every channel took its final result
  bool local = false;                // loopback or local network peer
  std::atomic<bool> no_linger{false};
  // An incoming connection of a stranger: accepted from its first frame and
  // not yet established (see proven and accepted below). Cleared once, by
  // whichever comes first: the connection being established (any thread)
  // or the net thread taking the slot back.
  // Connections this side opens are never half-open.
  std::atomic<bool> half_open{false};
  // A stranger's connection is established when both hold: its peer has
  // proven that it receives at its address (transport/peer_proof.h; set by
  // the net thread, true from the start on connections this side opens),
  // and the program accepted one of its jobs (accept_connection).
  std::atomic<bool> proven{false};
  std::atomic<bool> accepted{false};
  bool proof_failed = false;  // net thread: a guessed acknowledgement; never proven
  uint32_t opened_time = 0;  // tick of the first frame (set-up time)
  net_address address{};
  uint16_t port = 0;
  packet_info info{};  // local address the peer sent to (accepted connections)
  uint32_t id = 0;     // as this side stores it

  channel_record channels[channel_count];

  uint32_t in_flight = 0;
  uint32_t overhead = 0;
  uint32_t max_payload = 0;
  uint32_t min_window = 0;
  uint32_t window = 0;
  uint32_t slow_start_threshold = 0;
  uint32_t avoidance_count = 0;
  uint32_t srtt = 0;
  uint32_t rttvar = 0;
  uint32_t min_rtt = 0;
  uint32_t last_rtt = 0;

  uint32_t rate_timer = 0;
  uint32_t keepalive_time = 0;
  uint32_t deadline = 0;

  std::atomic<bool> no_encryption_ch7{false};

  std::atomic<bool> close_after_output{false};
  std::atomic<uint32_t> close_delay{0};
  std::atomic<bool> close_armed{false};
  uint32_t close_time = 0;

  uint8_t payload_key[16] = {};
  uint8_t mac_key[16] = {};

  // Back to the state of a free number (spill files must be closed first).
  void clear();
  // The id written into frames this side sends.
  uint32_t wire_id() const { return id; }
};

// Start values of a freshly cleared record (time t = now).
void setup_connection(connection_record& record, uint32_t now);

// A tick-count time is reached when it lies less than ten days in the past.
constexpr uint32_t time_reached_window = 864000000;
inline bool time_reached(uint32_t time, uint32_t now) { return now - time < time_reached_window; }

}  // namespace tavrin
