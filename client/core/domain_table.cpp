/*
 * Counts the openers of each domain in a vector of entries, with a map from domain id to position.
 * open_domain and close_domain change both together under one mutex; since a removal moves the
 * last entry into the gap, an index or reference holds only while the lock is held. The getters
 * read fields out of the stored record. The two current domain records share that mutex, but the
 * window refreshes run after it is released.
 */
#include "client/core/domain_table.h"
#include "client/core/lookup_lock.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_domain_owners.h"

namespace tavrin {

namespace {

constexpr uint32_t domain_growth = 16;

std::mutex domain_mutex;
std::vector<domain_entry> entries;                     // guarded by domain_mutex
std::unordered_map<uint32_t, int32_t> entry_of;        // guarded by domain_mutex
std::array<uint8_t, 9> avatar_area_domain{}, pointer_area_domain{};  // guarded by domain_mutex

land_window_hooks default_land_windows() {
  land_window_hooks hooks;
  hooks.refresh_land_information = [] {};
  hooks.refresh_land_purchase = [] {};
  hooks.land_information_domain = [] { return 0u; };
  hooks.land_purchase_domains = [] { return std::array<uint32_t, 2>{}; };
  return hooks;
}

void send_domain_request(uint32_t type, uint32_t domain_id) {
  uint8_t job[request_enter_domain::size];
  put_u32le(job, type);
  put_u32le(job + request_enter_domain::domain_id, domain_id);
  put_server_job(6, job, sizeof job);
}

}  // namespace

land_window_hooks& land_windows() {
  static land_window_hooks installed = default_land_windows();
  return installed;
}

// refresh_land_information decides for the whole set: when it is empty, all four defaults are
// installed; otherwise the hooks are taken as given, so the caller fills in the other three too.
void set_land_window_hooks(land_window_hooks hooks) {
  land_windows() = hooks.refresh_land_information ? std::move(hooks) : default_land_windows();
}

std::mutex& domain_lock() { return domain_mutex; }

int32_t find_domain_index(uint32_t domain_id) {
  auto at = entry_of.find(domain_id);
  return at == entry_of.end() ? -1 : at->second;
}

domain_entry& domain_at(int32_t index) { return entries[size_t(index)]; }

void open_domain(uint32_t domain_id) {
  if (domain_id == 0) return;
  lookup_lock_guard hold(domain_mutex);
  int32_t index = find_domain_index(domain_id);
  if (index >= 0) {
    ++entries[size_t(index)].open_count;
    return;
  }
  // Growing moves the entries, so references from domain_at do not survive an open_domain.
  if (entries.size() == entries.capacity()) entries.reserve(entries.size() + domain_growth);
  domain_entry entry;
  entry.domain_id = domain_id;
  // The record starts with its id at once, before the server's information arrives.
  put_u32le(entry.info.data(), domain_id);
  entry.open_count = 1;
  entries.push_back(entry);
  entry_of[domain_id] = int32_t(entries.size() - 1);
  send_domain_request(REQUEST_TYPE_ENTER_DOMAIN, domain_id);
}

void close_domain(uint32_t domain_id) {
  if (domain_id == 0) return;
  lookup_lock_guard hold(domain_mutex);
  int32_t index = find_domain_index(domain_id);
  if (index < 0) {
    write_trace("error: close_domain(%u) already closed !\n", domain_id);
    return;
  }
  domain_entry& entry = entries[size_t(index)];
  // After two opens, the first close leaves a count of 1 and sends nothing; the second reaches 0
  // and removes the entry.
  if (--entry.open_count > 0) return;
  entry_of.erase(domain_id);
  // With entries A, B, C, closing A copies C to position 0 and maps C to 0; closing C needs no
  // move. The map must follow the copy, or C would be looked up past the end.
  if (size_t(index) != entries.size() - 1) {
    entry = entries.back();
    entry_of[entry.domain_id] = index;
  }
  entries.pop_back();
  send_domain_request(REQUEST_TYPE_LEAVE_DOMAIN, domain_id);
}

bool get_domain_rank(uint32_t domain_id, int8_t& rank) {
  // Set before any test, so a false result still leaves a defined zero.
  rank = 0;
  if (domain_id == 0) return true;
  lookup_lock_guard hold(domain_mutex);
  int32_t index = find_domain_index(domain_id);
  if (index < 0 || !entries[size_t(index)].has_info) return false;
  rank = int8_t(entries[size_t(index)].info[4]);
  return true;
}

bool get_domain_bytes(uint32_t domain_id, uint8_t out[11]) {
  std::memset(out, 0, 11);
  if (domain_id == 0) return true;
  lookup_lock_guard hold(domain_mutex);
  int32_t index = find_domain_index(domain_id);
  if (index < 0 || !entries[size_t(index)].has_info) return false;
  std::memcpy(out, entries[size_t(index)].info.data() + 5, 11);
  return true;
}

bool get_domain_standing(uint32_t domain_id, int8_t& standing, uint8_t& restricted) {
  standing = 0;
  restricted = 0;
  if (domain_id == 0) return true;
  lookup_lock_guard hold(domain_mutex);
  int32_t index = find_domain_index(domain_id);
  if (index < 0) return false;
  const domain_entry& entry = entries[size_t(index)];
  if (!entry.has_info) return true;
  standing = int8_t(entry.info[4]);
  // The same byte is out[7] of get_domain_bytes, whose copy starts at byte 5.
  restricted = entry.info[12];
  return true;
}

uint32_t domain_count() {
  lookup_lock_guard hold(domain_mutex);
  return uint32_t(entries.size());
}

void set_current_domain(const uint8_t short_info[9]) {
  {
    lookup_lock_guard hold(domain_mutex);
    // An unchanged record ends here, so repeated calls with the same area do not refresh the
    // window.
    if (std::memcmp(avatar_area_domain.data(), short_info, 9) == 0) return;
    std::memcpy(avatar_area_domain.data(), short_info, 9);
  }
  // Outside the block because a refresh that calls current_domain would otherwise lock the same
  // plain mutex twice.
  land_windows().refresh_land_information();
}

void set_current_area_domain(const uint8_t short_info[9]) {
  {
    lookup_lock_guard hold(domain_mutex);
    if (std::memcmp(pointer_area_domain.data(), short_info, 9) == 0) return;
    std::memcpy(pointer_area_domain.data(), short_info, 9);
  }
  land_windows().refresh_land_purchase();
}

std::array<uint8_t, 9> current_domain() {
  lookup_lock_guard hold(domain_mutex);
  return avatar_area_domain;
}

std::array<uint8_t, 9> current_area_domain() {
  lookup_lock_guard hold(domain_mutex);
  return pointer_area_domain;
}

// The open counts go too, so a close_domain for an earlier open only traces that the domain is
// already closed.
void clear_domain_table() {
  lookup_lock_guard hold(domain_mutex);
  entries.clear();
  entry_of.clear();
  avatar_area_domain = {};
  pointer_area_domain = {};
}

}  // namespace tavrin
