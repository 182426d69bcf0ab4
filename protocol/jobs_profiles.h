// protocol/jobs_profiles.h: the profiles of avatars and users and the
// activity credited to them. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Basic information ----

// The u16 session id of the avatar.
#define TAVRIN_GET_AVATAR_BASIC_INFO_FIELDS(FIELD) FIELD(session_id, 4, 2) /* u16 */
TAVRIN_FIXED_JOB(request_get_avatar_basic_info, REQUEST_TYPE_GET_AVATAR_BASIC_INFO,
                 TAVRIN_GET_AVATAR_BASIC_INFO_FIELDS)
#define TAVRIN_AVATAR_BASIC_INFO_FIELDS(FIELD)     \
  FIELD(session_id, 4, 2) /* u16 */                \
  FIELD(names, 6, 104) /* current, then previous */ \
  FIELD(signature, 110, 16)                        \
  FIELD(gender, 126, 1)
TAVRIN_FIXED_JOB(reply_avatar_basic_info, REPLY_TYPE_AVATAR_BASIC_INFO, TAVRIN_AVATAR_BASIC_INFO_FIELDS)

#define TAVRIN_GET_USER_BASIC_INFO_FIELDS(FIELD) FIELD(signature, 4, 16)
TAVRIN_FIXED_JOB(request_get_user_basic_info, REQUEST_TYPE_GET_USER_BASIC_INFO,
                 TAVRIN_GET_USER_BASIC_INFO_FIELDS)
#define TAVRIN_USER_BASIC_INFO_FIELDS(FIELD) \
  FIELD(signature, 4, 16)                    \
  FIELD(current_name, 20, 52)                \
  FIELD(previous_name, 72, 52)
TAVRIN_FIXED_JOB(reply_user_basic_info, REPLY_TYPE_USER_BASIC_INFO, TAVRIN_USER_BASIC_INFO_FIELDS)

// ---- Profiles ----

// The user's own profile, stored in the account.
#define TAVRIN_PUT_PROFILE_INFO_FIELDS(FIELD) \
  FIELD(save_count, 4, 2) /* u16 */           \
  FIELD(save_mark, 6, 16)                     \
  FIELD(profile_number, 22, 4)                \
  FIELD(profile_block, 26, 48)                \
  FIELD(profile_texts, 74, 480)               \
  FIELD(photo, 554, 16) /* signature */       \
  FIELD(profile_value, 570, 4)                \
  FIELD(profile_values, 574, 6)               \
  FIELD(login_flag, 580, 1)
TAVRIN_FIXED_JOB(request_put_profile_info, REQUEST_TYPE_PUT_PROFILE_INFO, TAVRIN_PUT_PROFILE_INFO_FIELDS)

#define TAVRIN_GET_DISPLAY_PROFILE_FIELDS(FIELD) FIELD(signature, 4, 16)
TAVRIN_FIXED_JOB(request_get_display_profile, REQUEST_TYPE_GET_DISPLAY_PROFILE,
                 TAVRIN_GET_DISPLAY_PROFILE_FIELDS)
#define TAVRIN_DISPLAY_PROFILE_FIELDS(FIELD)           \
  FIELD(signature, 4, 16)                              \
  FIELD(names, 20, 104) /* current, then previous */   \
  FIELD(profile_word, 124, 4)                          \
  FIELD(profile_number, 128, 4)                        \
  FIELD(name_change_month, 132, 2)                     \
  FIELD(gender, 134, 1)                                \
  FIELD(experience, 135, 4)                            \
  FIELD(time_zone, 139, 1)                             \
  FIELD(profile_block, 140, 48)                        \
  FIELD(profile_texts, 188, 480)                       \
  FIELD(photo, 668, 16) /* signature */                \
  FIELD(profile_value, 684, 4)                         \
  FIELD(profile_values, 688, 6)                        \
  FIELD(login_flag, 694, 1)                            \
  FIELD(areas_allowed, 695, 4)                         \
  FIELD(ban_kind, 699, 4)                              \
  FIELD(ban_days, 703, 4)
TAVRIN_FIXED_JOB(event_get_display_profile, EVENT_TYPE_GET_DISPLAY_PROFILE, TAVRIN_DISPLAY_PROFILE_FIELDS)

// ---- Activity ----

// Channel 4: the client's activity bits since its last report.
#define TAVRIN_CLIENT_ACTIVITY_FIELDS(FIELD) FIELD(bits, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_client_activity, REQUEST_TYPE_CLIENT_ACTIVITY, TAVRIN_CLIENT_ACTIVITY_FIELDS)

// Channel 4: the server's time when the experience was added.
#define TAVRIN_ADD_EXPERIENCE_TO_PROFILE_FIELDS(FIELD) FIELD(time, 4, 8) /* u64 FILETIME */
TAVRIN_FIXED_JOB(event_add_experience_to_profile, EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE,
                 TAVRIN_ADD_EXPERIENCE_TO_PROFILE_FIELDS)

}  // namespace tavrin
