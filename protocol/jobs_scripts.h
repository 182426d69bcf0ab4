// protocol/jobs_scripts.h: the jobs that hand the client's input and
// reports to object scripts (touches, clicks, collisions, menus, keys,
// camera focus, shots, dropped images, data read from the inventory), and
// the events by which scripts steer the client. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Vehicle collisions ----

// Impact in kg x mm/s (f32).
#define TAVRIN_VEHICLE_AVATAR_COLLISION_FIELDS(FIELD) \
  FIELD(vehicle, 4, 4) /* u32 object id */            \
  FIELD(avatar, 8, 4) /* u32 session slot */          \
  FIELD(impact, 12, 4)
TAVRIN_FIXED_JOB(request_vehicle_avatar_collision, REQUEST_TYPE_VEHICLE_AVATAR_COLLISION,
                 TAVRIN_VEHICLE_AVATAR_COLLISION_FIELDS)

#define TAVRIN_VEHICLE_VEHICLE_COLLISION_FIELDS(FIELD) \
  FIELD(vehicle, 4, 4) /* u32 object id */             \
  FIELD(other_vehicle, 8, 4) /* u32 object id */       \
  FIELD(impact, 12, 4)
TAVRIN_FIXED_JOB(request_vehicle_vehicle_collision, REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION,
                 TAVRIN_VEHICLE_VEHICLE_COLLISION_FIELDS)

#define TAVRIN_VEHICLE_OBJECT_COLLISION_FIELDS(FIELD) \
  FIELD(vehicle, 4, 4) /* u32 object id */            \
  FIELD(object, 8, 4) /* u32 object id */             \
  FIELD(impact, 12, 4)
TAVRIN_FIXED_JOB(request_vehicle_object_collision, REQUEST_TYPE_VEHICLE_OBJECT_COLLISION,
                 TAVRIN_VEHICLE_OBJECT_COLLISION_FIELDS)

// ---- Inventory data ----

// The name is 50 UTF-16 units, zero-padded.
#define TAVRIN_DATA_FROM_INVENTORY_FIELDS(FIELD) \
  FIELD(object, 4, 4) /* u32 object id */        \
  FIELD(item, 8, 4) /* u32 item number */        \
  FIELD(name, 12, 100)                           \
  FIELD(value, 112, 4)                           \
  FIELD(data, 116, 2048)
TAVRIN_FIXED_JOB(request_data_from_inventory, REQUEST_TYPE_DATA_FROM_INVENTORY,
                 TAVRIN_DATA_FROM_INVENTORY_FIELDS)

// ---- Dropped images ----

// The position and direction are 12 opaque bytes each for the server; the
// client puts the world point (24.8) and the mesh point there, three i32 each.
#define TAVRIN_EVENT_DROP_IMAGE_FIELDS(FIELD) \
  FIELD(picture, 4, 16) /* signature */       \
  FIELD(object, 20, 4) /* u32 object id */    \
  FIELD(value, 24, 1) /* i8 */                \
  FIELD(position, 25, 12)                     \
  FIELD(direction, 37, 12)
TAVRIN_FIXED_JOB(request_event_drop_image, REQUEST_TYPE_EVENT_DROP_IMAGE, TAVRIN_EVENT_DROP_IMAGE_FIELDS)

// ---- Shots and messages between servers ----

// `hit` 1: the avatar of `session_id` was hit; 0: a shot at nothing.
#define TAVRIN_SHOT_FIELDS(FIELD) \
  FIELD(hit, 4, 1)                \
  FIELD(session_id, 5, 2) /* u16 */
TAVRIN_FIXED_JOB(request_shot, REQUEST_TYPE_SHOT, TAVRIN_SHOT_FIELDS)

// A script's message to an object (or, object 0, to the application) of
// another server: `length` UTF-16 units of text follow the head. `kind`
// is the application's message kind, or the target item for an object.
#define TAVRIN_INTERTAVRIN_MESSAGE_FIELDS(FIELD) \
  FIELD(number, 4, 4) /* u32, per target */      \
  FIELD(sender, 8, 8) /* server id */            \
  FIELD(object, 16, 4) /* u32 */                 \
  FIELD(user, 20, 16) /* signature */            \
  FIELD(target, 36, 8) /* server id */           \
  FIELD(kind, 44, 4) /* u32 */                   \
  FIELD(name, 48, 32)                            \
  FIELD(length, 80, 2) /* u16 */
TAVRIN_VARIABLE_JOB(request_intertavrin_message, REQUEST_TYPE_INTERTAVRIN_MESSAGE,
                    TAVRIN_INTERTAVRIN_MESSAGE_FIELDS)

// ---- Blocking parts of a wearer's interface ----

// A worn object's blocking_parameters keep bit 30 of their options only
// when their last u32 holds this value; the server clears it otherwise and
// the client checks it again. Script authors pass it, so every server and
// client must agree on it: it is no setting.
constexpr uint32_t worn_blocking_guard = 0x7A4D1C35u;
constexpr uint32_t worn_blocking_guarded_bit = 1u << 30;

}  // namespace tavrin
