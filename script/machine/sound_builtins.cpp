// The sound and media built-ins: a sound item of the script's object played
// once for the avatars around it or kept as the object's ambient sound, and
// the media player of one avatar's client driven by URL, pause, seek and
// volume.
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/ambient_sound.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "script/machine/speaker_places.h"
#include "server/core/dispatch_io.h"
#include "server/core/tables/layout_object_item2.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint8_t item_type_sound = 12;
constexpr uint32_t key_size = 16;
constexpr uint32_t play_sound_event_size = 8 + sound_record_size;
constexpr uint32_t sound_session_limit = 1024;
constexpr uint32_t centimetres_per_metre = 100;
constexpr uint32_t media_url_units = 1024;
constexpr uint32_t media_play_event_size = 8 + 2 * media_url_units;
constexpr uint32_t media_action_event_size = 17;
constexpr uint32_t media_action_pause = 0;
constexpr uint32_t media_action_seek = 1;
constexpr uint32_t media_action_volume = 2;
constexpr int32_t highest_seek_mode = 2;

// The sound record of the named sound item: 0, or -1 after an error line.
int32_t sound_record_of(builtin_call& call, uint8_t record[sound_record_size]) {
  uint8_t row[item_row_size];
  if (find_named_item(call, 0, row, "name invalid", "sound not found") < 0) return -1;
  if (row[item_type] != item_type_sound) return report_failure(call, "name is not sound");
  std::memset(record, 0, sound_record_size);
  std::memcpy(record, row + item_content, 16);
  // The interpreter has kept the volume within 0..1 and the radius within
  // 0..1024.
  put_u16le(record + 16, static_cast<uint16_t>(call.float_at(1)));
  record[18] = static_cast<uint8_t>(static_cast<uint32_t>(call.float_at(0) * 255.0f) & 0xFF);
  return 0;
}

// The wearer first, then the sessions within the radius of the wearer; or
// the sessions within the radius of a placed object. False when the
// script's object is gone.
bool sound_receivers(builtin_call& call, uint32_t radius_cm, std::vector<uint32_t>& out) {
  uint32_t place[3];
  if (!call.worn()) {
    if (!object_world_place(call.object_id(), place)) return false;
    out = sessions_in_range(place, call.object_id(), radius_cm, sound_session_limit + 1);
    return true;
  }
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return false;
  const uint32_t slot = static_cast<uint32_t>(wearer);
  avatar_place(slot, place);
  out.push_back(slot);
  for (uint32_t s : sessions_within(place, 0, radius_cm, sound_session_limit))
    if (s != slot) out.push_back(s);
  return true;
}

int32_t play_sound(builtin_call& call) {
  uint8_t record[sound_record_size];
  if (sound_record_of(call, record) < 0) return -1;
  if (call.args.ambient_flag) {
    if (refuse_worn_object(call) < 0) return -1;
    return set_ambient_sound(record, call.object_id()) ? 0 : report_script_object_gone(call);
  }
  std::vector<uint32_t> receivers;
  if (!sound_receivers(call, uint32_t{get_u16le(record + 16)} * centimetres_per_metre, receivers))
    return report_script_object_gone(call);
  charge_slice(call, static_cast<uint32_t>(receivers.size()));
  uint8_t event[play_sound_event_size];
  put_u32le(event, EVENT_TYPE_PLAY_SOUND);
  put_u32le(event + 4, call.object_id());
  std::memcpy(event + 8, record, sound_record_size);
  for (uint32_t slot : receivers) server_io().put_job(channel_number{6}, connection_number{slot}, event, sizeof event);
  return 0;
}

int32_t stop_ambiant_sound(builtin_call& call) {
  if (call.worn()) return 0;
  const uint8_t none[sound_record_size] = {};
  return set_ambient_sound(none, call.object_id()) ? 0 : report_script_object_gone(call);
}

// The session of the avatar when the script may control it and it is
// online, else -1.
int32_t controlled_session(builtin_call& call) {
  const uint8_t* avatar = call.bytes_at(0, key_size);
  if (!avatar || !may_act_on_avatar(call.event(), avatar)) return -1;
  return find_session_of_avatar(avatar);
}

void send_media_job(int32_t session, const uint8_t* job, uint32_t size) {
  if (session >= 0) server_io().put_job(channel_number{4}, connection_number{uint32_t(session)}, job, size);
}

// The URL is sent as given, cut to 1024 units.
int32_t media_play(builtin_call& call) {
  const int32_t session = controlled_session(call);
  if (session < 0) return 0;
  const string_in_place url = call.string_at(1);
  std::vector<uint8_t> event(media_play_event_size, 0);
  put_u32le(event.data(), EVENT_TYPE_MEDIA_PLAY);
  put_u32le(event.data() + 4, call.object_id());
  const uint32_t units = url.length < media_url_units ? url.length : media_url_units;
  std::memcpy(event.data() + 8, url.units, 2 * units);
  send_media_job(session, event.data(), media_play_event_size);
  return 0;
}

void send_media_action(builtin_call& call, uint32_t action, uint8_t on, int32_t mode, float value) {
  uint8_t event[media_action_event_size] = {};
  put_u32le(event, EVENT_TYPE_MEDIA_ACTION);
  put_u32le(event + 4, action);
  event[8] = on;
  put_i32le(event + 9, mode);
  put_f32le(event + 13, value);
  send_media_job(controlled_session(call), event, sizeof event);
}

int32_t media_pause(builtin_call& call) {
  send_media_action(call, media_action_pause, call.bool_at(0) ? 1 : 0, 0, 0.0f);
  return 0;
}

int32_t media_seek(builtin_call& call) {
  const int32_t mode = call.int_at(0);
  if (mode < 0 || mode > highest_seek_mode) return report_failure(call, "mode must be in range 0 to 2");
  send_media_action(call, media_action_seek, 0, mode, call.float_at(1));
  return 0;
}

int32_t media_volume(builtin_call& call) {
  const float volume = call.float_at(0);
  if (!(volume >= 0.0f && volume <= 1.0f)) return report_failure(call, "volume must be in range 0.0 to 1.0");
  send_media_action(call, media_action_volume, 0, 0, volume);
  return 0;
}

}  // namespace

void add_sound_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_PLAY_SOUND), status_builtin<play_sound>);
  set(slot_of_opcode(P_START_AMBIANT_SOUND), status_builtin<play_sound>);
  set(slot_of_opcode(P_STOP_AMBIANT_SOUND), status_builtin<stop_ambiant_sound>);
  set(slot_of_opcode(P_MEDIA_PLAY), status_builtin<media_play>);
  set(slot_of_opcode(P_MEDIA_PAUSE), status_builtin<media_pause>);
  set(slot_of_opcode(P_MEDIA_SEEK), status_builtin<media_seek>);
  set(slot_of_opcode(P_MEDIA_VOLUME), status_builtin<media_volume>);
}

}  // namespace tavrin::script
