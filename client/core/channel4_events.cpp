/*
 * Handles the information replies and notices in one common pattern: check the size of counted
 * jobs, copy the bytes into a shared record, then post a value to the window concerned. The record
 * has to be written first, or a window could react to the note and read old data. Photos pass
 * through the client cache inside a transaction; a missing one is requested with a purpose, and
 * the reply's purpose selects whom to tell. World links store a pending URL before they
 * disconnect. Other jobs answer the server, move the user or update the profile.
 */
#include "client/core/channel4_events.h"

#include <cctype>
#include <cstring>
#include <thread>

#include "client/core/avatar_info_cache.h"
#include "client/core/cached_containers.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/module_reset.h"
#include "client/core/main_window.h"
#include "client/core/dialog_notes.h"
#include "client/core/information_records.h"
#include "client/core/lookup_lock.h"
#include "client/core/own_position.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"
#include "client/core/sound_hooks.h"
#include "client/core/cache_database.h"
#include "client/core/domain_table.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/assert.h"
#include "foundation/bytes.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "inventory/inventory_rows.h"
#include "platform/clock.h"
#include "platform/process_start.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr int32_t domain_window_id = 12, expiring_land_command = 201;
constexpr uint32_t search_results_limit = 8192, short_info_limit = 128, free_land_limit = 250;
constexpr uint32_t free_land_entry_size = 10, short_info_entry_size = domain_short_info_size;
constexpr uint16_t default_port = 13000;

// Runs on a detached thread, so the channel's thread does not wait for the program to end. The
// lambda holds its own copy of the URL because the caller's string may be gone by then.
void open_with_xdg(const std::string& url) {
  std::thread([url] { run_program_and_wait("xdg-open", {url}); }).detach();
}
void (*web_page_opener)(const std::string&) = open_with_xdg;

// Call with true, then with false after the cache access; callers leave no return in between, so
// the transaction is always closed. A failed begin or end is reported through the database check
// and program_error.
void cache_transaction(bool begin) {
  int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error("channel 4 : client-cache.db transaction");
}

// A list of `count` entries of `entry` bytes after a 16-byte head.
struct domain_list_rule {
  // `which` selects the record to replace: 0 members, 1 areas, 2 nearby members. The error line
  // must hold exactly one %u, for the count.
  uint32_t which, entry, limit;
  const char* error_line;
};

int32_t treat_domain_list(const domain_list_rule& rule, int32_t value, const uint8_t* job, uint32_t size) {
  uint32_t count = size >= 16 ? get_u32le(job + 12) : 0;
  // The 64-bit product cannot wrap and so cannot match a small size by accident. Two members of
  // 129 bytes need 16 + 258 = 274 bytes. A job shorter than its head reports a count of 0.
  if (size < 16 || count > rule.limit || size != 16 + uint64_t(count) * rule.entry) {
    write_trace(rule.error_line, count);
    return -1;
  }
  counted_entries list;
  list.count = count;
  list.bytes.assign(job + 16, job + size);
  // The value at offset 4 goes along with the list, and the window gets its note only if the
  // record accepted the replacement.
  if (information_writers::replace_domain_list(rule.which, get_u32le(job + 4), std::move(list)))
    note_dialog(domain_window_id, value);
  return 0;
}

// The pending world, then the current server is left.
void join_world(std::string url) {
  // The URL and the flag are set before the disconnect starts, so that whatever follows the
  // disconnect finds both in place.
  information_writers::set_pending_world_url(std::move(url));
  connect_at_once = true;
  send_client_disconnects_now(1);
}

