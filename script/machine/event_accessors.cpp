// The event accessors: the data of the event being run (who touched and
// where, who clicked, what collided, who sent a message), each allowed
// only in the events whose parameters it reads. Positions in the
// parameters are stored x, height, y; the scripts receive x, y, height.
#include <cstring>
#include <initializer_list>

#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"

namespace tavrin::script {

namespace {

// Compared with event_number of the event being run; each accessor lists the events it accepts.
enum event_number : uint32_t {
  event_touch = 2,
  event_message_received = 4,
  event_click_avatar = 5,
  event_collision = 6,
  event_image_dropped = 12,
  event_collision_vehicle_avatar = 18,
  event_collision_vehicle_vehicle = 19,
  event_collision_vehicle_object = 22,
  event_tavrin_message_received = 23,
};

// Both message events are read at this same offset for the owner's key.
constexpr uint32_t sender_owner_offset = 2070;

bool event_is(const builtin_call& call, std::initializer_list<uint32_t> events) {
  for (uint32_t e : events)
    if (call.event().event_number == e) return true;
  return false;
}

// An offset has meaning only in the layout of one kind of event, so the accessors check the event
// before they read through this.
const uint8_t* parameters(const builtin_call& call, uint32_t offset) { return call.event().parameters + offset; }

// Copies a 16-byte key of the parameters into the key result.
void give_key(builtin_call& call, uint32_t offset) {
  // Without a result buffer the copy is skipped and the accessor still reports success.
  if (uint8_t* out = call.result(16)) std::memcpy(out, parameters(call, offset), 16);
}
// Called before the event check, so that a refused call leaves zeros in the result and not
// whatever was there before.
void zero_result(builtin_call& call, uint32_t size) {
  if (uint8_t* out = call.result(size)) std::memset(out, 0, size);
}

// --- touch and image drop ------------------------------------------------------

constexpr const char* touch_line = "only allowed in event touch/image_dropped";

// Offset of a field in TOUCH, or in IMAGE_DROPPED (16 bytes further).
uint32_t touch_offset(const builtin_call& call, uint32_t offset) {
  // The mesh number at 16 in a touch is at 32 in an image drop, and the world position moves from
  // 20 to 36. The avatar's key is at 0 in both, so touched_avatar does not need this.
  return call.event().event_number == event_image_dropped ? offset + 16 : offset;
}

int32_t touched_avatar(builtin_call& call) {
  zero_result(call, 16);
  if (!event_is(call, {event_touch, event_image_dropped})) return report_failure(call, touch_line);
  give_key(call, 0);
  return 0;
}

int32_t touched_mesh_nr(builtin_call& call) {
  if (!event_is(call, {event_touch, event_image_dropped})) return report_failure(call, touch_line);
  // Meshes are stored counting from 0 and scripts count from 1. A stored 0xFFFFFFFF wraps round to
  // 0.
  call.value = get_u32le(parameters(call, touch_offset(call, 16))) + 1;
  return 0;
}

int32_t touched_world_position(builtin_call& call) {
  zero_result(call, 12);
  if (!event_is(call, {event_touch, event_image_dropped})) return report_failure(call, touch_line);
  const uint8_t* p = parameters(call, touch_offset(call, 20));
  if (uint8_t* out = call.result(12)) {
    // The three values are copied as raw 32-bit patterns with the last two swapped: stored (1, 5,
    // 2) is given as (1, 2, 5).
    put_u32le(out, get_u32le(p));
    put_u32le(out + 4, get_u32le(p + 8));
    put_u32le(out + 8, get_u32le(p + 4));
  }
  return 0;
}

int32_t touched_mesh_position(builtin_call& call) {
  zero_result(call, 12);
  if (!event_is(call, {event_touch, event_image_dropped})) return report_failure(call, touch_line);
  const uint8_t* p = parameters(call, touch_offset(call, 32));
  if (uint8_t* out = call.result(12)) {
    // Maps each result place to its stored place, which swaps height and y. Unlike the world
    // position, these are ints in thousandths and have to be converted: stored (1500, 250, -2000)
    // is given as about (1.5, -2.0, 0.25).
    const int order[3] = {0, 2, 1};
    for (int k = 0; k < 3; k++) {
      const float metres = static_cast<float>(get_i32le(p + 4 * order[k])) * 0.001f;
      put_u32le(out + 4 * k, float_bits(metres));
    }
  }
  return 0;
}

// --- click ---------------------------------------------------------------------

constexpr const char* click_line = "only allowed in event CLICK_AVATAR";

int32_t clicking_avatar(builtin_call& call) {
  zero_result(call, 16);
  if (!event_is(call, {event_click_avatar})) return report_failure(call, click_line);
  // The parameters hold two keys in a row: the avatar who clicked at 0, and the one who was
  // clicked at 16.
  give_key(call, 0);
  return 0;
}

int32_t clicked_avatar(builtin_call& call) {
  zero_result(call, 16);
  if (!event_is(call, {event_click_avatar})) return report_failure(call, click_line);
  give_key(call, 16);
  return 0;
}

// --- collisions ----------------------------------------------------------------

constexpr const char* collision_line = "only allowed in event COLLISION";

int32_t collision_avatar(builtin_call& call) {
  zero_result(call, 16);
  // All four collision events have the avatar's key at offset 0, so one read serves them; the
  // other collision accessors accept fewer events because their fields differ.
  if (!event_is(call, {event_collision, event_collision_vehicle_avatar, event_collision_vehicle_vehicle,
                       event_collision_vehicle_object}))
    return report_failure(call, "only allowed in events COLLISION");
  give_key(call, 0);
  return 0;
}

int32_t collision_mesh_nr(builtin_call& call) {
  if (!event_is(call, {event_collision})) return report_failure(call, collision_line);
  // The mesh number is a single signed byte here, not the 32-bit value of a touch. The sign has to
  // be extended before adding 1: 0xFF is -1 and gives 0, where an unsigned reading would give 256.
  call.value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*parameters(call, 20))) + 1);
  return 0;
}

