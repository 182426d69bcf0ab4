// web/web_ranks.h: what a visitor may see in a domain: its rank there
// (-2 excluded, -1 anonymous guest, 0 account without membership, 1..6
// member rank) and the access levels of panels and domains
// (foundation/access_level.h). A domain's web lock (DOMAIN5 byte 403)
// excludes everyone whose account is not exempt; the hidden observer sees
// every level.
//
// Inside the page's transaction; connection threads.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t get_web_user_rank(uint32_t handler, uint32_t domain_id);
bool may_web_user_see(uint32_t handler, uint32_t domain_id, uint32_t level);
// The same two with the domain's web lock byte already read from its row.
int32_t get_web_user_rank_with_lock(uint32_t handler, uint32_t domain_id, uint8_t web_lock);
bool may_web_user_see_with_lock(uint32_t handler, uint32_t domain_id, uint32_t level,
                                uint8_t web_lock);
// The web lock byte of the domain; 0 when it has no row.
uint8_t get_domain_web_lock(uint32_t domain_id);
// True when the domain is blocked (DOMAIN5 byte 401): its pages and
// mini-chat are closed to everyone. False when it has no row.
bool domain_pages_hidden(uint32_t domain_id);
// The domain has a row and is not blocked: its pages and mini-chat are open.
bool are_domain_pages_shown(uint32_t domain_id);

}  // namespace tavrin
