// protocol/jobs_appearance.h: how an avatar looks and moves on its own
// (channel 6): skins, shape, animation overrides, personal animations with
// a partner, and the end of a teleport or of the clothes sent at login.
// Pictures, shapes and animations are named by the signature of their
// container. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Skins, shape, overrides ----

#define TAVRIN_APPEARANCE_SLOT_FIELDS(FIELD) \
  FIELD(slot, 4, 4) /* u32 */                \
  FIELD(signature, 8, 16)
TAVRIN_FIXED_JOB(request_set_skin, REQUEST_TYPE_SET_SKIN, TAVRIN_APPEARANCE_SLOT_FIELDS)
TAVRIN_FIXED_JOB(request_set_animation_override, REQUEST_TYPE_SET_ANIMATION_OVERRIDE,
                 TAVRIN_APPEARANCE_SLOT_FIELDS)
#define TAVRIN_SET_SHAPE_FIELDS(FIELD) FIELD(signature, 4, 16)
TAVRIN_FIXED_JOB(request_set_shape, REQUEST_TYPE_SET_SHAPE, TAVRIN_SET_SHAPE_FIELDS)

// The slot whose container the server does not hold.
#define TAVRIN_UNKNOWN_SLOT_FIELDS(FIELD) FIELD(slot, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(event_skin_unknown, EVENT_TYPE_SKIN_UNKNOWN, TAVRIN_UNKNOWN_SLOT_FIELDS)
TAVRIN_FIXED_JOB(event_animation_override_unknown, EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN,
                 TAVRIN_UNKNOWN_SLOT_FIELDS)
TAVRIN_FIXED_JOB(event_shape_unknown, EVENT_TYPE_SHAPE_UNKNOWN, TAVRIN_NO_JOB_FIELDS)

// ---- Personal animations ----

// `partner`: the u16 session id of the avatar asked to join.
#define TAVRIN_SET_PERSONAL_ANIMATION_FIELDS(FIELD) \
  FIELD(animation_a, 4, 16)                         \
  FIELD(needs_consent, 20, 1)                       \
  FIELD(animation_b, 21, 16)                        \
  FIELD(partner, 37, 2) /* u16 */
TAVRIN_FIXED_JOB(request_set_personal_animation, REQUEST_TYPE_SET_PERSONAL_ANIMATION,
                 TAVRIN_SET_PERSONAL_ANIMATION_FIELDS)
// The request as it came, and which of its animations are not stored.
#define TAVRIN_PERSONAL_ANIMATION_UNKNOWN_FIELDS(FIELD) \
  TAVRIN_SET_PERSONAL_ANIMATION_FIELDS(FIELD)           \
  FIELD(a_missing, 39, 1)                               \
  FIELD(b_missing, 40, 1)
TAVRIN_FIXED_JOB(event_personal_animation_unknown, EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN,
                 TAVRIN_PERSONAL_ANIMATION_UNKNOWN_FIELDS)

// The u16 session id of the avatar that asked.
#define TAVRIN_AUTHORIZATION_GRANTED_FIELDS(FIELD) FIELD(asker, 4, 2) /* u16 */
TAVRIN_FIXED_JOB(request_authorization_personal_animation_granted,
                 REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED,
                 TAVRIN_AUTHORIZATION_GRANTED_FIELDS)

// ---- Teleport and login ----

TAVRIN_FIXED_JOB(request_stop_all_animations_after_teleport,
                 REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, TAVRIN_NO_JOB_FIELDS)
// Any bytes after the type are ignored.
TAVRIN_VARIABLE_JOB(request_all_clothes_sent, REQUEST_TYPE_ALL_CLOTHES_SENT, TAVRIN_NO_JOB_FIELDS)

}  // namespace tavrin
