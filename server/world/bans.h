// server/world/bans.h: bans and rental allowances of client installations,
// the log of avatars a domain expelled, and the blockings sent to a user.
//
// An installation (the 16-byte serial an account last logged in from) has
// an NLQ row (areas it may still rent) and possibly a Ban row (start, end,
// kind). A server administrator sets both with one channel-4 request; any
// logged-in session may page through a domain's CHEATOUT rows.
//
// Handlers: channel-4 thread, each in one transaction of its own; -1 for a
// session that must be disconnected. find_session_by_signature and
// send_blockings_to_user: inside the caller's transaction.
#pragma once
#include <cstdint>

#include "protocol/jobs_domains.h"

namespace tavrin {

constexpr uint32_t blockings_page_header_size = event_blockings_page::head_size;
constexpr uint32_t blockings_page_entry_size = blocking_entry::size;
constexpr uint32_t blockings_page_max = 1000;
// 100 ns units in a day.
constexpr int64_t filetime_day = 864000000000;

int32_t treat_request_set_ban_and_nb_areas_allowed(uint8_t channel, uint32_t session,
                                                   const uint8_t* job);
int32_t treat_request_get_blockings(uint8_t channel, uint32_t session, const uint8_t* job);

// The first logged-in slot of the account, or -1.
int32_t find_session_by_signature(const uint8_t signature[16]);

// EVENT_TYPE_BLOCKINGS to the account's session, when it is logged in.
void send_blockings_to_user(const uint8_t signature[16]);

}  // namespace tavrin
