// libFuzzer target: any sequence of packets {sequence number, length,
// bytes} put into one voice ring over libopus and read by two cursors. The
// ring's invariants hold after every call and no call runs more than 21
// frames through the decoder (two decoder calls for a refused packet, which
// is then concealed, plus one concealment for a restart); libopus checks the
// packets itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/voice_jitter_buffer.h"

namespace tavrin {
// The target links the ring and the codec alone: a program error is a
// finding.
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

using namespace tavrin;

int32_t decodes_in_call = 0;

int32_t counting_decode(opus_decoder_state* decoder, int32_t length, const uint8_t* packet, uint32_t bytes,
                        int16_t* pcm) {
  ++decodes_in_call;
  return decode_opus_frame(decoder, length, packet, bytes, pcm);
}

void check(const voice_jitter_buffer& ring) {
  bool held = ring.tail_seq <= ring.decoded_seq && ring.decoded_seq <= ring.head_seq &&
              ring.head_seq - ring.tail_seq <= voice_ring_slots &&
              ring.head_slot == (ring.tail_slot + (ring.head_seq - ring.tail_seq)) % voice_ring_slots &&
              ring.decoded_slot == (ring.tail_slot + (ring.decoded_seq - ring.tail_seq)) % voice_ring_slots;
  if (!held || decodes_in_call > 2 * (int32_t(voice_ring_slots) + 1) + 1) std::abort();
  decodes_in_call = 0;
}

// Reads n bytes as a little-endian number (fewer when the input ends).
uint32_t take(const uint8_t*& data, size_t& size, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n && size > 0; ++i, --size) value |= uint32_t(*data++) << (8 * i);
  return value;
}

}  // namespace

// Each step: a command byte. Its low two bits: 0 and 1 put a packet, 2 reads
// with cursor A, 3 with cursor B. A put's sequence number is near the head
// (command bit 2 clear: the head plus a signed byte) or any u32 (bit 2
// set); then a length byte (taken modulo 101) and that many packet bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voice_frame_decode = counting_decode;
  voice_jitter_buffer* ring = new voice_jitter_buffer;
  uint32_t cursors[2] = {0, 0};
  int steps = 0;
  while (size > 0 && steps++ < 400) {
    const uint32_t command = take(data, size, 1);
    if ((command & 3) >= 2) {
      int16_t pcm[voice_frame_samples];
      voice_jitter_read(*ring, cursors[(command & 3) - 2], pcm);
    } else {
      uint32_t seq = (command & 4) ? take(data, size, 4)
                                   : ring->head_seq + uint32_t(int32_t(int8_t(take(data, size, 1))));
      uint32_t length = take(data, size, 1) % (voice_packet_max + 1);
      uint8_t packet[voice_packet_max] = {};
      for (uint32_t i = 0; i < length && size > 0; ++i, --size) packet[i] = *data++;
      voice_jitter_put(*ring, seq, length, packet);
    }
    check(*ring);
  }
  release_voice_decoder(*ring);
  delete ring;
  return 0;
}
