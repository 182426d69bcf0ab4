// protocol/jobs_objects.h: the object requests of channel 6 and their
// events (creating, opening, moving, naming, meshes and their locks,
// items, script locks and listings, rezzing, attaching, appearance). See
// protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Creating, opening, deleting, moving ----

// The new object's place: area, x, z and y millimetres, rotation, level.
#define TAVRIN_CREATE_OBJECT_FIELDS(FIELD) \
  FIELD(area, 4, 2)                        \
  FIELD(x_mm, 6, 2)                        \
  FIELD(z_mm, 8, 2)                        \
  FIELD(y_mm, 10, 2)                       \
  FIELD(rotation, 12, 8)                   \
  FIELD(z_level, 20, 1)
TAVRIN_FIXED_JOB(request_create_object, REQUEST_TYPE_CREATE_OBJECT, TAVRIN_CREATE_OBJECT_FIELDS)

#define TAVRIN_OBJECT_ID_FIELDS(FIELD) FIELD(object_id, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_open_object, REQUEST_TYPE_OPEN_OBJECT, TAVRIN_OBJECT_ID_FIELDS)
TAVRIN_FIXED_JOB(request_delete_object, REQUEST_TYPE_DELETE_OBJECT, TAVRIN_OBJECT_ID_FIELDS)

// x, y and z as area (or level) << 16 | millimetres, then the packed
// rotation.
#define TAVRIN_MOVE_OBJECT_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */       \
  FIELD(x, 8, 4) /* u32 */               \
  FIELD(y, 12, 4) /* u32 */              \
  FIELD(z, 16, 4) /* u32 */              \
  FIELD(rotation, 20, 8)
TAVRIN_FIXED_JOB(request_move_object, REQUEST_TYPE_MOVE_OBJECT, TAVRIN_MOVE_OBJECT_FIELDS)

#define TAVRIN_SET_OBJECT_NAME_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */           \
  FIELD(name, 8, 32)
TAVRIN_FIXED_JOB(request_set_object_name, REQUEST_TYPE_SET_OBJECT_NAME, TAVRIN_SET_OBJECT_NAME_FIELDS)

#define TAVRIN_SET_OBJECT_ATTRIBUTES_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */                 \
  FIELD(attributes, 8, 2) /* u16 */                \
  FIELD(price, 10, 4) /* u32 */
TAVRIN_FIXED_JOB(request_set_object_attributes, REQUEST_TYPE_SET_OBJECT_ATTRIBUTES,
                 TAVRIN_SET_OBJECT_ATTRIBUTES_FIELDS)

// ---- Meshes ----

#define TAVRIN_SET_OBJECT_MESH_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */           \
  FIELD(operation, 8, 1)                     \
  FIELD(mesh_nr, 9, 1)                       \
  FIELD(signature, 10, 16) /* the mesh's */
TAVRIN_FIXED_JOB(request_set_object_mesh, REQUEST_TYPE_SET_OBJECT_MESH, TAVRIN_SET_OBJECT_MESH_FIELDS)

// To the area's listeners: the object's area and number, then the request's
// operation, mesh and signature.
#define TAVRIN_MESH_PART_EVENT_FIELDS(FIELD) \
  FIELD(area, 4, 2)                          \
  FIELD(number, 6, 2) /* u16 */              \
  FIELD(operation, 8, 1)                     \
  FIELD(mesh_nr, 9, 1)                       \
  FIELD(signature, 10, 16)
TAVRIN_FIXED_JOB(event_insert_update_or_delete_mesh_part, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART,
                 TAVRIN_MESH_PART_EVENT_FIELDS)

// The changed fields of the mesh's part, as the part holds them.
#define TAVRIN_MESH_POSITION_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */         \
  FIELD(mesh_nr, 8, 1)                     \
  FIELD(change, 9, 14)
TAVRIN_FIXED_JOB(request_update_object_mesh_position, REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION,
                 TAVRIN_MESH_POSITION_FIELDS)
#define TAVRIN_MESH_OPTION_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */       \
  FIELD(mesh_nr, 8, 1)                   \
  FIELD(change, 9, 32)
TAVRIN_FIXED_JOB(request_update_object_mesh_option, REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION,
                 TAVRIN_MESH_OPTION_FIELDS)
static_assert(request_update_object_mesh_position::change == request_update_object_mesh_option::change);

// ---- Mesh locks ----

