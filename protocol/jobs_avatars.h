// protocol/jobs_avatars.h: the channel-2 requests of an avatar: leaving a
// blocking, voice volumes, and what the user does to scripts
// (touch, click, collision, menu choice, control keys, camera focus). A
// script key is {object id u32, item number u32}. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Blockings ----

// `recorded` nonzero: the cheat-out is recorded against the area.
#define TAVRIN_CHEATOUT_FIELDS(FIELD) \
  FIELD(area, 4, 2)                   \
  FIELD(recorded, 6, 1)
TAVRIN_FIXED_JOB(request_cheatout, REQUEST_TYPE_CHEATOUT, TAVRIN_CHEATOUT_FIELDS)

// `count` entries of the avatar's blockings follow the head.
#define TAVRIN_BLOCKINGS_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_blockings, EVENT_TYPE_BLOCKINGS, TAVRIN_BLOCKINGS_FIELDS)
// One blocking as it travels: the blocking object, its time, its rights
// flags and the rest of the stored row.
#define TAVRIN_BLOCKINGS_ENTRY_FIELDS(FIELD) \
  FIELD(object_id, 0, 4) /* u32 */           \
  FIELD(stamp, 4, 8) /* i64 */               \
  FIELD(flags, 12, 4) /* u32 */              \
  FIELD(rest, 16, 24)
TAVRIN_JOB_RECORD(blockings_entry, TAVRIN_BLOCKINGS_ENTRY_FIELDS)
constexpr uint32_t blockings_per_job = 8;

#define TAVRIN_CANCEL_BLOCKING_FIELDS(FIELD) FIELD(object_id, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_cancel_blocking, REQUEST_TYPE_CANCEL_BLOCKING, TAVRIN_CANCEL_BLOCKING_FIELDS)

// ---- Voice ----

#define TAVRIN_VOICE_VOLUME_FIELDS(FIELD) FIELD(volume, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_voice_volume, REQUEST_TYPE_VOICE_VOLUME, TAVRIN_VOICE_VOLUME_FIELDS)

#define TAVRIN_SET_VOICE_BROADCASTER_VOLUME_FIELDS(FIELD) \
  FIELD(session_id, 4, 2) /* u16, the broadcaster's */    \
  FIELD(volume, 6, 4) /* u32 */
TAVRIN_FIXED_JOB(request_set_voice_broadcaster_volume, REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME,
                 TAVRIN_SET_VOICE_BROADCASTER_VOLUME_FIELDS)

// ---- Script events ----

#define TAVRIN_EVENT_TOUCH_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */       \
  FIELD(touch_kind, 8, 1) /* i8 */       \
  FIELD(positions, 9, 24) /* two 12-byte positions */
TAVRIN_FIXED_JOB(request_event_touch, REQUEST_TYPE_EVENT_TOUCH, TAVRIN_EVENT_TOUCH_FIELDS)

#define TAVRIN_EVENT_CLICK_AVATAR_FIELDS(FIELD) \
  FIELD(session_id, 4, 2) /* u16, the clicked avatar's */ \
  FIELD(unused, 6, 3)
TAVRIN_FIXED_JOB(request_event_click_avatar, REQUEST_TYPE_EVENT_CLICK_AVATAR,
                 TAVRIN_EVENT_CLICK_AVATAR_FIELDS)

#define TAVRIN_EVENT_COLLISION_FIELDS(FIELD) \
  FIELD(object_id, 4, 4) /* u32 */           \
  FIELD(kind, 8, 1)                          \
  FIELD(position, 9, 12)
TAVRIN_FIXED_JOB(request_event_collision, REQUEST_TYPE_EVENT_COLLISION, TAVRIN_EVENT_COLLISION_FIELDS)

#define TAVRIN_MENU_SELECTED_FIELDS(FIELD) \
  FIELD(script_key, 4, 8)                  \
  FIELD(choice, 12, 4) /* u32 */
TAVRIN_FIXED_JOB(request_menu_selected, REQUEST_TYPE_MENU_SELECTED, TAVRIN_MENU_SELECTED_FIELDS)

// Three u32 and a byte, passed to the script as they are.
#define TAVRIN_CONTROL_KEYS_FIELDS(FIELD) \
  FIELD(script_key, 4, 8)                 \
  FIELD(keys, 12, 13)                     \
  FIELD(unused, 25, 3)
TAVRIN_FIXED_JOB(request_control_keys, REQUEST_TYPE_CONTROL_KEYS, TAVRIN_CONTROL_KEYS_FIELDS)

// Four u32, passed to the script as they are.
#define TAVRIN_CAMERA_FOCUS_FIELDS(FIELD) \
  FIELD(script_key, 4, 8)                 \
  FIELD(focus_kind, 12, 1)                \
  FIELD(focus, 16, 16)
TAVRIN_FIXED_JOB(request_camera_focus, REQUEST_TYPE_CAMERA_FOCUS, TAVRIN_CAMERA_FOCUS_FIELDS)

}  // namespace tavrin
