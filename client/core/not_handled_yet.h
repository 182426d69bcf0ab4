// client/core/not_handled_yet.h: every job type that the client accepts but
// whose handler is not built yet, in one place. Each row is served by its
// channel's not_handled_yet handler: the size is checked by the job table
// like any other row, the job is dropped, and the first job of each type is
// traced. A module that builds a handler moves its row into the job table
// (client/core/client_job_table.cpp) and removes it here.
//
// ROW(channel, job type, size or any_job_size, handler that will serve it)
#pragma once
#include <cstdint>

namespace tavrin {

#define TAVRIN_CLIENT_NOT_HANDLED_ROWS(ROW)                                                      \
  ROW(2, EVENT_TYPE_GET_DOMAIN_INFO, 449, treat_event_get_domain_info)                           \
  ROW(2, EVENT_TYPE_MEMBER_ADDED, 141, treat_event_member_added)                                 \
  ROW(2, EVENT_TYPE_SHOW_STOP_MENU, 5, treat_event_show_stop_menu)                               \
  ROW(4, EVENT_TYPE_BLOCKINGS_PAGE, any_job_size, treat_event_blockings_page)                    \

// The handler of every row above: the job is dropped (0), the first job of
// each type traced as "info: channel=%u : job type %u (%s) not handled yet\n".
int32_t not_handled_yet(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size);

}  // namespace tavrin
