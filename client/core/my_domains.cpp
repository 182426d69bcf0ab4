/*
 * Keeps the domain list with its rights mask beside it, so that reading the mask needs no walk
 * over the entries. The private helpers do not lock: they work on a list that the caller owns or
 * has locked.
 */
#include "client/core/my_domains.h"

#include <mutex>

#include "client/core/client_stand_ins.h"
#include "client/core/request_senders.h"
#include "foundation/bytes.h"
#include "protocol/jobs_avatars.h"

namespace tavrin {

namespace {

std::mutex domains_mutex;
my_domain_list kept_list;  // guarded by domains_mutex
uint32_t rights_mask = 0;  // guarded by domains_mutex

uint32_t rights_of(const my_domain_list& list) {
  uint32_t mask = 0;
  // Stops at the last whole entry even when count claims more: with 40-byte entries, count 3 and
  // 100 bytes read two.
  for (uint32_t i = 0; i < list.count && (i + 1) * blockings_entry::size <= list.entries.size(); ++i)
    mask |= get_u32le(list.entries.data() + i * blockings_entry::size + blockings_entry::flags);
  return mask;
}

// The rights word of every entry of `object_id` cleared; true when one was set.
bool clear_flags_of(my_domain_list& list, uint32_t object_id) {
  bool cleared = false;
  for (uint32_t i = 0; i < list.count && (i + 1) * blockings_entry::size <= list.entries.size(); ++i) {
    uint8_t* entry = list.entries.data() + i * blockings_entry::size;
    if (get_u32le(entry + blockings_entry::object_id) != object_id) continue;
    if (get_u32le(entry + blockings_entry::flags) == 0) continue;
    put_u32le(entry + blockings_entry::flags, 0);
    cleared = true;
  }
  return cleared;
}

}  // namespace

bool clear_blocking_flags(uint32_t object_id) {
  std::lock_guard<std::mutex> hold(domains_mutex);
  if (!clear_flags_of(kept_list, object_id)) return false;
  // Made from the whole list, since another entry may still grant the same bit.
  rights_mask = rights_of(kept_list);
  return true;
}

void set_my_domains(std::optional<my_domain_list> list) {
  uint32_t mask = list ? rights_of(*list) : 0;
  // Called before the lock is taken, so my_rights_mask still gives the old mask during the notice.
  notify_rights_change(mask);
  std::lock_guard<std::mutex> hold(domains_mutex);
  rights_mask = mask;
  kept_list = list ? std::move(*list) : my_domain_list{};
}

uint32_t my_rights_mask() {
  std::lock_guard<std::mutex> hold(domains_mutex);
  return rights_mask;
}

my_domain_list copy_my_domains_list() {
  std::lock_guard<std::mutex> hold(domains_mutex);
  return kept_list;
}

}  // namespace tavrin
