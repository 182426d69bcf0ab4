// protocol/jobs_colours.h: the world's and the domains' colours and the
// server settings byte (channel 6). See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// Asks for the world's colours with the type alone: no domain id and no tag, so the answer has
// nothing to echo, unlike the domain pair below. The answer and the put request share one field
// list, so a record that was read can be written back byte for byte. The domain event instead
// extends the put list, and its tag offset depends on the record's size: 8 + 167 = 175. Resizing
// that record means moving the tag too.
TAVRIN_FIXED_JOB(request_get_tavrin_colors, REQUEST_TYPE_GET_TAVRIN_COLORS, TAVRIN_NO_JOB_FIELDS)

// The world's colour record.
#define TAVRIN_WORLD_COLOURS_FIELDS(FIELD) FIELD(colours, 4, 164)
TAVRIN_FIXED_JOB(event_get_tavrin_colors, EVENT_TYPE_GET_TAVRIN_COLORS, TAVRIN_WORLD_COLOURS_FIELDS)
TAVRIN_FIXED_JOB(request_put_tavrin_colors, REQUEST_TYPE_PUT_TAVRIN_COLORS, TAVRIN_WORLD_COLOURS_FIELDS)

#define TAVRIN_GET_DOMAIN_COLOURS_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */              \
  FIELD(tag, 8, 4)
TAVRIN_FIXED_JOB(request_get_domain_colors, REQUEST_TYPE_GET_DOMAIN_COLORS,
                 TAVRIN_GET_DOMAIN_COLOURS_FIELDS)

// The domain's colour record.
#define TAVRIN_PUT_DOMAIN_COLOURS_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */              \
  FIELD(colours, 8, 167)
TAVRIN_FIXED_JOB(request_put_domain_colors, REQUEST_TYPE_PUT_DOMAIN_COLORS,
                 TAVRIN_PUT_DOMAIN_COLOURS_FIELDS)

#define TAVRIN_DOMAIN_COLOURS_EVENT_FIELDS(FIELD) \
  TAVRIN_PUT_DOMAIN_COLOURS_FIELDS(FIELD)         \
  FIELD(tag, 175, 4) /* echoed */
TAVRIN_FIXED_JOB(event_get_domain_colors, EVENT_TYPE_GET_DOMAIN_COLORS,
                 TAVRIN_DOMAIN_COLOURS_EVENT_FIELDS)

#define TAVRIN_CHANGE_SETTINGS_FIELDS(FIELD) \
  FIELD(setting, 4, 1)                       \
  FIELD(unused, 5, 12)
TAVRIN_FIXED_JOB(request_change_settings, REQUEST_TYPE_CHANGE_SETTINGS, TAVRIN_CHANGE_SETTINGS_FIELDS)

}  // namespace tavrin
