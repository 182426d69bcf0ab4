/*
 * Keeps the domain names in a plain list with one entry per id, searched from the front under one
 * lock.
 */
#include <mutex>

#include "audio/active_sounds/active_sound_rows.h"

namespace tavrin {

namespace {

std::mutex domain_lock;
std::vector<domain_name_entry> domain_names;  // guarded by domain_lock

}  // namespace

bool find_domain_name(domain_name_entry& entry, uint32_t domain_id) {
  std::lock_guard<std::mutex> hold(domain_lock);
  for (const domain_name_entry& e : domain_names) {
    if (e.domain_id != domain_id) continue;
    // Copied out while the lock is held, so the caller's entry stays valid if the list changes
    // afterwards.
    entry = e;
    return true;
  }
  return false;
}

void add_domain_name(const domain_name_entry& entry) {
  std::lock_guard<std::mutex> hold(domain_lock);
  for (domain_name_entry& e : domain_names) {
    if (e.domain_id != entry.domain_id) continue;
    // Replacing in place lets a reply's name take over the nameless entry without creating a
    // duplicate id.
    e = entry;
    return;
  }
  domain_names.push_back(entry);
}

void clear_domain_names() {
  std::lock_guard<std::mutex> hold(domain_lock);
  domain_names.clear();
}

}  // namespace tavrin
