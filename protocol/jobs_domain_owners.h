// protocol/jobs_domain_owners.h: the channel-2 requests on domains and their
// memberships (my domains, a domain's information and its changes, members
// and their ranks, rent) and the events that tell about them. A domain's
// name is 32 UTF-16 units; names of avatars are avatar name records (52
// bytes). See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- My domains ----

#define TAVRIN_GET_MY_DOMAINS_FIELDS(FIELD) FIELD(tag, 4, 8) /* echoed */
TAVRIN_FIXED_JOB(request_get_my_domains, REQUEST_TYPE_GET_MY_DOMAINS, TAVRIN_GET_MY_DOMAINS_FIELDS)
// Always 64 entries of my_domain_entry; those past `count` are zero.
#define TAVRIN_MY_DOMAINS_FIELDS(FIELD) \
  FIELD(tag, 4, 8) /* echoed */         \
  FIELD(count, 12, 4) /* u32 */         \
  FIELD(entries, 16, 64 * 72)
TAVRIN_FIXED_JOB(event_get_my_domains, EVENT_TYPE_GET_MY_DOMAINS, TAVRIN_MY_DOMAINS_FIELDS)
#define TAVRIN_MY_DOMAIN_ENTRY_FIELDS(FIELD) \
  FIELD(domain_id, 0, 4) /* u32 */           \
  FIELD(name, 4, 64)                         \
  FIELD(rent_left, 68, 4) /* u32 five-minute units */
TAVRIN_JOB_RECORD(my_domain_entry, TAVRIN_MY_DOMAIN_ENTRY_FIELDS)

// ---- A domain's information ----

#define TAVRIN_GET_DOMAIN_INFO_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */           \
  FIELD(generation, 8, 4) /* echoed */
TAVRIN_FIXED_JOB(request_get_domain_info, REQUEST_TYPE_GET_DOMAIN_INFO, TAVRIN_GET_DOMAIN_INFO_FIELDS)

// The eleven bytes the owner sets; the administrator's blocked byte is one
// of them.
#define TAVRIN_DOMAIN_OWNER_BYTES_FIELDS(FIELD) \
  FIELD(settings, 0, 8)                         \
  FIELD(word_low, 8, 1)                         \
  FIELD(blocked, 9, 1)                          \
  FIELD(last, 10, 1)
TAVRIN_JOB_RECORD(domain_owner_bytes, TAVRIN_DOMAIN_OWNER_BYTES_FIELDS)

// The user's rank, member byte and order are zero when the user is no
// member; the blocker's name is 8-bit text, zero when not blocked.
#define TAVRIN_DOMAIN_INFO_FIELDS(FIELD)                  \
  FIELD(domain_id, 4, 4) /* u32 */                        \
  FIELD(name, 8, 64)                                      \
  FIELD(description, 72, 256) /* UTF-16 */                \
  FIELD(picture, 328, 16) /* signature */                 \
  FIELD(wallpaper, 344, 16) /* signature */               \
  FIELD(listed, 360, 1)                                   \
  FIELD(has_arrival_point, 361, 1)                        \
  FIELD(arrival_point, 362, 10)                           \
  FIELD(rent_left, 372, 4) /* u32 five-minute units */    \
  FIELD(area_count, 376, 4) /* u32 */                     \
  FIELD(traffic, 380, 4) /* f32 */                        \
  FIELD(area_limit_sum, 384, 4) /* u32 */                 \
  FIELD(rank, 388, 1) /* i8 */                            \
  FIELD(member, 389, 1)                                   \
  FIELD(order, 390, 4) /* u32 */                          \
  FIELD(owner_bytes, 394, 11) /* domain_owner_bytes */    \
  FIELD(presence_days, 405, 4) /* u32 */                  \
  FIELD(blocker_name, 409, 32)                            \
  FIELD(generation, 445, 4) /* echoed */
TAVRIN_FIXED_JOB(event_get_domain_info, EVENT_TYPE_GET_DOMAIN_INFO, TAVRIN_DOMAIN_INFO_FIELDS)

// `mask` tells which parts change: 0x1 name, 0x2 description, 0x4 pictures,
// 0x8 listed, 0x10 arrival point (the user's place), 0x20 owner bytes,
// 0x40 blocked (administrators).
#define TAVRIN_PUT_DOMAIN_INFO_FIELDS(FIELD)           \
  FIELD(domain_id, 4, 4) /* u32 */                     \
  FIELD(mask, 8, 4) /* u32 */                          \
  FIELD(name, 12, 64)                                  \
  FIELD(description, 76, 256)                          \
  FIELD(picture, 332, 16) /* signature */              \
  FIELD(wallpaper, 348, 16) /* signature */            \
  FIELD(listed, 364, 1)                                \
  FIELD(owner_bytes, 365, 11) /* domain_owner_bytes */
