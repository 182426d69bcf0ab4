// server/voice/voice_mix.h: one 40 ms tick of the voice mixer.
//
// mix_voice, for every listener in table order:
//   1. The speakers it hears, from the last entry to the first: an entry
//      whose speaker is now beyond 50 m (voice distance, or 114 m from the
//      listener's view position with administrator token 1) goes. The
//      pending broadcaster volume (taken once per tick, clamped to 0..100)
//      applies to its one entry. The speaker's next frame is read through
//      the entry's cursor; without one the speaker adds nothing.
//   2. gain = trunc((50 - distance) x 1310.72) x volume / 100 (65536 at
//      0 m and 100 %, 0 at 50 m), 0 for a speaker with ban bit 2; each
//      sample adds (sample x gain) >> 16 to the mix, clamped to 16 bits.
//      The detail lists the speaker (session id and the largest sample of
//      its frame, from 0) unless it has ban bit 2, at most 100 of them.
//   3. Unless the listener has ban bit 4 or the detail is empty: when its
//      voice volume (signed) is above 0 the mix is coded with its own
//      encoder and sent as EVENT_TYPE_VOICE_DATA with its next sequence
//      number (a frame that fails to code is not sent); then the detail as
//      EVENT_TYPE_VOICE_DATA_DETAIL.
//
// The channel-0 thread reads the places and ban flags of the listeners and
// speakers once, at the tick's start (voice_places.h), takes the pending
// volume and lists the listeners with their voice volumes; the rest goes to
// the voice workers (voice_workers.h) in one hand-over of three stages:
//   refresh    per listener, step 1's entry changes, measured from the
//              places read, and its takes: each moves the entry's cursor
//              as voice_jitter_take would and is planned with its copy,
//              gain and session id; the numbers the takes read are noted
//   decode     per ring, the frames those takes read, in the order the takes
//              would decode them, copied with their levels and whether the
//              ring held each one, for the tick
//   send       per listener, the takes that read a frame summed and listed,
//              the coding and the two jobs, in order
// The channel-0 thread waits for the first two, which touch the rings and
// the entries, and goes back to its packets while the sums are coded: the
// send stage reads only the listener's tick buffers and the rings' copies.
// The tick first waits for the previous tick's work.
//
// Threads: the channel-0 thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr double voice_gain_per_metre = 1310.72;

void mix_voice();

// The gain of a speaker at `distance` metres with `volume` percent.
int32_t voice_gain(float distance, int32_t volume);

}  // namespace tavrin
