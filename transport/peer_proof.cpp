/*
 * Limits what an unproven connection may send, records where those frames end and compares
 * acknowledgements with the recorded ends. A length is asked for first, the sent frame is noted
 * next, and the verdict on a later acknowledgement updates the connection's flags. A recorded end
 * of 0 means that the frame has not been sent.
 */
#include "transport/peer_proof.h"

#include "transport/stream_offset.h"

namespace tavrin {

uint32_t unproven_frame_length(const channel_record& ch, bool reliable, uint32_t m,
                               uint32_t first_record, uint32_t random) {
  if (reliable) {
    // The cut lies in 1..m - 1: m = 10 and random = 25 give 1 + 25 % 9 = 8. The test for m < 2
    // keeps the modulus from being 0 at m = 1.
    if (ch.proof_end == 0) return m < 2 ? m : 1 + random % (m - 1);
    // A retransmission from the start repeats the cut exactly; nothing
    // beyond it leaves before the proof.
    if (!offset_lt(ch.next, ch.proof_end)) return 0;
    uint32_t left = ch.proof_end - ch.next;
    return left < m ? left : m;
  }
  if (ch.proof_end != 0) return 0;  // the proving frame is out
  return first_record <= m ? first_record : 0;
}

void note_unproven_frame(channel_record& ch, bool reliable, uint32_t seq, uint32_t length) {
  uint32_t end = seq + length;
  if (reliable) {
    if (ch.proof_end == 0) ch.proof_end = end;
  } else if (ch.proof_first_end == 0) {
    ch.proof_first_end = end;
  } else {
    ch.proof_end = end;
  }
}

proof_verdict judge_acknowledgement(const channel_record& ch, uint32_t ack) {
  if (ch.proof_end != 0 && ack == ch.proof_end) return proof_verdict::proven;
  if (ack == 0 || ack == ch.una.load(std::memory_order_relaxed)) return proof_verdict::nothing;
  if (ch.proof_first_end != 0 && ack == ch.proof_first_end) return proof_verdict::nothing;
  return proof_verdict::failed;
}

void apply_proof_verdict(connection_record& r, proof_verdict verdict) {
  if (verdict == proof_verdict::failed) r.proof_failed = true;
  if (verdict != proof_verdict::proven) return;
  // Here and in accept_connection the own flag is set before the other is read, so whichever comes
  // second clears half_open.
  r.proven.store(true);
  if (r.accepted.load()) r.half_open.store(false);
}

void accept_connection(connection_record& r) {
  r.accepted.store(true);
  if (r.proven.load()) r.half_open.store(false);
}

}  // namespace tavrin
