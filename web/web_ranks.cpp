/*
 * Works out a visitor's rank in a domain from the handler's state, the membership lookup and the
 * domain's web lock, then compares it with an access level. Ranks are computed anew on each call;
 * nothing is cached here. The _with_lock variants take the lock byte from the caller and so save a
 * DOMAIN5 read.
 */
#include "web/web_ranks.h"

#include "foundation/access_level.h"
#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_domain5.h"
#include "web/handler_state.h"

namespace tavrin {

namespace {
constexpr int32_t rank_excluded = -2;
constexpr int32_t rank_anonymous = -1;
}  // namespace

namespace {

// The domain's DOMAIN5 byte at `offset`, 0 without a row (`found` false).
uint8_t domain_byte(uint32_t domain_id, uint32_t offset, bool* found = nullptr) {
  // One buffer serves as search key and result: only the domain number is filled in before the
  // search.
  uint8_t row[domain_row_size] = {};
  put_u32le(row + domain_row_id, domain_id);
  bool has_row = find_row(server_tables[table_domain5], row, sizeof row, search_equal, "primary");
  if (found) *found = has_row;
  return has_row ? row[offset] : 0;
}

}  // namespace

uint8_t get_domain_web_lock(uint32_t domain_id) { return domain_byte(domain_id, domain_web_lock); }

bool domain_pages_hidden(uint32_t domain_id) { return domain_byte(domain_id, domain_blocked) != 0; }

bool are_domain_pages_shown(uint32_t domain_id) {
  bool found = false;
  uint8_t blocked = domain_byte(domain_id, domain_blocked, &found);
  return found && blocked == 0;
}

namespace {

// The rank before the web lock is applied.
int32_t rank_without_lock(const http_handler_state& state, uint32_t domain_id) {
  // Without an account only the ban counts, and no membership is looked up.
  if (!state.has_account) return state.banned ? rank_excluded : rank_anonymous;
  // Any negative membership result becomes -2, so it can't pass for the anonymous rank -1.
  int32_t rank = is_domain_member(state.signature.data(), domain_id);
  return rank < 0 ? rank_excluded : rank;
}

// Domain 0 is never locked, nor is any domain for an exempt visitor.
bool web_lock_applies(const http_handler_state& state, uint32_t domain_id) {
  return !state.domain_bar_exempt && domain_id != 0;
}

void check_level(uint32_t level) {
  if (level >= access_level_count) program_error("may_web_user_see: level out of range");
}

}  // namespace

int32_t get_web_user_rank(uint32_t handler, uint32_t domain_id) {
  const http_handler_state& state = handler_state(handler);
  int32_t rank = rank_without_lock(state, domain_id);
  // The lock overrides membership: a member of rank 3 who isn't exempt gets -2 in a locked domain.
  // The row is read only when the lock could apply.
  if (web_lock_applies(state, domain_id) && get_domain_web_lock(domain_id)) rank = rank_excluded;
  return rank;
}

int32_t get_web_user_rank_with_lock(uint32_t handler, uint32_t domain_id, uint8_t web_lock) {
  const http_handler_state& state = handler_state(handler);
  int32_t rank = rank_without_lock(state, domain_id);
  if (web_lock_applies(state, domain_id) && web_lock) rank = rank_excluded;
  return rank;
}

bool may_web_user_see(uint32_t handler, uint32_t domain_id, uint32_t level) {
  // The level is checked first, so an out-of-range one is reported even when `restricted` would
  // grant everything.
  check_level(level);
  if (handler_state(handler).restricted) return true;
  return rank_meets_level(get_web_user_rank(handler, domain_id), level);
}

bool may_web_user_see_with_lock(uint32_t handler, uint32_t domain_id, uint32_t level,
                                uint8_t web_lock) {
  check_level(level);
  if (handler_state(handler).restricted) return true;
  return rank_meets_level(get_web_user_rank_with_lock(handler, domain_id, web_lock), level);
}

}  // namespace tavrin
