// web/domain_forum.h: the web server's forum as the world sees it: the
// topics, discussions and messages of a domain go when the domain goes.
//
// Called inside the caller's database transaction.
#pragma once
#include <cstdint>

namespace tavrin {

// Deletes the domain's forum topics, discussions and messages. The web
// server writes no forum row yet, so there is nothing to delete.
void delete_domain_forum(uint32_t domain_id);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: how many times delete_domain_forum ran, and for which domain
// last.
uint32_t domain_forum_deletions();
uint32_t last_deleted_domain_forum();
#endif

}  // namespace tavrin
