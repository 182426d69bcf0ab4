// protocol/jobs_federation.h: what servers ask each other on channel 7:
// the list of exported domains, the changed home servers, the ban list and
// the website pages. A server id is 8 bytes. See protocol/job_layout.h.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Exported domains ----

// `since`: the asker's time of its last list; the details of domains
// changed before it are left out unless `server_id` is not the answerer's.
#define TAVRIN_OBTAIN_EXPORT_DOMAIN_LIST_FIELDS(FIELD) \
  FIELD(since, 4, 8) /* i64 FILETIME */                \
  FIELD(version, 12, 4) /* u32 */                      \
  FIELD(server_id, 16, 8) /* the answerer's, as the asker knows it */
TAVRIN_FIXED_JOB(request_obtain_export_domain_list, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST,
                 TAVRIN_OBTAIN_EXPORT_DOMAIN_LIST_FIELDS)
// `count` export_entry follow the head, in rising domain id order.
#define TAVRIN_EXPORT_DOMAIN_LIST_FIELDS(FIELD) \
  FIELD(server_id, 4, 8) /* the answerer's */   \
  FIELD(time, 12, 8) /* u64 FILETIME */         \
  FIELD(version, 20, 4) /* u32 */               \
  FIELD(count, 24, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_obtain_export_domain_list, EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST,
                    TAVRIN_EXPORT_DOMAIN_LIST_FIELDS)
// Without details, the fields from `details` on are zero.
#define TAVRIN_EXPORT_ENTRY_FIELDS(FIELD)   \
  FIELD(domain_id, 0, 4) /* u32 */          \
  FIELD(traffic, 4, 4) /* f32 */            \
  FIELD(change_stamp, 8, 8) /* FILETIME */  \
  FIELD(details, 16, 1)                     \
  FIELD(flag_a, 17, 1)                      \
  FIELD(flag_b, 18, 1)                      \
  FIELD(flag_c, 19, 1)                      \
  FIELD(name, 20, 64)                       \
  FIELD(description, 84, 256)               \
  FIELD(photo, 340, 16) /* signature */
TAVRIN_JOB_RECORD(export_entry, TAVRIN_EXPORT_ENTRY_FIELDS)

// ---- Home servers ----

#define TAVRIN_ASK_CHANGED_HOME_SERVERS_FIELDS(FIELD) FIELD(since, 4, 8) /* u64 FILETIME */
TAVRIN_FIXED_JOB(request_ask_changed_home_servers, REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS,
                 TAVRIN_ASK_CHANGED_HOME_SERVERS_FIELDS)
// `count` entries of 56 bytes (the first bytes of a home-servers row)
// follow the head.
#define TAVRIN_CHANGED_HOME_SERVERS_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(reply_changed_home_servers, REPLY_TYPE_CHANGED_HOME_SERVERS,
                    TAVRIN_CHANGED_HOME_SERVERS_FIELDS)

// ---- Server list ----

// `count` entries of 630 bytes (a server-url row without its listed byte)
// follow the head; the same head in both directions.
#define TAVRIN_URL_LIST_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_url_list, REQUEST_TYPE_URL_LIST, TAVRIN_URL_LIST_FIELDS)
TAVRIN_VARIABLE_JOB(event_url_list, EVENT_TYPE_URL_LIST, TAVRIN_URL_LIST_FIELDS)

// ---- Ban list ----

// `count` entries of 36 bytes (the first bytes of a ban row) follow the
// head; `digest` is the MD5 of the entries.
#define TAVRIN_SEND_BAN_LIST_FIELDS(FIELD) \
  FIELD(digest, 4, 16)                     \
  FIELD(count, 20, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_send_ban_list, REQUEST_TYPE_SEND_BAN_LIST, TAVRIN_SEND_BAN_LIST_FIELDS)

// ---- Website pages ----

// A page's url: 80 bytes of 8-bit text.
#define TAVRIN_GET_WEBSITE_PAGE_INFO_FIELDS(FIELD) FIELD(url, 4, 80)
TAVRIN_FIXED_JOB(request_get_website_page_info, REQUEST_TYPE_GET_WEBSITE_PAGE_INFO,
                 TAVRIN_GET_WEBSITE_PAGE_INFO_FIELDS)
// Zero when the page is not stored.
#define TAVRIN_WEBSITE_PAGE_INFO_FIELDS(FIELD) \
  FIELD(nr, 4, 8) /* i64 */                    \
  FIELD(stamp, 12, 8)                          \
  FIELD(length, 20, 4) /* u32 */
TAVRIN_FIXED_JOB(event_get_website_page_info, EVENT_TYPE_GET_WEBSITE_PAGE_INFO,
                 TAVRIN_WEBSITE_PAGE_INFO_FIELDS)

// `length` content bytes follow the head; `digest` is the page's digest.
#define TAVRIN_PUT_WEBSITE_PAGE_FIELDS(FIELD) \
  FIELD(url, 4, 80)                           \
  FIELD(stamp, 84, 8)                         \
  FIELD(digest, 92, 16)                       \
  FIELD(length, 108, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_put_website_page, REQUEST_TYPE_PUT_WEBSITE_PAGE,
                    TAVRIN_PUT_WEBSITE_PAGE_FIELDS)
#define TAVRIN_PUT_WEBSITE_PAGE_EVENT_FIELDS(FIELD) FIELD(unused, 4, 4)
TAVRIN_FIXED_JOB(event_put_website_page, EVENT_TYPE_PUT_WEBSITE_PAGE,
                 TAVRIN_PUT_WEBSITE_PAGE_EVENT_FIELDS)

// The first page whose number is above `nr`.
#define TAVRIN_GET_WEBSITE_UPDATE_FIELDS(FIELD) FIELD(nr, 4, 8) /* i64 */
TAVRIN_FIXED_JOB(request_get_website_update, REQUEST_TYPE_GET_WEBSITE_UPDATE,
                 TAVRIN_GET_WEBSITE_UPDATE_FIELDS)
// `length` content bytes follow the head.
#define TAVRIN_WEBSITE_UPDATE_FIELDS(FIELD) \
  FIELD(url, 4, 80)                         \
  FIELD(nr, 84, 8) /* i64 */                \
  FIELD(stamp, 92, 8)                       \
  FIELD(digest, 100, 16)                    \
  FIELD(length, 116, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_get_website_update, EVENT_TYPE_GET_WEBSITE_UPDATE,
                    TAVRIN_WEBSITE_UPDATE_FIELDS)

}  // namespace tavrin
