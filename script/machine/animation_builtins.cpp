// The animation built-ins: a script plays the animation items of its
// object on avatars and on its own object, and a worn object overrides its
// wearer's standard animations.
#include <cstring>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/object_animations.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/animation_slots.h"
#include "server/world/object_bursts.h"
#include "server/world/vehicle_control.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
constexpr uint8_t world_channel = 6;
constexpr int32_t highest_override_type = 4;

const uint8_t zero_key[key_size] = {};
const uint8_t null_signature[16] = {};

// Falls back to the shared zero_key array when the call has no bytes for the argument, so callers
// always get a pointer they can read 16 bytes from.
const uint8_t* key_at(builtin_call& call, int i) {
  const uint8_t* key = call.bytes_at(i, key_size);
  return key ? key : zero_key;
}

// The signature of the animation item named by the first argument: 0, or
// -1 after the start and stop family's error line.
int32_t animation_named(builtin_call& call, uint8_t signature[16]) {
  uint8_t row[item_row_size];
  if (find_named_item(call, 0, row, "animation name invalid", "animation not found") < 0) return -1;
  // The type is checked before the content is copied, because the content counts as an animation
  // signature only for this item type.
  if (row[item_type] != item_type_animation) return report_failure(call, "animation is not bvh");
  std::memcpy(signature, row + item_content, 16);
  return 0;
}

// The same lookup without a line, for the is_ built-ins.
bool animation_found(builtin_call& call, uint8_t signature[16]) {
  const string_in_place text = call.string_at(0);
  uint8_t name[script_name_size];
  uint8_t row[item_row_size];
  // A missing or unusable name is simply false here, where animation_named would write a line.
  if (text.length == 0 || make_item_name(name, {text.units, text.length}) < 0) return false;
  if (find_object_item(call.event(), name, row) < 0) return false;
  // Charged only once a row was found; the misses above return before it.
  charge_slice(call, slice_cost_per_row);
  if (row[item_type] != item_type_animation) return false;
  std::memcpy(signature, row + item_content, 16);
  return true;
}

// Whether the avatar of the slot sits on the object or drives it.
bool carries(uint32_t slot, uint32_t object_id) {
  // Held across both tests, so the seat and the driving state are read under one lock. It is
  // released on return, so the answer describes only that moment.
  section_guard guard(session_lock());
  const session_state& s = session_of(slot);
  const vehicle_control& v = vehicle_control_of(slot);
  return (s.u8(session_sitting) != 0 && s.u32(session_seat_object) == object_id) ||
         (v.driving && v.vehicle_id == object_id);
}

// The object that started an avatar's animation: the script's worn object,
// or the script's object when the avatar sits on it or drives it.
int32_t animation_source(builtin_call& call, uint32_t slot) {
  // The worn test comes first, so a worn object does not take the session lock.
  if (call.worn() || carries(slot, call.object_id())) return static_cast<int32_t>(call.object_id());
  return no_animation_source;
}

// --- avatars ------------------------------------------------------------

template <bool start>
int32_t play_on_avatar(builtin_call& call) {
  uint8_t signature[16];
  // The item is resolved before the avatar, so a wrong name is reported even when the avatar has
  // no session.
  if (animation_named(call, signature) < 0) return -1;
  const uint8_t* avatar = key_at(call, 1);
  const int32_t session = find_session_of_avatar(avatar);
  // An avatar without a session, or one the script may not act on, gives 0 without a line: the
  // script sees no failure and nothing is played.
  if (session < 0 || !may_act_on_avatar(call.event(), avatar)) return 0;
  const uint32_t slot = static_cast<uint32_t>(session);
  avatar_animation(signature, slot, start, animation_source(call, slot));
  return 0;
}

uint32_t is_animation_active(builtin_call& call) {
  uint8_t signature[16];
  if (!animation_found(call, signature)) return 0;
  const int32_t session = find_session_of_avatar(key_at(call, 1));
  // The sign is tested before the cast, since a negative session would become a huge slot number.
  // An avatar without a session gives the same 0 as an inactive animation.
  return session >= 0 && avatar_animation_active(static_cast<uint32_t>(session), signature) ? 1 : 0;
}

// --- the script's object ------------------------------------------------

