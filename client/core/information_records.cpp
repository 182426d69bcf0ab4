/*
 * Keeps the latest information replies in static records, each behind its own mutex. The copy
 * functions return whole copies, so a window can work on one without holding a lock while a
 * channel thread replaces the record. Several writers first check that a window still shows what
 * the reply is about, and their result tells the handler whether it was used. No function here
 * holds two of these locks at once, so there is no lock order to keep.
 */
#include "client/core/information_records.h"

#include <cstring>
#include <mutex>

#include "client/core/channel2_events.h"

namespace tavrin {

// Not covered by url_mutex: the URL has to be stored before this is set, or a reader that sees the
// flag may still find the old text.
std::atomic<bool> connect_at_once{false};

namespace {

std::mutex domain_mutex;
domain_lists domain;  // guarded by domain_mutex
std::mutex search_mutex;
domain_search_record search;  // guarded by search_mutex
std::mutex short_info_mutex;
// Modes count from 1, so mode 1 is at index 0 and mode 3 at index 2.
std::vector<uint8_t> short_info[3];  // guarded by short_info_mutex
std::mutex viewer_mutex;
std::array<profile_viewer_slot, profile_viewer_count> viewers;  // guarded by viewer_mutex
std::mutex free_land_mutex;
counted_entries free_land;  // guarded by free_land_mutex
std::mutex roles_mutex;
roles_window_record roles;  // guarded by roles_mutex
std::mutex lag_mutex;
lag_list lag;  // guarded by lag_mutex
std::mutex url_mutex;
std::string url;  // guarded by url_mutex

bool same_signature(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace

domain_lists copy_domain_lists() {
  std::lock_guard<std::mutex> hold(domain_mutex);
  return domain;
}

void set_domain_window_picture(const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(domain_mutex);
  std::memcpy(domain.picture.data(), signature, 16);
}

domain_search_record copy_domain_search() {
  std::lock_guard<std::mutex> hold(search_mutex);
  return search;
}

// Changes only the flag and the picture; results and information of an earlier search remain. The
// picture is copied on closing too, so 16 readable bytes are needed either way.
void set_domain_search_open(bool open, const uint8_t picture[16]) {
  std::lock_guard<std::mutex> hold(search_mutex);
  search.open = open;
  std::memcpy(search.picture.data(), picture, 16);
}

std::vector<uint8_t> copy_short_info_slot(uint32_t mode) {
  std::lock_guard<std::mutex> hold(short_info_mutex);
  // A mode out of range gives an empty vector, which the caller cannot tell from an empty slot.
  return mode >= 1 && mode <= 3 ? short_info[mode - 1] : std::vector<uint8_t>{};
}

profile_viewer_slot copy_profile_viewer(uint32_t slot) {
  std::lock_guard<std::mutex> hold(viewer_mutex);
  return slot < profile_viewer_count ? viewers[slot] : profile_viewer_slot{};
}

void open_profile_viewer(uint32_t slot, const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(viewer_mutex);
  if (slot >= profile_viewer_count) return;
  // Cleared first, so that nothing of the slot's previous profile shows before the reply arrives.
  // The signature then goes to the start of the data, where fill_profile_viewer looks for it.
  viewers[slot] = profile_viewer_slot{};
  viewers[slot].open = true;
  std::memcpy(viewers[slot].data.data(), signature, 16);
}

void close_profile_viewer(uint32_t slot) {
  std::lock_guard<std::mutex> hold(viewer_mutex);
  // The data stays, but the lookups skip closed slots, so a late reply no longer reaches this one.
  if (slot < profile_viewer_count) viewers[slot].open = false;
}

counted_entries copy_free_land() {
  std::lock_guard<std::mutex> hold(free_land_mutex);
  return free_land;
}

roles_window_record copy_roles_window() {
  std::lock_guard<std::mutex> hold(roles_mutex);
  return roles;
}

// Replaces the whole record. A caller that copies it, changes it and sets it back takes the lock
// twice, and a change made in between is overwritten.
void set_roles_window(const roles_window_record& record) {
  std::lock_guard<std::mutex> hold(roles_mutex);
  roles = record;
}

lag_list copy_lag_list() {
  std::lock_guard<std::mutex> hold(lag_mutex);
  return lag;
}

void set_lag_waiting() {
  std::lock_guard<std::mutex> hold(lag_mutex);
  // The old entries stay readable until replace_lag_list brings new ones and clears the flag.
  lag.waiting = true;
}

std::string pending_world_url() {
  std::lock_guard<std::mutex> hold(url_mutex);
  return url;
}

// Each block frees its lock before the next is taken, so a reader in between can find some records
// empty and others not yet.
void reset_information_records() {
  {
    std::lock_guard<std::mutex> hold(domain_mutex);
    domain = domain_lists{};
  }
  {
    std::lock_guard<std::mutex> hold(search_mutex);
    search = domain_search_record{};
  }
  {
    std::lock_guard<std::mutex> hold(short_info_mutex);
    for (auto& slot : short_info) slot.clear();
  }
  {
    std::lock_guard<std::mutex> hold(viewer_mutex);
    viewers = {};
  }
  {
    std::lock_guard<std::mutex> hold(free_land_mutex);
    free_land = counted_entries{};
  }
  {
    std::lock_guard<std::mutex> hold(roles_mutex);
    roles = roles_window_record{};
  }
  {
    std::lock_guard<std::mutex> hold(lag_mutex);
    lag = lag_list{};
  }
  {
    std::lock_guard<std::mutex> hold(url_mutex);
    url.clear();
  }
  connect_at_once = false;
}

namespace information_writers {

bool replace_domain_list(uint32_t which, uint32_t domain_id, counted_entries list) {
  // Compared before domain_mutex is taken, so that the lock is not held during the call into
  // another module.
  if (copy_domain_window_list().own_domain != domain_id) return false;
  std::lock_guard<std::mutex> hold(domain_mutex);
  // The order here gives which its meaning. It indexes the table directly, so it must be 0, 1 or
  // 2.
  counted_entries* lists[3] = {&domain.members, &domain.areas, &domain.nearby};
  *lists[which] = std::move(list);
  return true;
}

bool domain_window_shows_picture(const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(domain_mutex);
  return same_signature(domain.picture.data(), signature);
}

bool set_search_results(std::vector<std::array<uint8_t, search_result_size>> results) {
  std::lock_guard<std::mutex> hold(search_mutex);
  // Results for a window closed in the meantime are dropped.
  if (!search.open) return false;
  search.results = std::move(results);
  // The paging positions belonged to the old list, so they start again with the new one.
  search.first_shown = 0;
  search.shown_count = 0;
  return true;
}

bool fill_search_result(const uint8_t entry[search_result_size]) {
  std::lock_guard<std::mutex> hold(search_mutex);
  for (auto& result : search.results) {
    // The first 12 bytes are the key; the first entry that matches is overwritten whole. False
    // means the list has no such entry, for instance because a newer search replaced it.
    if (std::memcmp(result.data(), entry, 12) != 0) continue;
    std::memcpy(result.data(), entry, search_result_size);
    return true;
  }
  return false;
}

// Stored whether or not the window is open, so the result is true in each case. The caller must
// supply all 388 bytes.
bool set_search_information(const uint8_t* information) {
  std::lock_guard<std::mutex> hold(search_mutex);
  std::memcpy(search.information.data(), information, domain_information_size);
  return true;
}

bool search_window_shows_picture(const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(search_mutex);
  // The open flag is needed because the record keeps its picture after the window closes.
  return search.open && same_signature(search.picture.data(), signature);
}

void set_short_info_slot(uint32_t mode, std::vector<uint8_t> entries) {
  std::lock_guard<std::mutex> hold(short_info_mutex);
  if (mode >= 1 && mode <= 3) short_info[mode - 1] = std::move(entries);
}

// Matches the 16-byte signature at the start of the data, then replaces all 703 bytes. When two
// open viewers show the same avatar, the lower slot takes the reply.
int32_t fill_profile_viewer(const uint8_t* data) {
  std::lock_guard<std::mutex> hold(viewer_mutex);
  for (uint32_t i = 0; i < profile_viewer_count; ++i) {
    if (!viewers[i].open || !same_signature(viewers[i].data.data(), data)) continue;
    std::memcpy(viewers[i].data.data(), data, profile_data_size);
    return int32_t(i);
  }
  return -1;
}

int32_t viewer_showing_photo(const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(viewer_mutex);
  for (uint32_t i = 0; i < profile_viewer_count; ++i)
    if (viewers[i].open && same_signature(viewers[i].data.data() + profile_photo_offset, signature))
      return int32_t(i);
  return -1;
}

void replace_free_land(counted_entries list) {
  std::lock_guard<std::mutex> hold(free_land_mutex);
  free_land = std::move(list);
}

bool roles_window_open() {
  std::lock_guard<std::mutex> hold(roles_mutex);
  return roles.open;
}

bool role_in_use_shows_picture(const uint8_t signature[16]) {
  // Offset of the picture signature in the 500-byte role row; it ends at byte 367.
  constexpr size_t picture = 352;
  std::lock_guard<std::mutex> hold(roles_mutex);
  return roles.open && same_signature(roles.in_use.data() + picture, signature);
}

void replace_lag_list(counted_entries list) {
  std::lock_guard<std::mutex> hold(lag_mutex);
  // The count is taken as given and not derived from the bytes, so the caller must keep them in
  // step: 3 entries of 74 bytes are 222 bytes. The flag falls under the same lock, so a reader
  // never sees the new list still marked as waiting.
  lag.count = list.count;
  lag.entries = std::move(list.bytes);
  lag.waiting = false;
}

void set_pending_world_url(std::string text) {
  std::lock_guard<std::mutex> hold(url_mutex);
  url = std::move(text);
}

}  // namespace information_writers

}  // namespace tavrin
