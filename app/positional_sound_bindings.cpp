/*
 * Supplies the positional mixer with its view of the world and routes the scene's object sounds
 * and the client core's sound hooks into it. Places travel as 24.8 fixed-point world coordinates,
 * encoded from a position record by sound_place_of or taken as they are from an object slot.
 * Stepping, resetting and stopping each point the mixer at the scene's present resource cache
 * before anything else, because a source kept from an earlier call may have been freed.
 * bind_positional_sounds installs all of it.
 */
#include "app/positional_sound_bindings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "audio/active_sounds/active_sound_rows.h"
#include "audio/positional/positional_sound.h"
#include "audio/positional/sound_event.h"
#include "client/core/client_login.h"
#include "client/core/frame_driver.h"
#include "client/core/object_windows.h"
#include "client/core/setting_events.h"
#include "client/core/sound_hooks.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "geometry/world_position.h"
#include "graphics/passes/sound_step.h"
#include "platform/clock.h"
#include "scene/movement/own_movement_state.h"
#include "scene/object_map.h"
#include "scene/object_sounds.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

// The short entry of a domain: its id and its name of 32 UTF-16 units.
namespace short_entry {
// Byte offsets within the entry; the name covers bytes 12 to 75.
constexpr uint32_t domain_id = 8, name = 12, name_units = 32;
}

// The chat edition's world timer keeps no frame tick.
uint32_t sound_tick() { return process_role == role_chat ? tick_count_ms() : frame_tick(); }

sound_place listener() {
  position_record camera;
  copy_camera_record(camera);
  // A camera place that cannot be encoded gives a default place, so the mixer gets a listener in
  // either case.
  return sound_place_of(camera).value_or(sound_place{});
}

std::array<float, 9> camera_orientation() {
  position_record camera;
  copy_camera_record(camera);
  std::array<float, 9> rows;
  // The nine values are copied in the matrix's own storage order.
  std::memcpy(rows.data(), camera.matrix.m, sizeof camera.matrix.m);
  return rows;
}

std::optional<object_location> locate_object(int32_t object_id) {
  uint16_t area = 0, number = 0;
  if (find_object_in_view(uint32_t(object_id), area, number) != 0) return std::nullopt;
  const area_in_view* in_view = find_area_in_view(area);
  if (in_view == nullptr || number >= in_view->slots.size()) return std::nullopt;
  const object_slot& slot = in_view->slots[number];
  // The id is compared again in the slot itself, so a slot that holds another object is reported
  // as not found.
  if (slot.object_id != uint32_t(object_id)) return std::nullopt;
  object_location found;
  // The casts keep the bits, so the top byte of each coordinate is still its area or level.
  found.place = {uint32_t(slot.world_position[0]), uint32_t(slot.world_position[1]),
                 uint32_t(slot.world_position[2])};
  found.area_key = area;
  found.object_index = number;
  return found;
}

// Only the own avatar is placed so far.
std::optional<sound_place> avatar_place(uint32_t session) {
  // A sound attached to another session's avatar gets no place.
  if (session != own_session_id.load()) return std::nullopt;
  position_record own;
  copy_own_avatar_position(own);
  return sound_place_of(own);
}

void mark_has_sound(int32_t object_id) { mark_object_slots_have_sound(uint32_t(object_id)); }

// A 24.8 world coordinate: its area (or level) byte and its metres within.
uint8_t top_byte(uint32_t fixed) { return uint8_t(fixed >> 24); }
// The middle 16 bits are millimetres and the low 8 bits a fraction of one, which is dropped.
// 0x12053400 has the top byte 0x12 and the middle 0x0534 = 1332, so 1.332 metres.
float metres_within(uint32_t fixed) { return float((fixed >> 8) & 0xFFFF) / 1000.0f; }

// The scripts window's markers, in the client core's form (metres inside
// the area, up in z).
void post_event_marker(const sound_place& place) {
  change_marker marker;
  marker.area = {top_byte(place.x), top_byte(place.y)};
  // Read as signed, so that a top byte of 0xFF is level -1.
  marker.level = int8_t(top_byte(place.z));
  marker.x = metres_within(place.x);
  marker.z = metres_within(place.z);
  marker.y = metres_within(place.y);
  queue_change_marker(marker);
}

// ---- The scene's object sounds ----------------------------------------

sound_place place_of(const std::array<int32_t, 3>& world_position) {
  return {uint32_t(world_position[0]), uint32_t(world_position[1]), uint32_t(world_position[2])};
}

resource_signature signature_of(const sound_descriptor& descriptor) {
  resource_signature signature;
  // The signature is the start of the descriptor, which must be at least that long.
  std::copy(descriptor.begin(), descriptor.begin() + signature.size(), signature.begin());
  return signature;
}