int32_t play_on_placed_object(builtin_call& call, bool start, const uint8_t signature[16]) {
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  // The row and its parts are read together because the write below needs both.
  if (read_script_object(call, record, parts) < 0) return -1;
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  // Stays false unless the call below finds something to change.
  bool changed = false;
  placed_object_animation(changed, record[object_has_animations], start, signature, stamp, call.object_id());
  // Without a change the row is neither written nor sent, and it keeps its old animation stamp.
  if (!changed) return 0;
  // The stamp goes into the row before the write, so the stored row and the one sent to the area
  // carry the same value.
  put_i64le(record + object_animations_stamp, stamp);
  if (write_object_and_meshes(parts, record) != 0) return report_internal_fault(call, "object not written");
  send_area_objects(world_channel, record, since);
  return 0;
}

// A placed object keeps its animations in its row and goes through a read, write and send. A worn
// object goes to worn_object_animation instead, with no row touched here.
template <bool start>
int32_t play_on_object(builtin_call& call) {
  uint8_t signature[16];
  if (animation_named(call, signature) < 0) return -1;
  if (!call.worn()) return play_on_placed_object(call, start, signature);
  // A worn object whose wearer has no session returns 0 and starts or stops nothing.
  if (wearer_session(call.object_id()) < 0) return 0;
  worn_object_animation(signature, start, call.object_id());
  return 0;
}

// Follows the same split between worn and placed as play_on_object, but only reads. An item that
// is not found, an absent wearer and an unreadable row all give 0, so the script cannot tell them
// from an inactive animation.
uint32_t object_is_animation_active(builtin_call& call) {
  uint8_t signature[16];
  if (!animation_found(call, signature)) return 0;
  if (call.worn())
    return wearer_session(call.object_id()) >= 0 && worn_object_animation_active(call.object_id(), signature) ? 1 : 0;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_script_object(call, record, parts) < 0) return 0;
  // Compared with a fresh time stamp, so the answer is for the moment of the call.
  return placed_object_animation_active(record, signature, new_time_stamp()) ? 1 : 0;
}

// --- overrides ----------------------------------------------------------

int32_t override_animation(builtin_call& call) {
  if (require_worn_object(call) < 0) return -1;
  // Integers are counted apart from texts, so this is the call's first integer while string_at(0)
  // is its first text.
  const int32_t type = call.int_at(0);
  // 0 and 4 pass, -1 and 5 are reported. The cast to unsigned further down relies on this check.
  if (type < 0 || type > highest_override_type) return report_failure(call, "type must be 0..4");
  uint8_t signature[16];
  std::memcpy(signature, null_signature, 16);
  // A name of length 0 skips the item lookup, and the signature copied from null_signature is
  // passed on.
  if (call.string_at(0).length > 0) {
    uint8_t row[item_row_size];
    if (find_named_item(call, 0, row, "item name invalid", "item not found") < 0) return -1;
    if (row[item_type] != item_type_animation) return report_failure(call, "item must be animation");
    std::memcpy(signature, row + item_content, 16);
  }
  // The wearer is looked up last, so a wrong type or item name is reported even when the wearer
  // has no session; with correct arguments that case returns 0 quietly.
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return 0;
  // The object's id goes along with the signature, so the override is recorded together with the
  // object that set it.
  set_animation_override(static_cast<uint32_t>(wearer), static_cast<uint32_t>(type), signature, call.object_id());
  return 0;
}

}  // namespace

// Start and stop share one template whose bool argument fixes the direction at compile time.
// Bodies that return 0 or -1 are wrapped by status_builtin, and those whose result is the script's
// answer by scalar_builtin.
void add_animation_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_START_ANIMATION), status_builtin<play_on_avatar<true>>);
  set(slot_of_opcode(P_STOP_ANIMATION), status_builtin<play_on_avatar<false>>);
  set(slot_of_opcode(P_IS_ANIMATION_ACTIVE), scalar_builtin<is_animation_active>);
  set(slot_of_extended(P_OBJECT_START_ANIMATION), status_builtin<play_on_object<true>>);
  set(slot_of_extended(P_OBJECT_STOP_ANIMATION), status_builtin<play_on_object<false>>);
  set(slot_of_extended(P_OBJECT_IS_ANIMATION_ACTIVE), scalar_builtin<object_is_animation_active>);
  set(slot_of_opcode(P_OVERRIDE_ANIMATION), status_builtin<override_animation>);
}

}  // namespace tavrin::script
