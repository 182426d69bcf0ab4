// protocol/jobs_land.h: renting, abandoning and reassigning land, the area
// information and the list of free land (channels 2, 4 and 6). An area is
// a u16: its x byte, then its y byte. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

#define TAVRIN_ABANDON_AREA_FIELDS(FIELD) FIELD(area, 4, 2)
TAVRIN_FIXED_JOB(request_abandon_area, REQUEST_TYPE_ABANDON_AREA, TAVRIN_ABANDON_AREA_FIELDS)

#define TAVRIN_REASSIGN_AREA_FIELDS(FIELD) \
  FIELD(area, 4, 2)                        \
  FIELD(domain_id, 6, 4) /* u32, the new domain */
TAVRIN_FIXED_JOB(request_reassign_area, REQUEST_TYPE_REASSIGN_AREA, TAVRIN_REASSIGN_AREA_FIELDS)

TAVRIN_FIXED_JOB(request_get_free_area_list, REQUEST_TYPE_GET_FREE_AREA_LIST, TAVRIN_NO_JOB_FIELDS)
// `count` free_parcel_entry follow the head.
#define TAVRIN_FREE_AREA_LIST_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_free_area_list, EVENT_TYPE_GET_FREE_AREA_LIST, TAVRIN_FREE_AREA_LIST_FIELDS)
#define TAVRIN_FREE_PARCEL_ENTRY_FIELDS(FIELD)  \
  FIELD(area, 0, 2) /* the parcel's first area */ \
  FIELD(areas, 2, 2) /* u16 */                  \
  FIELD(sea_borders, 4, 2) /* u16 */            \
  FIELD(neighbour_borders, 6, 2) /* u16 */      \
  FIELD(hour_offset, 8, 2) /* i16 */
TAVRIN_JOB_RECORD(free_parcel_entry, TAVRIN_FREE_PARCEL_ENTRY_FIELDS)

// ---- Area information and renting (channel 2) ----

#define TAVRIN_GET_AREA_INFO_FIELDS(FIELD) FIELD(area, 4, 2)
TAVRIN_FIXED_JOB(request_get_area_info, REQUEST_TYPE_GET_AREA_INFO, TAVRIN_GET_AREA_INFO_FIELDS)
// An area without owner leaves the domain fields zero.
#define TAVRIN_AREA_INFO_FIELDS(FIELD)                        \
  FIELD(area, 4, 2)                                           \
  FIELD(domain_id, 6, 4) /* u32, 0: no owner */               \
  FIELD(domain_name, 10, 64) /* UTF-16 */                     \
  FIELD(weight_used, 74, 4) /* u32 */                         \
  FIELD(weight_ceiling, 78, 4) /* u32 */                      \
  FIELD(kind, 82, 1)                                          \
  FIELD(rentable, 83, 1)                                      \
  FIELD(rent_left, 84, 4) /* u32 five-minute units */         \
  FIELD(level, 88, 1)                                         \
  FIELD(traffic, 89, 4) /* f32 */
TAVRIN_FIXED_JOB(event_get_area_info, EVENT_TYPE_GET_AREA_INFO, TAVRIN_AREA_INFO_FIELDS)

#define TAVRIN_RENT_AREA_FIELDS(FIELD) \
  FIELD(area, 4, 2)                    \
  FIELD(domain_id, 6, 4) /* u32, 0: found a new domain */
TAVRIN_FIXED_JOB(request_rent_area, REQUEST_TYPE_RENT_AREA, TAVRIN_RENT_AREA_FIELDS)
#define TAVRIN_RENT_AREA_EVENT_FIELDS(FIELD) FIELD(result, 4, 4) /* i32 */
TAVRIN_FIXED_JOB(event_rent_area, EVENT_TYPE_RENT_AREA, TAVRIN_RENT_AREA_EVENT_FIELDS)

}  // namespace tavrin
