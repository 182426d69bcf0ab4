/*
 * Keeps one map entry per user number, and row, membership and shown_name each reach it through
 * lookup, which reads the database row when the number is new.
 */
#include "web/web_user_memo.h"

#include "server/services/member_roles.h"
#include "web/web_users.h"

#ifdef TAVRIN_TEST_HOOKS
#include <atomic>
#endif

namespace tavrin {

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> rows_remembered{true};
}  // namespace

void set_forum_rows_remembered(bool remembered) { rows_remembered = remembered; }
bool forum_rows_remembered() { return rows_remembered; }
#endif

namespace {

// False only in tests that read every mention again.
bool remembers() {
#ifdef TAVRIN_TEST_HOOKS
  return forum_rows_remembered();
#else
  return true;
#endif
}

}  // namespace

web_user_memo::entry& web_user_memo::lookup(int64_t user) {
  auto [at, added] = entries_.try_emplace(user);
  // A number without a row gets an entry as well, so the miss is remembered too. A repeated read
  // drops the texts and membership worked out from the earlier row.
  if (added || !remembers()) {
    at->second.found = read_web_user(user, at->second.row.data());
    at->second.has_membership = false;
    at->second.shown[0].clear();
    at->second.shown[1].clear();
  }
  return at->second;
}

const uint8_t* web_user_memo::row(int64_t user) {
  entry& e = lookup(user);
  return e.found ? e.row.data() : nullptr;
}

std::string& web_user_memo::shown_name(int64_t user, bool as_guest) {
  return lookup(user).shown[as_guest ? 1 : 0];
}

int8_t web_user_memo::membership(int64_t user, uint32_t domain_id) {
  entry& e = lookup(user);
  // One domain is remembered per user; asking for another replaces the answer, so alternating
  // domains are looked up each time.
  if (!e.has_membership || e.membership_domain != domain_id) {
    e.membership = is_domain_member(e.row.data() + web_user_signature, domain_id);
    e.membership_domain = domain_id;
    e.has_membership = true;
  }
  return e.membership;
}

}  // namespace tavrin
