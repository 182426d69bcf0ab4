#include "audio/voice_jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

voice_frame_decode_call voice_frame_decode = decode_opus_frame;

namespace {

uint32_t next_slot(uint32_t slot) { return slot + 1 == voice_ring_slots ? 0 : slot + 1; }

uint32_t slot_of(const voice_jitter_buffer& ring, uint32_t seq) {
  return (ring.tail_slot + (seq - ring.tail_seq)) % voice_ring_slots;
}

void empty_slot(voice_jitter_slot& slot) {
  slot.state = voice_slot_empty;
  slot.length = 0;
}

// Concealment of a frame that never arrived (or that the decoder refused):
// the decoder's state follows the stream; silence when even that fails.
void conceal_into(voice_jitter_buffer& ring, voice_jitter_slot& slot) {
  int32_t got = voice_frame_decode(ring.decoder, 0, nullptr, voice_frame_bytes, slot.pcm.data());
  if (got != int32_t(voice_frame_bytes)) slot.pcm.fill(0);
}

// A number more than 20 past the head: nothing held can be kept, so the
// ring starts again at `seq` after one concealment step, instead of walking
// up to it frame by frame.
void restart_at(voice_jitter_buffer& ring, uint32_t seq) {
  voice_jitter_slot scratch;
  conceal_into(ring, scratch);
  for (voice_jitter_slot& slot : ring.slots) empty_slot(slot);
  ring.head_seq = ring.decoded_seq = ring.tail_seq = seq;
  ring.head_slot = ring.decoded_slot = ring.tail_slot = 0;
}

}  // namespace

void voice_jitter_init(voice_jitter_buffer& ring) {
  ring = voice_jitter_buffer{};
  create_opus_decoder(ring.decoder, int32_t(voice_sample_rate), 1);
  ring.initialised = 1;
}

const int16_t* voice_jitter_held_frame(const voice_jitter_buffer& ring, uint32_t seq) {
  return ring.slots[slot_of(ring, seq)].pcm.data();
}

void voice_jitter_drop_oldest(voice_jitter_buffer& ring) {
  if (ring.head_seq - ring.tail_seq < voice_ring_slots) return;
  if (ring.decoded_seq == ring.tail_seq) voice_jitter_decode_next(ring);
  empty_slot(ring.slots[ring.tail_slot]);
  ++ring.tail_seq;
  ring.tail_slot = next_slot(ring.tail_slot);
}

void voice_jitter_decode_next(voice_jitter_buffer& ring) {
  if (ring.decoded_seq >= ring.head_seq) return;
  voice_jitter_slot& slot = ring.slots[ring.decoded_slot];
  if (slot.state == voice_slot_empty) {
    conceal_into(ring, slot);
  } else if (slot.state == voice_slot_packet) {
    int32_t got = voice_frame_decode(ring.decoder, int32_t(slot.length), slot.packet.data(),
                                     voice_frame_bytes, slot.pcm.data());
    if (got == int32_t(voice_frame_bytes)) {
      slot.state = voice_slot_decoded;
    } else {
      // A packet the decoder refuses (malformed, or not one 40 ms frame)
      // counts as lost.
      empty_slot(slot);
      conceal_into(ring, slot);
    }
  }
  ++ring.decoded_seq;
  ring.decoded_slot = next_slot(ring.decoded_slot);
}

void voice_jitter_put(voice_jitter_buffer& ring, uint32_t seq, uint32_t length, const uint8_t* packet) {
  if (length > voice_packet_max) program_error("voice_jitter_put: packet longer than 100 bytes");
  if (!ring.initialised) voice_jitter_init(ring);
  if (seq < ring.tail_seq) return;
  if (uint64_t(seq) > uint64_t(ring.head_seq) + voice_ring_slots) restart_at(ring, seq);
  // The last number has no number after it to become the head: it can only
  // restart the ring.
  if (seq == UINT32_MAX) return;
  while (seq > ring.head_seq) {
    voice_jitter_drop_oldest(ring);
    empty_slot(ring.slots[ring.head_slot]);
    ++ring.head_seq;
    ring.head_slot = next_slot(ring.head_slot);
  }
  if (seq == ring.head_seq) {
    voice_jitter_drop_oldest(ring);
    ++ring.head_seq;
    ring.head_slot = next_slot(ring.head_slot);
  }
  voice_jitter_slot& slot = ring.slots[slot_of(ring, seq)];
  if (slot.state != voice_slot_empty) return;
  slot.state = voice_slot_packet;
  slot.length = length;
  if (length > 0) std::memcpy(slot.packet.data(), packet, length);
}

const int16_t* voice_jitter_take(voice_jitter_buffer& ring, uint32_t& cursor) {
  if (cursor < ring.tail_seq) cursor = ring.tail_seq;
  if (cursor >= ring.head_seq) return nullptr;
  uint32_t taken = 0;
  for (int pass = 0; pass < 2; ++pass) {
    while (ring.decoded_seq <= cursor) voice_jitter_decode_next(ring);
    taken = cursor++;
    bool lagging = cursor % voice_catch_up_period == 0 && uint64_t(cursor) + 2 < ring.head_seq;
    if (!lagging) break;
  }
  const voice_jitter_slot& slot = ring.slots[slot_of(ring, taken)];
  return slot.state == voice_slot_empty ? nullptr : slot.pcm.data();
}

bool voice_jitter_read(voice_jitter_buffer& ring, uint32_t& cursor, int16_t* pcm) {
  const int16_t* frame = voice_jitter_take(ring, cursor);
  if (!frame) {
    std::fill_n(pcm, voice_frame_samples, int16_t(0));
    return false;
  }
  std::copy_n(frame, voice_frame_samples, pcm);
  return true;
}

void release_voice_decoder(voice_jitter_buffer& ring) {
  if (!ring.initialised) return;
  destroy_opus_decoder(ring.decoder);
  ring = voice_jitter_buffer{};
}

}  // namespace tavrin
