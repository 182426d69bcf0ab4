// protocol/jobs_objects.h: the object requests of channel 6 and their
// events (creating, opening, moving, naming, meshes and their locks,
// items, script locks and listings, rezzing, attaching, appearance). See
// protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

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