TAVRIN_FIXED_JOB(request_put_domain_info, REQUEST_TYPE_PUT_DOMAIN_INFO, TAVRIN_PUT_DOMAIN_INFO_FIELDS)

// To the chat-only clients.
#define TAVRIN_WALLPAPER_CHANGED_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */             \
  FIELD(wallpaper, 8, 16) /* signature */
TAVRIN_FIXED_JOB(event_wallpaper_changed, EVENT_TYPE_WALLPAPER_CHANGED, TAVRIN_WALLPAPER_CHANGED_FIELDS)

// ---- Entering a domain (channel 6) ----

#define TAVRIN_ENTER_DOMAIN_FIELDS(FIELD) FIELD(domain_id, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(request_enter_domain, REQUEST_TYPE_ENTER_DOMAIN, TAVRIN_ENTER_DOMAIN_FIELDS)
TAVRIN_FIXED_JOB(request_leave_domain, REQUEST_TYPE_LEAVE_DOMAIN, TAVRIN_ENTER_DOMAIN_FIELDS)

// A domain's enter information for one session (the fields the server
// reads; the rest belongs to the world's arrival information).
#define TAVRIN_DOMAIN_ENTER_INFO_FIELDS(FIELD) \
  FIELD(domain_id, 0, 4) /* u32 */             \
  FIELD(rank, 4, 1) /* i8, the session's */    \
  FIELD(name, 183, 64)
TAVRIN_JOB_RECORD(domain_enter_info, TAVRIN_DOMAIN_ENTER_INFO_FIELDS)
#define TAVRIN_DOMAIN_ENTER_INFO_CHANGED_FIELDS(FIELD) FIELD(enter_info, 4, 247)
TAVRIN_FIXED_JOB(event_domain_enter_info_changed, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED,
                 TAVRIN_DOMAIN_ENTER_INFO_CHANGED_FIELDS)
static_assert(domain_enter_info::size == 247);

// ---- Members ----

#define TAVRIN_CHANGE_MEMBER_RANK_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */              \
  FIELD(signature, 8, 16)                       \
  FIELD(rank, 24, 1) /* i8 */
TAVRIN_FIXED_JOB(request_change_member_rank, REQUEST_TYPE_CHANGE_MEMBER_RANK,
                 TAVRIN_CHANGE_MEMBER_RANK_FIELDS)

#define TAVRIN_ADD_MEMBER_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */      \
  FIELD(signature, 8, 16)               \
  FIELD(tag, 24, 4) /* echoed */
TAVRIN_FIXED_JOB(request_add_member, REQUEST_TYPE_ADD_MEMBER, TAVRIN_ADD_MEMBER_FIELDS)
// Names of an account that does not exist read "(unknown)".
#define TAVRIN_MEMBER_ADDED_FIELDS(FIELD)   \
  FIELD(domain_id, 4, 4) /* u32 */          \
  FIELD(tag, 8, 4) /* echoed */             \
  FIELD(signature, 12, 16)                  \
  FIELD(current_name, 28, 52)               \
  FIELD(previous_name, 80, 52)              \
  FIELD(rank, 132, 1) /* i8, 0 */           \
  FIELD(order, 133, 4) /* u32 */            \
  FIELD(last_login_day, 137, 4) /* u32 */
TAVRIN_FIXED_JOB(event_member_added, EVENT_TYPE_MEMBER_ADDED, TAVRIN_MEMBER_ADDED_FIELDS)

#define TAVRIN_DELETE_MEMBER_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */         \
  FIELD(signature, 8, 16)                  \
  FIELD(unused, 24, 4)
TAVRIN_FIXED_JOB(request_delete_member, REQUEST_TYPE_DELETE_MEMBER, TAVRIN_DELETE_MEMBER_FIELDS)

// ---- Rent ----

#define TAVRIN_PAY_RENT_FIELDS(FIELD) \
  FIELD(domain_id, 4, 4) /* u32 */    \
  FIELD(days, 8, 4) /* u32 server days */
TAVRIN_FIXED_JOB(request_pay_rent, REQUEST_TYPE_PAY_RENT, TAVRIN_PAY_RENT_FIELDS)

}  // namespace tavrin
