// The wearing built-ins: a script dresses an avatar with the object,
// texture, shape and override animation items of its object, takes worn
// objects, textures and shapes off, lists the objects an avatar wears, and
// lets a worn object block parts of its wearer's interface. The machine has
// made the clothes wait before these bodies run.
#include <cstring>
#include <span>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "protocol/jobs_scripts.h"
#include "script/machine/avatar_access.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/object_item_sender.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/attachment_ids.h"
#include "server/core/dispatch_io.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
// The layout is type 4, kind 1, name 32, body part 4 and layer 4 bytes, which adds up to 45.
constexpr uint32_t unwear_event_size = 45;
constexpr uint8_t unwear_texture_kind = 1;
constexpr uint8_t unwear_shape_kind = 9;
constexpr uint32_t blocking_parameters_size = 32;
constexpr uint32_t block_worn_event_size = 8 + blocking_parameters_size;
constexpr int32_t highest_body_part = 5;
constexpr int32_t highest_layer = 4;

const uint8_t zero_key[key_size] = {};

// A missing argument yields a static array of 16 bytes, so callers can pass the result on without
// a null test.
const uint8_t* key_at(builtin_call& call, int i) {
  const uint8_t* key = call.bytes_at(i, key_size);
  return key ? key : zero_key;
}

script_text text_at(builtin_call& call, int i) {
  const string_in_place s = call.string_at(i);
  return {s.units, s.length};
}

// The session of an online avatar the script may control, or -1.
int32_t controlled_session(builtin_call& call, const uint8_t* avatar) {
  // The right to act is tested before the session lookup, and both failures give the same -1, so
  // callers can't tell a refusal from an avatar that is offline.
  if (!may_act_on_avatar(call.event(), avatar)) return -1;
  return find_session_of_avatar(avatar);
}

// --- dressing -----------------------------------------------------------

// wear_object and $wo: the object item goes to the avatar's client, worn
// for good only when asked.
int32_t wear_object(builtin_call& call) {
  uint8_t row[item_row_size];
  if (find_named_item(call, 1, row, "item_name invalid", "item_name not found") < 0) return -1;
  if (row[item_type] != item_type_object) return report_failure(call, "item is not object");
  const int32_t session = controlled_session(call, key_at(call, 0));
  // An avatar that is offline or out of the script's control is not an error for the script,
  // unlike a bad item name or type above.
  if (session < 0) return 0;
  // Values and addresses are numbered separately: value 0 is the flag, while addresses 0 and 1 are
  // the avatar and the item name. The count is tested first because the flag may be absent, and
  // then the object is worn temporarily.
  const bool permanent = call.args.value_count > 0 && call.bool_at(0);
  return send_object_item(static_cast<uint32_t>(session), row, object_item_wear_mode, !permanent, call.object_id());
}

template <uint8_t type>
int32_t wear_simple_item(builtin_call& call) {
  // The item type is a template argument so that each type gives a distinct function for the
  // built-in table. The final 0 stands where wear_override_animation passes its override type.
  return give_and_wear_item(call, key_at(call, 0), text_at(call, 1), call.bool_at(0), type, 0);
}

// Types 0..4, 100..103, 200..207, 300..307 and 400..407.
bool is_override_type(int32_t type) {
  if (type >= 0 && type <= 4) return true;
  if (type >= 100 && type <= 103) return true;
  // Splits the number into a group and an index: 307 gives 3 and 7 and is accepted, 408 gives 4
  // and 8 and is refused. 104 falls in group 1, which only the line above may accept.
  const int32_t hundreds = type / 100;
  return type > 0 && hundreds >= 2 && hundreds <= 4 && type % 100 <= 7;
}

int32_t wear_override_animation(builtin_call& call) {
  const int32_t type = call.int_at(0);
  if (!is_override_type(type)) return -1;
  return give_and_wear_item(call, key_at(call, 0), text_at(call, 1), call.bool_at(1), item_type_animation,
                            static_cast<uint32_t>(type));
}

// --- undressing ---------------------------------------------------------

// A name of 1 to 32 characters (a pattern for the client).
bool valid_pattern(script_text name) { return name.length >= 1 && name.length <= script_name_size; }

// Asks the avatar's client to take off textures or shapes whose name matches. The caller must have
// passed the name through valid_pattern, because the copy below fills a buffer of script_name_size
// units without checking the length. Nothing is sent when the avatar can't be controlled.
void send_unwear_simple(builtin_call& call, uint8_t kind, int32_t body_part, int32_t layer) {
  const int32_t session = controlled_session(call, key_at(call, 0));
  if (session < 0) return;
  const script_text name = text_at(call, 1);
  char16_t units[script_name_size] = {};
  for (uint32_t i = 0; i < name.length; i++) units[i] = name.at(i);
  uint8_t event[unwear_event_size] = {};
  put_u32le(event, EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS);
  event[4] = kind;
  // The name is narrowed to bytes in a field of fixed size; the event was zeroed, so what a short
  // name leaves unused stays 0.
  narrow_text(std::span<uint8_t>(event + 5, script_name_size), units, name.length);
  put_i32le(event + 37, body_part);
  put_i32le(event + 41, layer);
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(session)}, event, sizeof event);
}