uint16_t radius_of(const sound_descriptor& descriptor) {
  return get_u16le(descriptor.data() + sound_descriptor_at::radius);
}

void attach_object_sound(const object_sound& record) {
  // The volume is a single byte of the descriptor, while the radius is a little-endian pair.
  attach_ambient_sound(int32_t(record.object_id), signature_of(record.descriptor), radius_of(record.descriptor),
                       record.descriptor[sound_descriptor_at::volume], place_of(record.world_position), record.area,
                       record.object_number);
}

void detach_object_sound(uint32_t object_id) { detach_ambient_sound(int32_t(object_id)); }

// Played through the sound queue, as a script's PLAY_SOUND is.
void play_object_sound_once(const object_sound& record) {
  // Only the object's id goes with the event, no place, unlike the attached sound above.
  push_sound_record(write_sound_event({int32_t(record.object_id), signature_of(record.descriptor),
                                       radius_of(record.descriptor), record.descriptor[sound_descriptor_at::volume]}));
}

void move_sounds_of_object(uint32_t object_id, const std::array<int32_t, 3>& world_position, uint16_t area,
                           uint16_t object_number) {
  // Both calls get the same place, area and number, so the sounds kept by either one stay with the
  // object.
  update_positional_sound(int32_t(object_id), place_of(world_position), area, object_number);
  update_object_sound_positions(int32_t(object_id), place_of(world_position), area, object_number);
}

// The records come from the scene's cache of the moment: the module reset
// frees and makes it again.
void point_at_scene_cache() { set_sound_record_source(scene_resources_made() ? &scene_resources() : nullptr); }

void update_sounds(uint32_t now) {
  // The source comes first, because the mixer's update takes sound records from it.
  point_at_scene_cache();
  age_object_sounds();
  update_3d_sounds(now);
}

// The draw schedule's step takes no argument, so the tick is read here; the client core's hook
// passes its own.
void draw_schedule_sound_step() { update_sounds(sound_tick()); }

void reset_sounds() {
  point_at_scene_cache();
  start_positional_sounds(sound_tick());
}

// Before the scene's cache is freed: nothing may stay acquired from it.
void stop_scene_sounds() {
  point_at_scene_cache();
  // Stopped while the source is still set, so that what the sounds hold can be given back to it.
  // Afterwards the source stays null until the next update or reset finds a cache.
  stop_all_sounds(sound_tick());
  set_sound_record_source(nullptr);
}

void store_domain_name(const uint8_t entry[domain_short_info_size]) {
  domain_name_entry name;
  name.domain_id = get_u32le(entry + short_entry::domain_id);
  name.name_present = true;
  for (uint32_t i = 0; i < short_entry::name_units; ++i) {
    const char16_t unit = char16_t(get_u16le(entry + short_entry::name + 2 * i));
    // The name ends at its first zero unit or after 32 units, so a name that fills the field needs
    // no terminator. An empty name is still added as present.
    if (unit == 0) break;
    name.name.push_back(unit);
  }
  add_domain_name(name);
}

}  // namespace

std::optional<sound_place> sound_place_of(const position_record& record) {
  local_position local = local_of(record);
  // The wrap changes the local copy in place, and the encoding relies on it; a failed wrap returns
  // before anything is encoded.
  if (!wrap_world_position_from_origin(local)) return std::nullopt;
  uint32_t encoded[3];
  encode_world_position(local, encoded);
  return sound_place{encoded[0], encoded[1], encoded[2]};
}

void bind_positional_sounds() {
  positional_sound_world world;
  world.listener = listener;
  world.camera_orientation = camera_orientation;
  world.locate_object_in_view = locate_object;
  world.avatar_place = avatar_place;
  world.mark_has_sound = mark_has_sound;
  world.post_event_marker = post_event_marker;
  set_positional_sound_world(std::move(world));
  // The four functions fill the player's members by position: attach, detach, play once, move.
  set_object_sound_player({attach_object_sound, detach_object_sound, play_object_sound_once, move_sounds_of_object});

  client_sound_hooks hooks;
  // The client core's rounds and the draw schedule's step end in the same update_sounds, so the
  // cache is looked up anew on both ways.
  hooks.update_3d_sounds = update_sounds;
  hooks.reset_3d_sound = reset_sounds;
  hooks.reset_scene_sounds = stop_scene_sounds;
  hooks.domain_short_info = store_domain_name;
  set_client_sound_hooks(hooks);
  set_3d_sound_step(draw_schedule_sound_step);
}

}  // namespace tavrin
