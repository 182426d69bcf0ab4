// web/moderation.h: the discussion and message actions besides posting:
// deleting a discussion (a moderator, or its author while nobody replied),
// closing and reopening it (moderators), marking a message deleted (a
// moderator or its author; a signal is withdrawn), signalling a guest's
// recent message to the moderators (members only, never their own or a
// member's message, at most 31 days old) and withdrawing a signal (its
// signaller or a moderator), and banning or unbanning a guest without
// account (rank 4 and up). A moderator has rank 4 or more and may write in
// the panel. Every change writes its journal line.
//
// Inside the dispatch's transaction; refusals change nothing. Connection
// threads.
#pragma once
#include <cstdint>

#include "web/http_server_config.h"

namespace tavrin {

constexpr int32_t moderator_rank = 4;
constexpr int32_t signal_age_limit_days = 31;

void delete_discussion(uint32_t handler, uint32_t domain_id, const http_request& request);
void set_discussion_closed(uint32_t handler, uint32_t domain_id, const http_request& request,
                           uint8_t closed);
void delete_forum_message(uint32_t handler, uint32_t domain_id, const http_request& request);
void signal_message(uint32_t handler, uint32_t domain_id, const http_request& request);
void designal_message(uint32_t handler, uint32_t domain_id, const http_request& request);
void set_web_user_banned(uint32_t handler, uint32_t domain_id, const http_request& request,
                         uint8_t banned);

}  // namespace tavrin
