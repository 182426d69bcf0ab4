// server/services/webcam_relay.h: webcam pictures relayed through the server
// for viewers that cannot reach a broadcaster directly.
//
// Per broadcasting slot the relay keeps the latest picture (opaque bytes,
// at most 262144), a counter of pictures received and the pending viewer
// requests. The channel-7 step asks one broadcaster at a time for a new
// picture and hands the stored one to each viewer that has not seen it,
// when the viewer has 1 MiB of free output, skipping one step after every
// picture sent. Everything runs on the channel-7 thread under the relay
// lock, job sending included.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t relay_picture_max = 262144;
constexpr uint32_t relay_viewer_room = 1048576;

int32_t treat_request_ask_relay_image(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_reply_relay_image(uint8_t channel, uint32_t session, uint32_t size,
                                const uint8_t* job);
void relay_webcam_step();
void release_relay_entry(uint32_t session);

// The webcam flag a session last announced (announce_webcam); cleared when
// its relay entry is released.
void set_webcam_broadcasting(uint32_t session, bool on);
bool is_webcam_broadcasting(uint32_t session);

// Tests: forgets every entry and the step's state.
void reset_webcam_relay();

}  // namespace tavrin