int32_t unwear_texture(builtin_call& call) {
  const int32_t body_part = call.int_at(0);
  const int32_t layer = call.int_at(1);
  // Body part and layer may each be -1, one below their first real index. Arguments are judged
  // before the avatar is looked up, so a bad one gives -1 even when the avatar is offline.
  if (!valid_pattern(text_at(call, 1)) || body_part < -1 || body_part > highest_body_part || layer < -1 ||
      layer > highest_layer)
    return -1;
  send_unwear_simple(call, unwear_texture_kind, body_part, layer);
  return 0;
}

int32_t unwear_shape(builtin_call& call) {
  if (!valid_pattern(text_at(call, 1))) return -1;
  // Shapes have no body part or layer to choose, so both fields carry -1.
  send_unwear_simple(call, unwear_shape_kind, -1, -1);
  return 0;
}

int32_t unwear_named_object(builtin_call& call) {
  const script_text pattern = text_at(call, 1);
  if (!valid_pattern(pattern)) return -1;
  const int32_t session = controlled_session(call, key_at(call, 0));
  if (session >= 0) unwear_objects(pattern, static_cast<uint32_t>(session));
  return 0;
}

// --- worn objects -------------------------------------------------------

void next_worn_object(builtin_call& call, std::span<char16_t> buffer) {
  // The cursor is the script's own integer, read and rewritten on each call, so the position in
  // the list lives in the script and not in the server.
  uint8_t* cursor = call.bytes_at(1, 4);
  const int32_t session = find_session_of_avatar(key_at(call, 0));
  if (!cursor) return;
  if (session < 0) {
    // An offline avatar resets the cursor to 0 and leaves the text buffer untouched.
    put_u32le(cursor, 0);
    return;
  }
  int32_t index = get_i32le(cursor);
  uint8_t name[script_name_size];
  next_worn_object_name(name, index, static_cast<uint32_t>(session));
  put_i32le(cursor, index);
  // Widens each byte to one text unit, stopping at whichever of the name field and the buffer is
  // shorter.
  for (uint32_t i = 0; i < script_name_size && i < buffer.size(); i++) buffer[i] = name[i];
}

int32_t block_worn_object(builtin_call& call) {
  if (require_worn_object(call) < 0) return -1;
  const uint8_t* parameters = call.bytes_at(0, blocking_parameters_size);
  const int32_t wearer = wearer_session(call.object_id());
  if (!parameters || wearer < 0) return 0;
  // Needs no zeroing, since the type, the slot and the 32 parameter bytes cover all 40 bytes.
  uint8_t event[block_worn_event_size];
  put_u32le(event, EVENT_TYPE_BLOCK_WORN_ATTACHMENT);
  put_u32le(event + 4, attachment_slot_of_id(call.object_id()));
  std::memcpy(event + 8, parameters, blocking_parameters_size);
  // The last 4 parameter bytes must equal the guard value for the guarded bit to survive.
  // Otherwise the bit is cleared in the event's copy, so the script's own record stays as it was
  // and the other bits still go out.
  if (get_u32le(event + 8 + blocking_parameters_size - 4) != worn_blocking_guard)
    put_u32le(event + 8, get_u32le(event + 8) & ~worn_blocking_guarded_bit);
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(wearer)}, event, sizeof event);
  return 0;
}

// unwear_object() without arguments takes off the script's own object: the
// machine's body, kept when the table is built.
builtin_body unwear_own_object = nullptr;

runtime_error_code unwear_object(machine& m, const builtin_args& args) {
  // The number of address arguments tells the two forms apart: none means the script's own object,
  // handled by the saved body.
  if (args.address_count == 0 && unwear_own_object) return unwear_own_object(m, args);
  return status_builtin<unwear_named_object>(m, args);
}

}  // namespace

// Must run once, on a table that already holds the machine's bodies. A second run on the same
// table would save unwear_object as its own fallback, and the form without arguments would then
// call itself without end.
void add_wearing_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  // Read before the slot is overwritten just below; in the other order the machine's body would be
  // lost.
  unwear_own_object = table.bodies[slot_of_extended(P_UNWEAR_OBJECT)];
  set(slot_of_extended(P_UNWEAR_OBJECT), unwear_object);
  set(slot_of_opcode(P_WEAR_OBJECT0), status_builtin<wear_object>);
  set(slot_of_extended(P_WEAR_OBJECT), status_builtin<wear_object>);
  set(slot_of_extended(P_WEAR_TEXTURE), status_builtin<wear_simple_item<item_type_texture>>);
  set(slot_of_extended(P_WEAR_SHAPE), status_builtin<wear_simple_item<item_type_shape>>);
  set(slot_of_extended(P_WEAR_OVERRIDE_ANIMATION), status_builtin<wear_override_animation>);
  set(slot_of_extended(P_UNWEAR_TEXTURE), status_builtin<unwear_texture>);
  set(slot_of_extended(P_UNWEAR_SHAPE), status_builtin<unwear_shape>);
  set(slot_of_extended(P_NEXT_WORN_OBJECT), text_builtin<script_name_size, next_worn_object>);
  set(slot_of_opcode(P_BLOCK_WORN_OBJECT), status_builtin<block_worn_object>);
}

}  // namespace tavrin::script