int32_t collision_normal(builtin_call& call) {
  zero_result(call, 12);
  if (!event_is(call, {event_collision})) return report_failure(call, collision_line);
  // The normal comes straight after the one-byte mesh number at 20, so its values are not aligned
  // and are read with get_u32le, not through a float pointer. Height and y are swapped as for
  // positions.
  const uint8_t* p = parameters(call, 21);
  if (uint8_t* out = call.result(12)) {
    put_u32le(out, get_u32le(p));
    put_u32le(out + 4, get_u32le(p + 8));
    put_u32le(out + 8, get_u32le(p + 4));
  }
  return 0;
}

int32_t collision_force(builtin_call& call) {
  if (!event_is(call, {event_collision_vehicle_avatar, event_collision_vehicle_vehicle, event_collision_vehicle_object}))
    return report_failure(call, "only allowed in event COLLISION_VEHICLE_xxx");
  // The 32 bits are handed over as stored, with no conversion. Plain COLLISION is refused because
  // this field belongs to the vehicle events.
  call.value = get_u32le(parameters(call, 16));
  return 0;
}

int32_t collision_object_id(builtin_call& call) {
  // The vehicle-avatar event is left out, though collision_force accepts it. In plain COLLISION
  // offset 20 holds the mesh byte, so reading an id there would give nonsense.
  if (!event_is(call, {event_collision_vehicle_vehicle, event_collision_vehicle_object}))
    return report_failure(call, "only allowed in event COLLISION_VEHICLE_VEHICLE or COLLISION_VEHICLE_OBJECT");
  call.value = get_u32le(parameters(call, 20));
  return 0;
}

// --- messages ------------------------------------------------------------------

int32_t sender_object_owner(builtin_call& call) {
  // As with the other key results, the zeroing comes first, so a script that asks in the wrong
  // event gets a null key along with the failure.
  zero_result(call, 16);
  if (!event_is(call, {event_message_received, event_tavrin_message_received}))
    return report_failure(call, "only allowed in event message_received");
  give_key(call, sender_owner_offset);
  return 0;
}

}  // namespace

void add_event_accessor_builtins(builtin_table& table) {
  // Takes a finished slot number, so each entry must go through slot_of_opcode or slot_of_extended
  // according to its numbering. status_builtin adapts the accessors, which return a status and
  // leave their answer in the call, to the table's builtin_body type.
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_TOUCHED_AVATAR), status_builtin<touched_avatar>);
  set(slot_of_opcode(P_TOUCHED_MESH_NR), status_builtin<touched_mesh_nr>);
  set(slot_of_opcode(P_TOUCHED_WORLD_POSITION), status_builtin<touched_world_position>);
  set(slot_of_opcode(P_TOUCHED_MESH_POSITION), status_builtin<touched_mesh_position>);
  set(slot_of_opcode(P_CLICKING_AVATAR), status_builtin<clicking_avatar>);
  set(slot_of_opcode(P_CLICKED_AVATAR), status_builtin<clicked_avatar>);
  set(slot_of_opcode(P_COLLISION_AVATAR), status_builtin<collision_avatar>);
  set(slot_of_opcode(P_COLLISION_MESH_NR), status_builtin<collision_mesh_nr>);
  set(slot_of_opcode(P_COLLISION_NORMAL), status_builtin<collision_normal>);
  set(slot_of_extended(P_COLLISION_FORCE), status_builtin<collision_force>);
  set(slot_of_extended(P_COLLISION_OBJECT_ID), status_builtin<collision_object_id>);
  set(slot_of_opcode(P_SENDER_OBJECT_OWNER), status_builtin<sender_object_owner>);
}

}  // namespace tavrin::script
