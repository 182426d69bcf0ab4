// audio/voice/voice_play.h: the mixed voice the server sends this client.
//
//   treat_event_voice_data         EVENT_TYPE_VOICE_DATA {type, sequence,
//                                  length n, n bytes}: the packet goes into
//                                  the received ring
//   treat_event_voice_data_detail  EVENT_TYPE_VOICE_DATA_DETAIL {type, count,
//                                  count x {session id u16, level i16}}: one
//                                  voice level event per entry, in order
//   play_voice_frame               the second half of the 40 ms step: the
//                                  next frame of the ring, scaled by
//                                  v = voice volume x master volume / 100,
//                                  then v x v / 100 (at most 1000): each
//                                  sample x (v x 65536 / 100) >> 16, clamped;
//                                  not played when v is 0 (the stream still
//                                  advances); the voice output opens with the
//                                  first frame played
//
// A data job whose length is above 100 or that is shorter than 12 + length,
// and a detail job whose count is above 100 or whose size is not
// 8 + 4 x count, are dropped with a trace line (0: the connection stays).
//
// Threads: the channel-0 thread; each call takes the voice lock.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t treat_event_voice_data(uint32_t size, const uint8_t* job);
int32_t treat_event_voice_data_detail(uint32_t size, const uint8_t* job);
void play_voice_frame();

// The playing volume v of the two preferences (percent; 0..1000).
int32_t voice_play_volume(uint32_t voice_volume, uint32_t master_volume);
// Scales a frame by v percent (integer factor, clamped samples).
void scale_voice_frame(int16_t* frame, int32_t volume);

}  // namespace tavrin
