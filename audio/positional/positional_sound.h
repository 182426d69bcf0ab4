// audio/positional/positional_sound.h: the client's 3D sound. Once per
// rendered frame every playing sound is mixed into one 44100 Hz stereo
// stream for the positional output, louder when near ((1 - d / D)^2) and
// panned between two ears that turn with the camera.
//
// The world around it is reached through hooks the program's assembly binds
// (the camera, the scene's objects in view, avatars, event markers); sound
// records are the scene's kind-12 entries (set_sound_record_source).
//
//   start_positional_sounds  module start: the queue emptied, the clock set;
//                            once, the output opened and primed
//   update_3d_sounds         the per-frame step (events, records, mixing)
//   stop_all_sounds          every sound finished at once and removed
//   attach_ambient_sound / detach_ambient_sound
//                            the scene's looping sound of an object
//   update_object_sound_positions (instances 1..16) and
//   update_positional_sound (instance 0): a moved object's new place
//   get_object_position, mark_object_has_sound: the scene's answers
//
// Render thread only; events arrive through the client's locked sound queue.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "audio/positional/sound_slots.h"

namespace tavrin {

// Where the scene found an object: its place and its entry in the tables.
struct object_location {
  sound_place place;
  uint16_t area_key = 0;
  uint16_t object_index = 0;
};

struct positional_sound_world {
  // The camera's world place and its 3 x 3 orientation in rows (the third
  // row is the forward direction), renderer axes (x, height, y).
  std::function<sound_place()> listener;
  std::function<std::array<float, 9>()> camera_orientation;
  // The scene's objects in view: none when not loaded or hidden.
  std::function<std::optional<object_location>(int32_t object_id)> locate_object_in_view;
  // Sets the has-sound flag of every scene entry of the object.
  std::function<void(int32_t object_id)> mark_has_sound;
  // An avatar's place; none when the session has no avatar or its place is
  // not finite.
  std::function<std::optional<sound_place>(uint32_t session)> avatar_place;
  // One marker at a processed event's place (the scene decides whether its
  // marker display shows it).
  std::function<void(const sound_place& place)> post_event_marker;
};

void set_positional_sound_world(positional_sound_world world);

void start_positional_sounds(uint32_t now);
void update_3d_sounds(uint32_t now);
void stop_all_sounds(uint32_t now);
// Closes the output and forgets every slot (the program's end, tests).
void end_positional_sounds();

void attach_ambient_sound(int32_t object_id, const resource_signature& signature, uint16_t max_distance,
                          uint8_t volume, const sound_place& place, uint16_t area_key, uint16_t object_index);
void detach_ambient_sound(int32_t object_id);
void update_object_sound_positions(int32_t object_id, const sound_place& place, uint16_t area_key,
                                   uint16_t object_index);
void update_positional_sound(int32_t object_id, const sound_place& place, uint16_t area_key, uint16_t object_index);

// 0, or -1 when the object is not loaded or hidden.
int32_t get_object_position(int32_t object_id, sound_place& place);
void mark_object_has_sound(int32_t object_id);

// What the mixer holds (statistics, tests).
const sound_slot_table& positional_sound_slots();
// The interleaved 16-bit frames of the last write to the output.
const std::vector<int16_t>& last_positional_mix();
// Frames written to the output since the module started.
uint64_t positional_frames_written();

// Metres between two places.
float sound_place_distance(const sound_place& a, const sound_place& b);

}  // namespace tavrin
