// transport/peer_proof.h: how a stranger proves that it receives at the
// address its frames come from.
//
// Source addresses of datagrams can be forged, so a connection that a peer
// opened counts as proven only once the peer has acknowledged data of this
// side at a stream offset it could not know without receiving the data:
//
//   reliable channel    the first data frame is cut at a random length; no
//                       further data leaves on the channel (retransmissions
//                       repeat the same cut) until the connection is proven.
//                       An acknowledgement of exactly the cut proves.
//   unreliable channel  frames carry one whole record each; the first frame
//                       (offset 0) is never acknowledged by a peer, the
//                       second one is at once. An acknowledgement of exactly
//                       the second frame's end proves (the server's probe
//                       sends two records of random sizes for this).
//
// Every other acknowledgement of data (more than was sent, or an offset
// inside a frame) is a guess: the connection is then never proven. An
// acknowledgement of nothing new (0, or the first unreliable frame's end,
// which a peer's own data frames may carry) changes nothing.
//
// State of one connection (net thread; `proven` read by any thread):
//
//   unproven --exact acknowledgement--> proven
//       \------wrong acknowledgement--> failed (until the number is freed)
//
// Connections this side opens start proven. Everything here runs on the net
// thread, inside the stream engine's sending and acknowledgement steps.
#pragma once
#include <cstdint>
#include <functional>

#include "transport/connection.h"

namespace tavrin {

// Whether the frames of the connection still serve its proof.
inline bool awaits_proof(const connection_record& r) {
  return !r.proven.load(std::memory_order_acquire) && !r.proof_failed;
}

// The payload length of the next data frame of a channel of a connection
// that awaits its proof: `m` bytes are ready (for an unreliable channel,
// `first_record` is the length of the record at the front). Returns 0 when
// nothing may leave before the proof. `random` gives the cut (any value;
// it is reduced here).
uint32_t unproven_frame_length(const channel_record& ch, bool reliable, uint32_t m,
                               uint32_t first_record, uint32_t random);

// Records a data frame of `length` bytes sent at `seq` on a channel of a
// connection that awaits its proof.
void note_unproven_frame(channel_record& ch, bool reliable, uint32_t seq, uint32_t length);

enum class proof_verdict { nothing, proven, failed };

// What an acknowledgement `ack` received on a channel of a connection that
// awaits its proof says.
proof_verdict judge_acknowledgement(const channel_record& ch, uint32_t ack);

// Applies a verdict: a proven connection that a handler has accepted is
// established (no longer half-open).
void apply_proof_verdict(connection_record& r, proof_verdict verdict);

// The program has accepted a job of the connection: established once the
// proof holds (at once when it already does).
void accept_connection(connection_record& r);

}  // namespace tavrin
