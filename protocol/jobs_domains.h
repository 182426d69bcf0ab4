// protocol/jobs_domains.h: the domain requests of channel 4 and their
// replies (members, areas, nearby members, roles, search, short and full
// information, foreign actions, blockings, bans). See
// protocol/job_layout.h. A domain key is {server id (8 bytes), domain id
// u32}; names are avatar name records (52 bytes each).
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Lists of a domain ----

// The head of the three list events: `count` entries follow it.
#define TAVRIN_DOMAIN_LIST_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */       \
  FIELD(tag, 8, 4) /* echoed */          \
  FIELD(count, 12, 4) /* u32 */

#define TAVRIN_GET_MEMBERS_FIELDS(FIELD)                  \
  FIELD(domain_id, 4, 4) /* u32 */                        \
  FIELD(after_signature, 8, 16) /* zero: the first page */ \
  FIELD(tag, 24, 4)
TAVRIN_FIXED_JOB(request_get_members, REQUEST_TYPE_GET_MEMBERS, TAVRIN_GET_MEMBERS_FIELDS)
TAVRIN_VARIABLE_JOB(event_get_members, EVENT_TYPE_GET_MEMBERS, TAVRIN_DOMAIN_LIST_FIELDS)
#define TAVRIN_MEMBER_ENTRY_FIELDS(FIELD)                      \
  FIELD(signature, 0, 16)                                      \
  FIELD(names, 16, 104) /* current, then previous name */      \
  FIELD(rank, 120, 1) /* i8 */                                 \
  FIELD(order, 121, 4) /* u32 */                               \
  FIELD(last_login_day, 125, 4) /* u32 */
TAVRIN_JOB_RECORD(member_entry, TAVRIN_MEMBER_ENTRY_FIELDS)

#define TAVRIN_GET_AREAS_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */     \
  FIELD(start_area, 8, 2) /* x, y */   \
  FIELD(tag, 10, 4)
TAVRIN_FIXED_JOB(request_get_areas, REQUEST_TYPE_GET_AREAS, TAVRIN_GET_AREAS_FIELDS)
TAVRIN_VARIABLE_JOB(event_get_areas, EVENT_TYPE_GET_AREAS, TAVRIN_DOMAIN_LIST_FIELDS)
#define TAVRIN_DOMAIN_AREA_ENTRY_FIELDS(FIELD) \
  FIELD(area, 0, 2) /* x, y */                 \
  FIELD(weight_used, 2, 4) /* u32 */           \
  FIELD(weight_ceiling, 6, 4) /* u32 */        \
  FIELD(level, 10, 1)                          \
  FIELD(traffic, 11, 4) /* f32 */
TAVRIN_JOB_RECORD(domain_area_entry, TAVRIN_DOMAIN_AREA_ENTRY_FIELDS)

#define TAVRIN_DOMAIN_AND_TAG_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */          \
  FIELD(tag, 8, 4)
TAVRIN_FIXED_JOB(request_get_nearby_members, REQUEST_TYPE_GET_NEARBY_MEMBERS,
                 TAVRIN_DOMAIN_AND_TAG_FIELDS)
TAVRIN_VARIABLE_JOB(event_get_nearby_members, EVENT_TYPE_GET_NEARBY_MEMBERS,
                    TAVRIN_DOMAIN_LIST_FIELDS)
#define TAVRIN_NEARBY_ENTRY_FIELDS(FIELD) \
  FIELD(signature, 0, 16)                 \
  FIELD(current_name, 16, 52)             \
  FIELD(previous_name, 68, 52)            \
  FIELD(distance, 120, 4) /* u32 cm */
TAVRIN_JOB_RECORD(nearby_entry, TAVRIN_NEARBY_ENTRY_FIELDS)

// ---- Roles ----

#define TAVRIN_TAG_FIELDS(FIELD) FIELD(tag, 4, 4)
TAVRIN_FIXED_JOB(request_get_my_roles, REQUEST_TYPE_GET_MY_ROLES, TAVRIN_TAG_FIELDS)
// `count` role entries of 370 bytes follow the head.
#define TAVRIN_MY_ROLES_FIELDS(FIELD) \
  FIELD(tag, 4, 4)                    \
  FIELD(server_id, 8, 8)              \
  FIELD(count, 16, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_my_roles, EVENT_TYPE_GET_MY_ROLES, TAVRIN_MY_ROLES_FIELDS)
// `flag` is the domain's seventh owner setting.
#define TAVRIN_ROLE_ENTRY_FIELDS(FIELD)      \
  FIELD(server_id, 0, 8)                     \
  FIELD(domain_id, 8, 4) /* u32 */           \
  FIELD(rank, 12, 1) /* i8 */                \
  FIELD(flag, 15, 1)                         \
  FIELD(name, 16, 64)                        \
  FIELD(description, 80, 256)                \
  FIELD(picture, 336, 16) /* signature */    \
  FIELD(arrival_point, 352, 14)              \
  FIELD(rent_expiry, 366, 4) /* u32 */
TAVRIN_JOB_RECORD(role_entry, TAVRIN_ROLE_ENTRY_FIELDS)

#define TAVRIN_DOMAIN_FIELDS(FIELD) FIELD(domain_id, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_set_teleport_position, REQUEST_TYPE_SET_TELEPORT_POSITION,
                 TAVRIN_DOMAIN_FIELDS)

// ---- Directory ----