// Stops at the first zero byte or at the end of the field, so a field filled to its last byte
// needs no terminator.
std::string text_of(const uint8_t* bytes, size_t room) {
  size_t length = 0;
  while (length < room && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The host texts the server gives us only ever name a host: anything else
// would change what the opened page is.
bool is_host_text(const std::string& host) {
  // An empty host is refused too, since it would leave a URL without a server. Brackets and colons
  // are allowed for IPv6 literals; a slash, '@', '?', '%' or space fails.
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

// Merges new names into the user record for this 16-byte key. An existing record is loaded first
// so that its other fields survive; an unknown key starts from an empty record.
void store_user_names(const uint8_t* key, const uint8_t* names) {
  user_info_record record;
  uint32_t flags = 0;
  {
    lookup_lock_guard hold(info_cache_lock());
    std::memcpy(record.key.data(), key, 16);
    if (auto known = find_user_info_record(record.key)) record = *known;
    // The pending flags are taken and cleared in the same locked step that stores the names, so a
    // request is delivered once and one added later is not lost. Delivery itself waits until the
    // lock is released.
    flags = record.pending;
    record.pending = 0;
    ++record.version;
    std::memcpy(record.names.data(), names, 104);
    update_user_info_record(record);
  }
  // Uses the local copy, which already carries the raised version.
  schedule_user_info_expiry(record);
  if (flags) deliver_user_info(flags);
}

}  // namespace

// The job is the type, the purpose and the 16-byte signature: 4 + 4 + 16 = 24 bytes.
void send_photo_request(uint32_t purpose, const uint8_t signature[16]) {
  uint8_t job[photo_request_size] = {};
  put_u32le(job, REQUEST_TYPE_GET_PHOTO);
  put_u32le(job + 4, purpose);
  std::memcpy(job + 8, signature, 16);
  put_server_job(4, job, sizeof job);
}

// Port 13000 adds no text, while 13001 adds ":13001". For action 2 an id of 7 ends the URL in
// "domain7/group.html" and an id of 0 leaves the server's root page. Any other action gives an
// empty string.
std::string extern_action_url(uint32_t action, const std::string& host, uint16_t port, uint32_t id) {
  std::string port_text = port == default_port ? std::string() : format_string(":%u", uint32_t(port));
  if (action == 0) return format_string("tavrin://%s%s/domain%u", host, port_text, id);
  if (action == 1) return format_string("tavrin://%s%s/role%u", host, port_text, id);
  if (action == 2) return format_string("http://%s%s/", host, port_text) + (id ? format_string("domain%u/group.html", id) : "");
  return {};
}

// A null opener brings back the xdg-open default, so the pointer can be called without a check.
void set_web_page_opener(void (*opener)(const std::string& url)) {
  web_page_opener = opener ? opener : open_with_xdg;
}

// Feeds two caches from one job: the avatar information by session, and the user names by the
// signature at offset 110.
int32_t treat_reply_avatar_basic_info(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  avatar_info info;
  std::memcpy(info.names.data(), job + 6, 104);
  std::memcpy(info.signature.data(), job + 110, 16);
  info.gender = job[126];
  store_avatar_basic_info(get_u16le(job + 4), info);
  store_user_names(job + 110, job + 6);
  return 0;
}

int32_t treat_reply_user_basic_info(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  store_user_names(job + 4, job + 20);
  return 0;
}

int32_t treat_event_get_members(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  static const domain_list_rule rule{0, 129, 200, "error: treat_event_get_members() : bad nb_members_in_event = %u\n"};
  return treat_domain_list(rule, 300, job, size);
}

int32_t treat_event_get_areas(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  static const domain_list_rule rule{1, 15, 200, "error: treat_event_get_areas() : bad nb_areas_in_event = %u\n"};
  return treat_domain_list(rule, 600, job, size);
}

int32_t treat_event_get_nearby_members(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  static const domain_list_rule rule{2, 124, 128,
                                     "error: treat_event_get_nearby_members() : bad nb_members_in_event = %u\n"};
  return treat_domain_list(rule, 400, job, size);
}

int32_t treat_event_search_domains(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  // The limit is tested before the product is used, so the 32-bit sum cannot wrap: 8192 results
  // make at most 98312 bytes.
  if (count > search_results_limit || size != 8 + count * 12) return -1;
  std::vector<std::array<uint8_t, search_result_size>> results(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The job gives only the first 12 bytes of a result. The rest stays zero until a short-info
    // job of mode 0 fills it in.
    results[i].fill(0);
    std::memcpy(results[i].data(), job + 8 + 12 * i, 12);
  }
  if (information_writers::set_search_results(std::move(results))) note_dialog(domain_search_window, 100);
  return 0;
}

int32_t treat_event_get_domains_short_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size < 12) return -1;
  uint32_t mode = get_u32le(job + 4), count = get_u32le(job + 8);
  if (count > short_info_limit || size != 12 + count * short_info_entry_size) return -1;
  // Mode 0 completes entries of the current search results. Modes 1 to 3 replace a whole slot and
  // notify dialog 32, 35 or 36; a higher mode is ignored without dropping the connection.
  if (mode == 0) {
    for (uint32_t i = 0; i < count; ++i) information_writers::fill_search_result(job + 12 + i * short_info_entry_size);
    note_dialog(domain_search_window, 100);
  } else if (mode <= 3) {
    static const int32_t dialogs[3] = {32, 35, 36};
    information_writers::set_short_info_slot(mode, std::vector<uint8_t>(job + 12, job + size));
    // In mode 3 the sound hook, if set, also gets each entry.
    if (mode == 3 && client_sounds().domain_short_info)
      for (uint32_t i = 0; i < count; ++i) client_sounds().domain_short_info(job + 12 + i * short_info_entry_size);
    note_dialog(dialogs[mode - 1], 200);
  }
  return 0;
}

