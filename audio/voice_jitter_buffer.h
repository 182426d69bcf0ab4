// audio/voice_jitter_buffer.h: the receive ring of one voice stream.
//
// Numbered Opus packets (8000 Hz mono, 40 ms, at most 100 bytes) may arrive
// late, twice, out of order or not at all; the ring turns them into one
// frame of 320 samples per read. It holds the last 20 sequence numbers:
//
//   tail_seq <= decoded_seq <= head_seq,  head_seq - tail_seq <= 20
//
// head_seq is one past the newest number accepted, decoded_seq the next one
// to run through the decoder, tail_seq the oldest held. Sequence number s
// lives in slot (tail_slot + (s - tail_seq)) mod 20. A zeroed record is an
// empty ring; the decoder is created with the first packet.
//
// Readers keep their own cursor (the next number they want); any number of
// readers share one ring and each frame is decoded once for all of them, in
// order: a frame that never arrived is concealed by the decoder when its
// turn comes, and readers get silence for it.
//
//   voice_jitter_put         stores one packet; a number below the tail and
//                            a duplicate are dropped; a number more than 20
//                            past the head restarts the ring there (every
//                            held frame dropped, one concealment)
//   voice_jitter_read        true and the frame, or false and silence;
//                            a reader more than two frames behind the head
//                            skips one frame each time its cursor passes a
//                            multiple of 64
//   release_voice_decoder    destroys the decoder and zeroes the ring
//
// Every call does bounded work: at most 21 frames go through the decoder. The ring has no lock:
// its holder uses it from one thread (the channel-0 thread of either role).
#pragma once
#include <array>
#include <cstdint>

#include "audio/opus_codec.h"

namespace tavrin {

constexpr uint32_t voice_sample_rate = 8000;
constexpr uint32_t voice_frame_samples = 320;  // 40 ms
constexpr uint32_t voice_frame_bytes = voice_frame_samples * 2;
constexpr uint32_t voice_packet_max = 100;
constexpr uint32_t voice_ring_slots = 20;
// The catch-up rule: a lagging reader drops one frame when its cursor
// reaches a multiple of this.
constexpr uint32_t voice_catch_up_period = 64;

enum voice_slot_state : uint32_t { voice_slot_empty = 0, voice_slot_packet = 1, voice_slot_decoded = 2 };

struct voice_jitter_slot {
  uint32_t state = voice_slot_empty;  // empty (or lost, concealed or not), packet, decoded
  uint32_t length = 0;                // 0..100
  std::array<uint8_t, voice_packet_max> packet{};
  std::array<int16_t, voice_frame_samples> pcm{};
};

struct voice_jitter_buffer {
  uint8_t initialised = 0;
  opus_decoder_state* decoder = nullptr;
  std::array<voice_jitter_slot, voice_ring_slots> slots{};
  uint32_t head_seq = 0;
  uint32_t decoded_seq = 0;
  uint32_t tail_seq = 0;
  uint32_t head_slot = 0;
  uint32_t decoded_slot = 0;
  uint32_t tail_slot = 0;
};

void voice_jitter_init(voice_jitter_buffer& ring);
// `length` must be at most 100 (the job handlers refuse longer packets).
void voice_jitter_put(voice_jitter_buffer& ring, uint32_t seq, uint32_t length, const uint8_t* packet);
bool voice_jitter_read(voice_jitter_buffer& ring, uint32_t& cursor, int16_t* pcm);
// The same read without the copy: the frame's 320 samples inside the ring,
// or nullptr for no frame. The pointer holds until the next put.
const int16_t* voice_jitter_take(voice_jitter_buffer& ring, uint32_t& cursor);
// The samples the ring holds for a number from its tail to below its head.
const int16_t* voice_jitter_held_frame(const voice_jitter_buffer& ring, uint32_t seq);
void voice_jitter_drop_oldest(voice_jitter_buffer& ring);
void voice_jitter_decode_next(voice_jitter_buffer& ring);
void release_voice_decoder(voice_jitter_buffer& ring);

// The decode call the ring makes (decode_opus_frame); tests put a fake or a
// counting call here.
using voice_frame_decode_call = int32_t (*)(opus_decoder_state* decoder, int32_t packet_length,
                                            const uint8_t* packet, uint32_t pcm_bytes, int16_t* pcm);
extern voice_frame_decode_call voice_frame_decode;

}  // namespace tavrin