#define TAVRIN_MESH_LOCK_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */     \
  FIELD(mesh_nr, 8, 1)
TAVRIN_FIXED_JOB(request_lock_mesh, REQUEST_TYPE_LOCK_MESH, TAVRIN_MESH_LOCK_FIELDS)
TAVRIN_FIXED_JOB(request_unlock_mesh, REQUEST_TYPE_UNLOCK_MESH, TAVRIN_MESH_LOCK_FIELDS)

// Result 0: locked for this client, 7: locked already.
#define TAVRIN_MESH_LOCKED_FIELDS(FIELD) \
  TAVRIN_MESH_LOCK_FIELDS(FIELD)         \
  FIELD(result, 9, 4) /* u32 */
TAVRIN_FIXED_JOB(event_mesh_locked, EVENT_TYPE_MESH_LOCKED, TAVRIN_MESH_LOCKED_FIELDS)

// ---- Errors ----

// The request type refused and the reason.
#define TAVRIN_OBJECT_ERROR_FIELDS(FIELD) \
  FIELD(request_type, 4, 4) /* u32 */     \
  FIELD(reason, 8, 4) /* u32, an object error code */
TAVRIN_FIXED_JOB(event_object_error, EVENT_TYPE_OBJECT_ERROR, TAVRIN_OBJECT_ERROR_FIELDS)

// ---- Items ----

// An item as the requests write it, from its type on.
#define TAVRIN_ITEM_FIELDS_FIELDS(FIELD) \
  FIELD(type, 0, 1)                      \
  FIELD(name, 1, 32)                     \
  FIELD(content, 33, 16) /* signature */ \
  FIELD(settings, 49, 20)
TAVRIN_JOB_RECORD(item_fields, TAVRIN_ITEM_FIELDS_FIELDS)

#define TAVRIN_LOAD_OBJECT_ITEMS_FIELDS(FIELD) \
  FIELD(tag, 4, 4) /* echoed */                \
  FIELD(object_id, 8, 4) /* u32 */
TAVRIN_FIXED_JOB(request_load_object_items, REQUEST_TYPE_LOAD_OBJECT_ITEMS,
                 TAVRIN_LOAD_OBJECT_ITEMS_FIELDS)

#define TAVRIN_ADD_OBJECT_ITEM_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */           \
  FIELD(item, 8, 69) /* item_fields */
TAVRIN_FIXED_JOB(request_add_object_item, REQUEST_TYPE_ADD_OBJECT_ITEM, TAVRIN_ADD_OBJECT_ITEM_FIELDS)

#define TAVRIN_UPDATE_OBJECT_ITEM_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */              \
  FIELD(item_nr, 8, 4) /* u32 */                \
  FIELD(item, 12, 69) /* item_fields */
TAVRIN_FIXED_JOB(request_update_object_item, REQUEST_TYPE_UPDATE_OBJECT_ITEM,
                 TAVRIN_UPDATE_OBJECT_ITEM_FIELDS)
static_assert(item_fields::size == 69);

// `count` items of 80 bytes follow the head.
#define TAVRIN_LOAD_OBJECT_ITEMS_EVENT_FIELDS(FIELD) \
  FIELD(tag, 4, 4) /* echoed */                      \
  FIELD(object_id, 8, 4) /* u32 */                   \
  FIELD(count, 12, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_load_object_items, EVENT_TYPE_LOAD_OBJECT_ITEMS,
                    TAVRIN_LOAD_OBJECT_ITEMS_EVENT_FIELDS)

// The item as an object's container lists it (80 bytes).
#define TAVRIN_OBJECT_ITEM_EVENT_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */             \
  FIELD(item, 8, 80)
TAVRIN_FIXED_JOB(event_object_item_added, EVENT_TYPE_OBJECT_ITEM_ADDED, TAVRIN_OBJECT_ITEM_EVENT_FIELDS)
TAVRIN_FIXED_JOB(event_object_item_updated, EVENT_TYPE_OBJECT_ITEM_UPDATED,
                 TAVRIN_OBJECT_ITEM_EVENT_FIELDS)

#define TAVRIN_OBJECT_ITEM_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */       \
  FIELD(item_nr, 8, 4) /* u32 */