// The search text (UTF-16, at most 80 units) follows the head.
#define TAVRIN_SEARCH_DOMAINS_FIELDS(FIELD) \
  FIELD(include_flagged, 4, 1)              \
  FIELD(this_server_only, 5, 1)
TAVRIN_VARIABLE_JOB(request_search_domains, REQUEST_TYPE_SEARCH_DOMAINS, TAVRIN_SEARCH_DOMAINS_FIELDS)
// `count` domain keys follow the head.
#define TAVRIN_COUNT_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_search_domains, EVENT_TYPE_SEARCH_DOMAINS, TAVRIN_COUNT_FIELDS)
#define TAVRIN_DOMAIN_KEY_FIELDS(FIELD) \
  FIELD(server_id, 0, 8)                \
  FIELD(domain_id, 8, 4) /* u32 */
TAVRIN_JOB_RECORD(domain_key, TAVRIN_DOMAIN_KEY_FIELDS)

// `count` domain keys follow the head; the job may stop before them (the
// missing bytes read as zeros).
#define TAVRIN_TAG_AND_COUNT_FIELDS(FIELD) \
  FIELD(tag, 4, 4)                         \
  FIELD(count, 8, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_get_domains_short_info, REQUEST_TYPE_GET_DOMAINS_SHORT_INFO,
                    TAVRIN_TAG_AND_COUNT_FIELDS)
// `count` short_info_entry follow the head.
TAVRIN_VARIABLE_JOB(event_get_domains_short_info, EVENT_TYPE_GET_DOMAINS_SHORT_INFO,
                    TAVRIN_TAG_AND_COUNT_FIELDS)
#define TAVRIN_SHORT_INFO_ENTRY_FIELDS(FIELD) \
  FIELD(key, 0, 12) /* domain_key */          \
  FIELD(name, 12, 64) /* UTF-16 */            \
  FIELD(traffic, 76, 4) /* f32 */
TAVRIN_JOB_RECORD(short_info_entry, TAVRIN_SHORT_INFO_ENTRY_FIELDS)

// ---- Information and foreign actions ----

// Kind 1: a teleport to the arrival point; other kinds: a visit.
#define TAVRIN_GET_DOMAIN_INFORMATION_FIELDS(FIELD) \
  FIELD(kind, 4, 4) /* u32 */                       \
  FIELD(server_id, 8, 8)                            \
  FIELD(domain_id, 16, 4) /* u32 */
TAVRIN_FIXED_JOB(request_get_domain_information, REQUEST_TYPE_GET_DOMAIN_INFORMATION,
                 TAVRIN_GET_DOMAIN_INFORMATION_FIELDS)
#define TAVRIN_DOMAIN_INFORMATION_FIELDS(FIELD) \
  FIELD(kind, 4, 4) /* echoed */                \
  FIELD(information, 8, 388)
TAVRIN_FIXED_JOB(event_get_domain_information, EVENT_TYPE_GET_DOMAIN_INFORMATION,
                 TAVRIN_DOMAIN_INFORMATION_FIELDS)

#define TAVRIN_EXTERN_ACTION_FIELDS(FIELD) \
  FIELD(tag, 4, 4) /* the action */        \
  FIELD(server_id, 8, 8)                   \
  FIELD(value, 16, 4) /* u32 */
TAVRIN_FIXED_JOB(request_extern_action, REQUEST_TYPE_EXTERN_ACTION, TAVRIN_EXTERN_ACTION_FIELDS)
// The request's fields echoed, then the server's address record (host text
// and port).
#define TAVRIN_EXTERN_ACTION_EVENT_FIELDS(FIELD) \
  TAVRIN_EXTERN_ACTION_FIELDS(FIELD)             \
  FIELD(address, 20, 258)
TAVRIN_FIXED_JOB(event_extern_action, EVENT_TYPE_EXTERN_ACTION, TAVRIN_EXTERN_ACTION_EVENT_FIELDS)

// ---- Bans and blockings ----

#define TAVRIN_SET_BAN_FIELDS(FIELD)         \
  FIELD(account, 4, 16) /* signature */      \
  FIELD(set_allowance, 20, 1)                \
  FIELD(areas_allowed, 21, 4) /* u32 */      \
  FIELD(set_ban, 25, 1)                      \
  FIELD(ban_kind, 26, 4) /* u32 */           \
  FIELD(ban_days, 30, 4) /* i32 */
TAVRIN_FIXED_JOB(request_set_ban_and_nb_areas_allowed, REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED,
                 TAVRIN_SET_BAN_FIELDS)

TAVRIN_FIXED_JOB(request_get_blockings, REQUEST_TYPE_GET_BLOCKINGS, TAVRIN_DOMAIN_AND_TAG_FIELDS)
// `count` blocking_entry follow the head.
TAVRIN_VARIABLE_JOB(event_blockings_page, EVENT_TYPE_BLOCKINGS_PAGE, TAVRIN_DOMAIN_LIST_FIELDS)
// The name: the first 23 UTF-16 units of "current (previous)".
#define TAVRIN_BLOCKING_ENTRY_FIELDS(FIELD) \
  FIELD(stamp, 0, 8) /* FILETIME */         \
  FIELD(object_id, 8, 4) /* u32 */          \
  FIELD(name, 12, 46)
TAVRIN_JOB_RECORD(blocking_entry, TAVRIN_BLOCKING_ENTRY_FIELDS)

}  // namespace tavrin
