// protocol/jobs_areas.h: entering areas and the area events of channel 6
// (opened areas, deleted objects, object attributes, short information).
// An area is a u16: its x byte, then its y byte. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// The short information of an area.
#define TAVRIN_AREA_SHORT_INFO_FIELDS(FIELD) \
  FIELD(domain_id, 0, 4) /* u32 */           \
  FIELD(territory, 4, 4) /* u32 domain id */ \
  FIELD(kind, 8, 1)
TAVRIN_JOB_RECORD(area_short_info, TAVRIN_AREA_SHORT_INFO_FIELDS)

// ---- Entering ----

#define TAVRIN_AREA_SINCE_FIELDS(FIELD) \
  FIELD(area, 4, 2) /* u16 */           \
  FIELD(since, 6, 8) /* i64 time stamp */
TAVRIN_FIXED_JOB(request_enter_area, REQUEST_TYPE_ENTER_AREA, TAVRIN_AREA_SINCE_FIELDS)

// `count` entries of area_enter_entry follow the head.
#define TAVRIN_ENTER_MULTIPLE_AREAS_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_enter_multiple_areas, REQUEST_TYPE_ENTER_MULTIPLE_AREAS,
                    TAVRIN_ENTER_MULTIPLE_AREAS_FIELDS)
#define TAVRIN_AREA_ENTER_ENTRY_FIELDS(FIELD) \
  FIELD(area, 0, 2) /* u16 */                 \
  FIELD(since, 2, 8) /* i64 time stamp */
TAVRIN_JOB_RECORD(area_enter_entry, TAVRIN_AREA_ENTER_ENTRY_FIELDS)

#define TAVRIN_AREA_OPEN_FIELDS(FIELD) \
  FIELD(area, 4, 2) /* u16 */          \
  FIELD(short_info, 6, 9)              \
  FIELD(object_count, 15, 2) /* u16 */
TAVRIN_FIXED_JOB(event_area_open, EVENT_TYPE_AREA_OPEN, TAVRIN_AREA_OPEN_FIELDS)

// `count` u16 areas follow the head.
#define TAVRIN_AREAS_ENTERED_FIELDS(FIELD) \
  FIELD(stamp, 4, 8) /* i64 time stamp */  \
  FIELD(count, 12, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_areas_entered, EVENT_TYPE_AREAS_ENTERED, TAVRIN_AREAS_ENTERED_FIELDS)

// One u16 area per area left follows the type.
TAVRIN_VARIABLE_JOB(request_leave_areas, REQUEST_TYPE_LEAVE_AREAS, TAVRIN_NO_JOB_FIELDS)

// ---- Short information ----

#define TAVRIN_AREA_FIELDS(FIELD) FIELD(area, 4, 2) /* u16 */
TAVRIN_FIXED_JOB(request_area_short_info_changed, REQUEST_TYPE_AREA_SHORT_INFO_CHANGED,
                 TAVRIN_AREA_FIELDS)

#define TAVRIN_AREA_SHORT_INFO_CHANGED_FIELDS(FIELD) \
  FIELD(area, 4, 2) /* u16 */                        \
  FIELD(short_info, 6, 9)
TAVRIN_FIXED_JOB(event_area_short_info_changed, EVENT_TYPE_AREA_SHORT_INFO_CHANGED,
                 TAVRIN_AREA_SHORT_INFO_CHANGED_FIELDS)

// ---- Object lists of an area ----

// Runs of deleted_run follow the head.
TAVRIN_VARIABLE_JOB(event_delete_objects, EVENT_TYPE_DELETE_OBJECTS, TAVRIN_AREA_FIELDS)
#define TAVRIN_DELETED_RUN_FIELDS(FIELD) \
  FIELD(first, 0, 2) /* u16 object number */ \
  FIELD(count, 2, 2) /* u16 */
TAVRIN_JOB_RECORD(deleted_run, TAVRIN_DELETED_RUN_FIELDS)

TAVRIN_FIXED_JOB(request_get_area_all_object_attributes, REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES,
                 TAVRIN_AREA_SINCE_FIELDS)

// Entries of object_attributes_entry follow the head.
TAVRIN_VARIABLE_JOB(event_update_object_attributes, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES,
                    TAVRIN_AREA_FIELDS)
#define TAVRIN_OBJECT_ATTRIBUTES_ENTRY_FIELDS(FIELD) \
  FIELD(nr, 0, 2) /* u16 object number */            \
  FIELD(attributes, 2, 94)
TAVRIN_JOB_RECORD(object_attributes_entry, TAVRIN_OBJECT_ATTRIBUTES_ENTRY_FIELDS)

#define TAVRIN_ALL_OBJECT_ATTRIBUTES_LOADED_FIELDS(FIELD) \
  FIELD(area, 4, 2) /* u16 */                             \
  FIELD(weight_ceiling, 6, 4) /* u32 */                   \
  FIELD(stamp, 10, 8) /* i64 time stamp */
TAVRIN_FIXED_JOB(event_all_object_attributes_loaded, EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED,
                 TAVRIN_ALL_OBJECT_ATTRIBUTES_LOADED_FIELDS)

// The object being edited.
#define TAVRIN_OBJECT_PLACE_FIELDS(FIELD) \
  FIELD(area, 4, 2) /* u16 */             \
  FIELD(nr, 6, 2) /* u16 object number */
TAVRIN_FIXED_JOB(event_edit_object, EVENT_TYPE_EDIT_OBJECT, TAVRIN_OBJECT_PLACE_FIELDS)

}  // namespace tavrin
