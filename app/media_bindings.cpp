/*
 * Connects the media player and the client core in both directions: the core gets the player's
 * event handlers and frame step, and the player gets preference readers and an object lookup.
 * Preferences are read at each call, so a changed setting is seen without binding again.
 */
#include "app/media_bindings.h"

#include "client/core/media_hooks.h"
#include "client/core/preferences.h"
#include "media/media_client.h"
#include "scene/object_map.h"

namespace tavrin {

namespace {

constexpr size_t streaming_volume_at = 230;  // u32, 0..100 %
constexpr size_t decoded_by_gpu_at = 235;    // byte

bool object_in_view(int32_t object_id) {
  uint16_t area = 0, number = 0;
  // A negative id is rejected before the unsigned conversion; the area and number found are not
  // needed here.
  return object_id >= 0 && find_object_in_view(uint32_t(object_id), area, number) == 0;
}

}  // namespace

void bind_media_player() {
  client_media_hooks core;
  core.media_play = treat_event_media_play;
  core.media_action = treat_event_media_action;
  core.frame_step = update_media;
  set_client_media_hooks(core);

  media_client_hooks hooks;
  hooks.streams_on = [] { return preferences[preference::streams_on_surfaces] != 0; };
  hooks.decoded_by_gpu = [] { return preferences[decoded_by_gpu_at] != 0; };
  hooks.streaming_volume = [] { return preference_u32(streaming_volume_at); };
  hooks.master_volume = [] { return preference_u32(preference::master_volume); };
  // Changes the preference in memory first and then saves, so the save includes the new volume.
  hooks.store_streaming_volume = [](uint32_t volume) {
    set_preference_u32(streaming_volume_at, volume);
    save_preferences();
  };
  hooks.object_in_scene = object_in_view;
  set_media_client_hooks(hooks);
}

void end_media_player() { stop_media_player(); }

}  // namespace tavrin
