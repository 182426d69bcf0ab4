// server/voice/voice_requests.h: a speaker's voice packets arriving.
//
// REQUEST_TYPE_VOICE_DATA: {type, sequence u32, start flag byte, 3 zero
// bytes, packet length n u32, n bytes of Opus}. The job is refused (-1: the
// session is dropped) before any packet byte is read when it has fewer than
// 16 bytes, n is above 100 or the job is shorter than 16 + n, and when the
// session is not valid. A session with administrator token 3 is ignored.
// Otherwise the packet goes into the session's ring (made with the first
// packet); packets 1, 17, 33, ... of the ring refresh the speaker's
// listeners (update_voice_listeners); a start flag marks the session's
// activity (it started talking).
//
// update_voice_listeners: every session within 50 m of the speaker (at most
// 100) becomes a listener when it is not one yet and gets an entry for the
// speaker when it has none; the entry's distance is set to the one found.
//
// Threads: the channel-0 thread.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t voice_request_head = 16;
constexpr uint32_t activity_started_talking = 0x100;

int32_t treat_request_voice_data(uint8_t channel, uint32_t session, uint32_t size, const uint8_t* job);
void update_voice_listeners(uint32_t speaker);

}  // namespace tavrin