int32_t treat_event_get_domain_information(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // Only jobs with the value 1 here belong to the search window; others are accepted and ignored.
  if (get_u32le(job + 4) != 1) return 0;
  information_writers::set_search_information(job + 8);
  note_dialog(domain_search_window, 200);
  return 0;
}

int32_t treat_event_extern_action(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  uint32_t action = get_u32le(job + 4), id = get_u32le(job + 16);
  std::string host = text_of(job + 20, 256);
  uint16_t port = get_u16le(job + 276);
  if (action > 2) return 0;
  // A refused host ends the action but returns 0, so the connection stays. The check comes before
  // the URL is built because the host goes into it unchanged.
  if (!is_host_text(host)) {
    write_trace("warning: treat_event_extern_action() : host text refused\n");
    return 0;
  }
  std::string url = extern_action_url(action, host, port, id);
  if (action == 2)
    web_page_opener(url);
  else
    join_world(std::move(url));
  return 0;
}

int32_t treat_event_teleport_to_tavrin(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  join_world(text_of(job + 4, 256));
  return 0;
}

int32_t treat_event_add_experience_to_profile(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  int64_t delta = get_i64le(job + 4) - int64_t(system_filetime());
  // The delta is the job's time minus the local time, and only a larger one replaces the stored
  // value: with 500 stored, 300 changes nothing and 700 is taken. A delay on the way makes the
  // delta smaller, so the largest seen is the least delayed.
  if (delta > clock_delta.load()) {
    clock_delta = delta;
    write_trace("info: clock_delta is %d\n", int32_t(delta));
  }
  // Opened before the profile is read, so that the read, the increment and the save form one
  // transaction. Each job adds exactly one point.
  inventory_transaction transaction;
  profile_block block = read_profile_block();
  put_u32le(block.data() + profile::experience, get_u32le(block.data() + profile::experience) + 1);
  save_profile(block);
  commit_or_fail(transaction, "treat_event_add_experience_to_profile");
  return 0;
}

