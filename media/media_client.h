// media/media_client.h: the client's media player: the channel-4 handlers
// of the play and action events, the start and stop of the media thread,
// the volume, and the per-frame step that copies the video into the media
// texture drawn on the object's media surfaces.
//
// Events (channel 4, sizes checked by the job table):
//   EVENT_TYPE_MEDIA_PLAY    2056 bytes {type u32, object id i32, URL: 1024
//                            UTF-16 units, a zero within}
//   EVENT_TYPE_MEDIA_ACTION  17 bytes {type u32, action u32, pause byte at 8,
//                            seek mode u32 at 9, seconds f32 at 13}; action
//                            0 pause (byte 1) or play, 1 seek, 2 volume
//                            (the streaming volume := trunc(value x 100))
//
// The preferences and the scene live in higher floors: the program's
// assembly sets `media_client_hooks`; unset, streams are on, both volumes
// are 100 and every object counts as in the scene. The texture calls default
// to the graphics front end; tests may record them instead.
//
// Threads: the channel-4 thread (events), the render thread (update_media)
// and the window thread (preferences) take the media lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/front_end.h"
#include "media/media_player.h"

namespace tavrin {

constexpr uint32_t media_play_event_size = 2056;
constexpr uint32_t media_action_event_size = 17;
constexpr uint32_t media_url_units = 1024;

namespace media_play_at {
constexpr size_t object_id = 4;  // i32
constexpr size_t url = 8;        // 1024 UTF-16 units
}  // namespace media_play_at

namespace media_action_at {
constexpr size_t action = 4;  // u32
constexpr size_t pause = 8;   // byte
constexpr size_t mode = 9;    // u32
constexpr size_t value = 13;  // f32
}  // namespace media_action_at

constexpr uint32_t media_action_pause = 0, media_action_seek = 1, media_action_volume = 2;

struct media_client_hooks {
  bool (*streams_on)() = nullptr;             // the "video/audio streams" preference
  bool (*decoded_by_gpu)() = nullptr;         // the "decoded by GPU" preference
  uint32_t (*streaming_volume)() = nullptr;   // 0..100
  uint32_t (*master_volume)() = nullptr;      // 0..100
  void (*store_streaming_volume)(uint32_t volume) = nullptr;  // stores and saves
  bool (*object_in_scene)(int32_t object_id) = nullptr;
};
void set_media_client_hooks(const media_client_hooks& hooks);

struct media_texture_calls {
  gpu_handle (*create)(const rgba_image& image) = nullptr;  // 8-bit RGBA sRGB, all mip levels
  void (*update)(gpu_handle texture, const rgba_image& image) = nullptr;
  void (*release)(gpu_handle texture) = nullptr;
};
// Empty members fall back to the graphics front end.
void set_media_texture_calls(const media_texture_calls& calls);

// Channel-4 handlers; both return 0.
int32_t treat_event_media_play(const uint8_t* job);
int32_t treat_event_media_action(const uint8_t* job);

// Starts the media thread when the player is not ready; 0, or -1 when it
// could not start (the player then stays not ready).
int32_t ensure_media_player();
// Sends streaming volume x master volume (0..1) to the player; at volume 0 a
// playing stream without video is stopped.
void apply_media_volume();
// Ends the player's thread and waits for it (polling every 33 ms).
void media_stop(media_player& player);
bool media_is_playing(const media_player& player);
bool media_is_paused(const media_player& player);
bool media_has_video(const media_player& player);

// The render thread's step, once per frame.
void update_media();
// Copies the newest picture into `texture`, centred in a 4:3 canvas; the
// texture is remade only when the canvas size changes. Render thread.
void update_media_texture(gpu_handle& texture, media_player& player);

// Stops the player and marks it not ready (the streams preference went off,
// or the client leaves).
void stop_media_player();

// What the surface drawing reads and raises (any thread; atomics).
int32_t media_current_object();
int32_t media_surface_key();
void set_media_surface_key(int32_t key);
void request_media_texture_update();
gpu_handle media_texture();

#ifdef TAVRIN_TEST_HOOKS
// The current player (nullptr before the first start) and readiness, for tests.
media_player* current_media_player_for_test();
bool media_player_ready_for_test();
bool media_texture_update_requested_for_test();
// The surface side's view of the player, set without a player: the current
// object, the media texture and a cleared update request.
void set_media_surface_state_for_test(int32_t current_object, gpu_handle texture);
#endif

}  // namespace tavrin