TAVRIN_FIXED_JOB(request_delete_object_item, REQUEST_TYPE_DELETE_OBJECT_ITEM, TAVRIN_OBJECT_ITEM_FIELDS)
TAVRIN_FIXED_JOB(request_get_listing, REQUEST_TYPE_GET_LISTING, TAVRIN_OBJECT_ITEM_FIELDS)
TAVRIN_FIXED_JOB(event_object_item_deleted, EVENT_TYPE_OBJECT_ITEM_DELETED, TAVRIN_OBJECT_ITEM_FIELDS)

// The compiler's first error line (8-bit text).
#define TAVRIN_COMPILE_ERROR_FIELDS(FIELD) FIELD(error_line, 4, 120)
TAVRIN_FIXED_JOB(event_compile_error, EVENT_TYPE_COMPILE_ERROR, TAVRIN_COMPILE_ERROR_FIELDS)

// ---- Containers, rezzing, attaching ----

// The object `number` of an area; `buy` nonzero: buy it at `price`.
#define TAVRIN_GET_OBJECT_CONTAINER_AND_ITEMS_FIELDS(FIELD) \
  FIELD(area, 4, 2)                                         \
  FIELD(number, 6, 2) /* u16 */                             \
  FIELD(buy, 8, 1)                                          \
  FIELD(price, 9, 4) /* u32 */
TAVRIN_FIXED_JOB(request_get_object_container_and_items, REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS,
                 TAVRIN_GET_OBJECT_CONTAINER_AND_ITEMS_FIELDS)

// The copy of an object handed to the user's inventory: `count` item
// entries of 80 bytes follow the head.
#define TAVRIN_OBJECT_CONTAINER_AND_ITEMS_FIELDS(FIELD) \
  FIELD(one, 4, 4) /* u32, 1 */                         \
  FIELD(unused, 8, 37)                                  \
  FIELD(header, 45, 2640) /* the object container's header */ \
  FIELD(count, 2685, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_object_container_and_items, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS,
                    TAVRIN_OBJECT_CONTAINER_AND_ITEMS_FIELDS)

// The price the user is asked to pay for the object of an area.
#define TAVRIN_ASK_MONEY_TO_BUY_OBJECT_FIELDS(FIELD) \
  FIELD(owner, 4, 16) /* signature */                \
  FIELD(name, 20, 32)                                \
  FIELD(price, 52, 4) /* u32 */                      \
  FIELD(area, 56, 2)                                 \
  FIELD(number, 58, 2) /* u16 */
TAVRIN_FIXED_JOB(event_ask_money_to_buy_object, EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT,
                 TAVRIN_ASK_MONEY_TO_BUY_OBJECT_FIELDS)

// The object's container (its header, parts and items) follows the head.
#define TAVRIN_REZZ_OBJECT_FIELDS(FIELD) \
  FIELD(area, 4, 2)                      \
  FIELD(offsets, 6, 6)                   \
  FIELD(rotation, 12, 8)                 \
  FIELD(level, 20, 1)
TAVRIN_VARIABLE_JOB(request_rezz_object_from_container, REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER,
                    TAVRIN_REZZ_OBJECT_FIELDS)

// `notify_id` is handed back to the script of the object worn.
#define TAVRIN_ATTACH_OBJECT_FIELDS(FIELD) \
  FIELD(slot, 4, 4) /* u32 */              \
  FIELD(object, 8, 16) /* signature */     \
  FIELD(notify_id, 24, 4) /* u32 */        \
  FIELD(name, 28, 32)
TAVRIN_FIXED_JOB(request_attach_object, REQUEST_TYPE_ATTACH_OBJECT, TAVRIN_ATTACH_OBJECT_FIELDS)

// ---- Script locks ----

// Operation 0: watch, 1: unlock, 2: lock.
#define TAVRIN_SCRIPT_LOCK_FIELDS(FIELD) \
  FIELD(operation, 4, 4) /* u32 */       \
  FIELD(object_id, 8, 4) /* u32 */       \
  FIELD(item_nr, 12, 4) /* u32 */
TAVRIN_FIXED_JOB(request_script_lock, REQUEST_TYPE_SCRIPT_LOCK, TAVRIN_SCRIPT_LOCK_FIELDS)
#define TAVRIN_SCRIPT_LOCK_EVENT_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */             \
  FIELD(item_nr, 8, 4) /* u32 */               \
  FIELD(locked, 12, 1)
TAVRIN_FIXED_JOB(event_script_lock, EVENT_TYPE_SCRIPT_LOCK, TAVRIN_SCRIPT_LOCK_EVENT_FIELDS)

}  // namespace tavrin
