// server/voice/voice_tables.h: what the voice mixer keeps between ticks.
//
// The server decodes every speaking session's voice and, every 40 ms, mixes
// for each listening session the speakers near it into one stream coded for
// that listener alone (voice_mix.h). Its state:
//
//   speaker rings       one per session slot, created with the session's
//                       first voice packet: the receive ring of its frames
//                       and the count of packets received
//   listener table      one voice_listener per session that some speaker
//                       found within 50 m, in order of creation: its own
//                       encoder, the sequence number of its stream and the
//                       speakers it hears, each with its read cursor in the
//                       speaker's ring, its distance when last refreshed and
//                       the volume the listener chose for it
//
// Threads: the channel-0 thread owns the rings and the table. During a
// tick's hand-over (voice_mix.h), while the channel-0 thread waits, a worker
// refreshes and reads one listener's entries or decodes one ring's frames
// into its copies; after it, a worker uses one listener's encoder, sequence
// number and tick buffers and reads the rings' frame copies. The channel-0
// thread waits for the hand-over to end before it removes a listener or a
// ring.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/opus_codec.h"
#include "audio/voice_jitter_buffer.h"

namespace tavrin {

constexpr uint32_t voice_session_slots = 1024;
constexpr float voice_radius = 50.0f;           // metres
constexpr uint32_t voice_neighbour_max = 100;   // per refresh
constexpr uint32_t voice_detail_max = 100;      // entries per detail job
constexpr uint32_t voice_refresh_period = 16;   // packets between distance refreshes
constexpr float voice_view_allowance = 114.0f;  // metres around a view position
constexpr int32_t voice_bitrate = 8192;

struct voice_speaker_ring {
  voice_jitter_buffer ring;
  uint32_t packets = 0;
  // The mixer's copies of the frames a tick reads, by number mod 20, with
  // their levels and whether the ring held a frame for the number (1) or
  // gives silence (0): made with the ring, so that a tick never grows them.
  std::array<std::array<int16_t, voice_frame_samples>, voice_ring_slots> copies{};
  std::array<int16_t, voice_ring_slots> levels{};
  std::array<uint8_t, voice_ring_slots> held{};
};

struct voice_speaker_entry {
  uint32_t speaker = 0;
  uint32_t cursor = 0;
  float distance = 0;   // metres, at most 50
  int32_t volume = 100;  // percent, 0..100; 0 mutes the speaker for this listener
};

// One take of a listener's tick, in the order of its entries' reads: the
// speaker's ring whose copy `at` (number mod 20) it reads, its gain, and the
// session id the detail lists it under unless the speaker withholds its own
// voice. Whether the copy holds a frame is known only once the ring is
// decoded; a take without one adds nothing and is not listed.
struct voice_mix_take {
  const voice_speaker_ring* speaker = nullptr;
  uint32_t at = 0;
  int32_t gain = 0;
  uint16_t session_id = 0;
  bool listed = false;
};

struct voice_listener {
  uint32_t session = 0;
  opus_encoder_state* encoder = nullptr;
  uint32_t sequence = 0;
  std::vector<voice_speaker_entry> speakers;
  // The mixer's buffers for the listener's share of a tick, reserved for
  // 100 speakers when the listener is made.
  std::vector<voice_mix_take> takes;
  std::vector<uint8_t> detail;
  bool deaf = false;  // ban bit 4 as the tick read it
};

// The ring of a slot, or nullptr before its first packet.
voice_speaker_ring* speaker_ring(uint32_t slot);
voice_speaker_ring& speaker_ring_made(uint32_t slot);

std::vector<std::unique_ptr<voice_listener>>& voice_listeners();
// The listener of a session, or nullptr.
voice_listener* find_voice_listener(uint32_t session);
// The session's listener, appended with a new encoder and its tick buffers
// when absent; the first one made starts the voice workers.
voice_listener& voice_listener_made(uint32_t session);

// The slots with a ring or a listener, ascending, into `out` (cleared
// first). Kept up to date as rings and listeners come and go, so that no
// tick walks all 1024 slots.
void voice_slots_in_use(std::vector<uint32_t>& out);

// The session's end: its ring, its listener (encoder included) and every
// entry naming it in other listeners go. Waits for the hand-over of the
// previous tick first.
void release_voice_session(uint32_t session);

// Everything goes, as at a new start (tests).
void reset_voice_tables();

}  // namespace tavrin
