// server/services/avatar_requests.h: the channel-2 requests that free an avatar
// from blockings, store its photo, set voice volumes, and report touches,
// clicks, collisions, menu choices, control keys and camera focus as events
// of the objects' scripts.
//
// Every handler returns 0, or -1 to have the session disconnected (a photo
// of a bad size); the rows of the events and photos admit logged-in
// sessions only.
// Channel-2 thread; the voice broadcaster record is taken by the voice
// mixer on the channel-0 thread under its own lock.
#pragma once
#include <cstdint>

#include "protocol/jobs_photos.h"

namespace tavrin {

constexpr uint32_t photo_header_size = request_put_photo2::head_size;
constexpr uint32_t photo_max_bytes = 1048576;
constexpr uint8_t photo_container_kind = 11;

int32_t treat_request_cheatout(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_cancel_blocking(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_put_photo2(uint8_t channel, uint32_t session, uint32_t size,
                                 const uint8_t* job);
int32_t treat_request_voice_volume(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_set_voice_broadcaster_volume(uint8_t channel, uint32_t session,
                                                   const uint8_t* job);
int32_t treat_request_event_touch(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_event_click_avatar(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_event_collision(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_menu_selected(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_control_keys(uint8_t channel, uint32_t session, const uint8_t* job);
int32_t treat_request_camera_focus(uint8_t channel, uint32_t session, const uint8_t* job);

// The one pending broadcaster volume: broadcaster slot, requesting session,
// volume. Taking it makes room for the next request.
struct voice_broadcaster_volume {
  uint32_t broadcaster = 0;
  uint32_t requester = 0;
  uint32_t volume = 0;
};
bool take_voice_broadcaster_volume(voice_broadcaster_volume& out);

}  // namespace tavrin
