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

}  // namespace tavrin