int32_t treat_event_get_display_profile(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  int32_t slot = information_writers::fill_profile_viewer(job + 4);
  // A negative slot means that no viewer took the profile, so neither a note nor a photo request
  // follows.
  if (slot < 0) return 0;
  note_dialog(first_profile_viewer + slot, 100);
  const uint8_t* photo = job + 668;
  cache_transaction(true);
  bool cached = is_container_cached(photo_kind, photo, false);
  cache_transaction(false);
  // Value 200 reports the photo, after 100 has reported the profile. If the photo is not cached,
  // treat_reply_get_photo posts the 200 once it has arrived.
  if (cached)
    note_dialog(first_profile_viewer + slot, 200);
  else
    send_photo_request(photo_for_profile, photo);
  return 0;
}

int32_t treat_reply_get_photo(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  // Accepts a 24-byte head followed by 0 to 1048576 photo bytes.
  if (size < 24 || size > 24 + largest_photo) return -1;
  const uint8_t* signature = job + 8;
  // The photo is stored, and the transaction ended, before any window is told, so the note finds
  // it in the cache.
  cache_transaction(true);
  cache_container_blob(photo_kind, signature, job + 24, size - 24);
  cache_transaction(false);
  switch (get_u32le(job + 4)) {
    case photo_for_profile: {
      // The user may have moved on while the request was under way, so the note depends on a
      // viewer still showing this signature. The window cases below ask the same.
      int32_t slot = information_writers::viewer_showing_photo(signature);
      if (slot >= 0) note_dialog(first_profile_viewer + slot, 200);
      break;
    }
    case photo_for_domain_window:
      if (information_writers::domain_window_shows_picture(signature)) note_dialog(domain_window_id, 900);
      break;
    case photo_for_domain_search:
      if (information_writers::search_window_shows_picture(signature)) note_dialog(domain_search_window, 900);
      break;
    case photo_for_roles:
      if (information_writers::role_in_use_shows_picture(signature)) note_dialog(roles_window, 900);
      break;
    case photo_for_expiring_land: notify_main_window(expiring_land_command); break;
    case photo_for_wallpaper: notify_main_window(show_wallpaper_command); break;
    default: break;
  }
  return 0;
}

int32_t treat_event_sendme_photo(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  cache_transaction(true);
  std::optional<container_bytes> photo = read_cached_container(photo_kind, 0, job + 4);
  cache_transaction(false);
  // A photo that is not cached or is above the limit gets no reply at all.
  if (!photo || photo->size() > largest_photo) return 0;
  // The reply is the type, the signature from the request and the photo, so the photo starts at 4
  // + 16 = 20.
  std::vector<uint8_t> reply(20 + photo->size());
  put_u32le(reply.data(), REQUEST_TYPE_SENDME_PHOTO);
  std::memcpy(reply.data() + 4, job + 4, 16);
  std::memcpy(reply.data() + 20, photo->data(), photo->size());
  put_server_job(4, reply.data(), uint32_t(reply.size()));
  return 0;
}

int32_t treat_event_teleport(uint8_t, uint32_t, const uint8_t* job, uint32_t) {
  // The job supplies 14 bytes of the place; the last two stay zero.
  uint8_t place[16] = {};
  std::memcpy(place, job + 4, 14);
  set_own_position(position_from_place(place));
  return 0;
}

int32_t treat_event_get_free_area_list(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  // Three entries of 10 bytes need a job of exactly 38 bytes; an empty list of 8 bytes is valid
  // and clears the record.
  if (count > free_land_limit || size != 8 + count * free_land_entry_size) return -1;
  counted_entries list;
  list.count = count;
  list.bytes.assign(job + 8, job + size);
  information_writers::replace_free_land(std::move(list));
  note_dialog(free_land_window, 100);
  return 0;
}

int32_t treat_event_wallpaper_changed(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  const client_window_hooks& windows = client_windows();
  // Without a hook the notice is dropped. Otherwise the hook receives the whole job and the
  // current domain's id, and the main window repaints only if it returns true.
  if (!windows.wallpaper_changed) return 0;
  uint32_t domain_id = get_u32le(current_domain().data());
  if (windows.wallpaper_changed(job, size, domain_id)) notify_main_window(show_wallpaper_command);
  return 0;
}

}  // namespace tavrin
