/*
 * Handles channel-6 events by storing their values for other threads or by passing them straight
 * on to dialogs, keys and sky. Stored state sits in atomics or behind its own mutex, and readers
 * get copies. The two colour events first run request_missing_pictures; while a picture is missing
 * they store nothing and ask the server for the colours again, so the same handler runs once more
 * when the answer arrives. Domain colours are also matched by tag against the window's latest
 * request.
 */
#include "client/core/setting_events.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "client/core/cached_containers.h"
#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "client/core/cnet6_thread.h"
#include "client/core/dialog_notes.h"
#include "client/core/editing_events.h"
#include "client/core/frame_driver.h"
#include "client/core/movement_keys.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_colours.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

namespace {

// Events whose layouts the script built-ins give.
namespace ask_pay_event {
// Offsets from the start of the job: 16 bytes of payee fill 4 to 19, 8 of identity 20 to 27, the
// price 28 to 31 and 32 of name 32 to 63.
constexpr size_t payee = 4, identity = 20, price = 28, name = 32;
}
namespace camera_focus_event {
// The fields are packed: the one-byte enable at 12 puts the 16-bit number at 13 and the 32-bit
// values at 15 and 19, so they are read with the byte helpers and not through typed pointers.
constexpr size_t value = 4, enable = 12, number = 13, first = 15, second = 19;
}
constexpr size_t event_value = 4;

constexpr int32_t money_window = 40, domain_window = 12, domain_colours_note = 100;
constexpr uint8_t full_level = 255;

std::mutex sound_lock;
std::deque<std::array<uint8_t, sound_record_size>> sounds;  // guarded by sound_lock

std::atomic<bool> money_window_opened{false};
std::atomic<uint32_t> arm{0};

std::mutex colours_lock;
std::optional<std::array<uint8_t, world_colours_size>> world_colours;  // guarded by colours_lock

std::mutex domain_window_lock;
domain_colours_state domain_colours;  // guarded by domain_window_lock

std::mutex camera_focus_lock;
// The enabled member is not maintained here; copy_camera_focus_check fills it in from the atomic.
camera_focus_values camera_focus;  // guarded by camera_focus_lock (enabled: camera_focus_check)

// Serves both ends of a transaction. The result code goes to check_cache_db_result before the
// general program error is raised.
void cache_transaction(bool begin) {
  int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error("request_missing_pictures() : the cache transaction failed");
}

}  // namespace

std::vector<std::array<uint8_t, sound_record_size>> take_sound_records() {
  std::lock_guard<std::mutex> hold(sound_lock);
  // Copy and clear happen under one lock, so a record pushed meanwhile is neither lost nor handed
  // out twice.
  std::vector<std::array<uint8_t, sound_record_size>> out(sounds.begin(), sounds.end());
  sounds.clear();
  return out;
}

void push_sound_record(const std::array<uint8_t, sound_record_size>& record) {
  std::lock_guard<std::mutex> hold(sound_lock);
  sounds.push_back(record);
}

uint32_t arm_range() { return arm.load(); }

std::optional<std::array<uint8_t, world_colours_size>> current_world_colours() {
  std::lock_guard<std::mutex> hold(colours_lock);
  return world_colours;
}

void set_domain_colours_request(uint32_t tag) {
  std::lock_guard<std::mutex> hold(domain_window_lock);
  // Clearing the whole state drops the colours and the present mark of the earlier request, so a
  // reader cannot take them for the answer to the new tag.
  domain_colours = {};
  domain_colours.tag = tag;
}

domain_colours_state copy_domain_colours() {
  std::lock_guard<std::mutex> hold(domain_window_lock);
  return domain_colours;
}

void set_camera_focus_deadline(uint32_t tick) {
  std::lock_guard<std::mutex> hold(camera_focus_lock);
  camera_focus.tick = tick;
}

camera_focus_values copy_camera_focus_check() {
  std::lock_guard<std::mutex> hold(camera_focus_lock);
  camera_focus_values out = camera_focus;
  // Read from the atomic because switching the check off changes only that flag and leaves the
  // stored values alone.
  out.enabled = camera_focus_check.load();
  return out;
}

// Collects one request entry for each signature not fully cached and sends them as a single job.
// The input is count signatures of 16 bytes, back to back; a missing signature that occurs twice
// is asked for twice. A count of zero returns true.
bool request_missing_pictures(const uint8_t* signatures, uint32_t count) {
  std::vector<uint8_t> job(request_load_containers::head_size);
  put_u32le(job.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  job[request_load_containers::tag] = missing_pictures_tag;
  cache_transaction(true);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* signature = signatures + 16 * i;
    if (is_container_cached(cached_picture_kind, signature, true)) continue;
    uint8_t entry[container_request_entry::size] = {};
    entry[container_request_entry::kind] = cached_picture_kind;
    entry[container_request_entry::level] = full_level;
    std::memcpy(entry + container_request_entry::signature, signature, 16);
    job.insert(job.end(), entry, entry + sizeof entry);
  }
  cache_transaction(false);
  // A job no longer than its head gained no entry, so nothing is missing and nothing is sent.
  if (job.size() == request_load_containers::head_size) return true;
  put_server_job(6, job.data(), uint32_t(job.size()));
  return false;
}

// Takes the locks one after another, each released before the next, so no lock order arises with
// other code. The domain tag returns to 0, so a late answer with another tag is ignored.
void reset_setting_events() {
  {
    std::lock_guard<std::mutex> hold(sound_lock);
    sounds.clear();
  }
  {
    std::lock_guard<std::mutex> hold(colours_lock);
    world_colours.reset();
  }
  std::lock_guard<std::mutex> hold(domain_window_lock);
  domain_colours = {};
}

int32_t treat_event_play_sound(uint32_t, const uint8_t* job, uint32_t, bool) {
  std::array<uint8_t, sound_record_size> record{};
  // Skips the 4-byte event type and keeps bytes 4 to 27.
  std::memcpy(record.data(), job + 4, record.size());
  push_sound_record(record);
  return 0;
}

int32_t treat_event_ask_pay(uint32_t, const uint8_t* job, uint32_t, bool) {
  payment_question q;
  q.kind = payment_asked_by_script;
  std::memcpy(q.payee.data(), job + ask_pay_event::payee, 16);
  std::memcpy(q.request_identity.data(), job + ask_pay_event::identity, 8);
  q.price = get_u32le(job + ask_pay_event::price);
  std::memcpy(q.name.data(), job + ask_pay_event::name, 32);
  ask_payment(q);
  return 0;
}

int32_t treat_event_show_money_dialog(uint32_t, const uint8_t*, uint32_t, bool) {
  // The exchange returns the earlier value, so only the call that turns false into true opens the
  // window.
  if (!money_window_opened.exchange(true)) open_client_dialog(money_window);
  return 0;
}

int32_t treat_event_arm_range(uint32_t, const uint8_t* job, uint32_t, bool) {
  arm = get_u32le(job + event_value);
  return 0;
}

int32_t treat_event_get_tavrin_colors(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint8_t* record = job + event_get_tavrin_colors::colours;
  // The first 32 bytes of the record are read as two picture signatures.
  if (!request_missing_pictures(record, 2)) {
    uint8_t again[request_get_tavrin_colors::size] = {};
    put_u32le(again, REQUEST_TYPE_GET_TAVRIN_COLORS);
    // Sent on channel 6 after the picture request. Returning here keeps the last applied colours
    // in place until the repeated answer comes.
    put_server_job(6, again, sizeof again);
    return 0;
  }
  apply_sky_colours(record);
  std::array<uint8_t, world_colours_size> copy{};
  std::memcpy(copy.data(), record, copy.size());
  std::lock_guard<std::mutex> hold(colours_lock);
  world_colours = copy;
  return 0;
}

int32_t treat_event_get_domain_colors(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint8_t* record = job + event_get_domain_colors::colours;
  const uint32_t tag = get_u32le(job + event_get_domain_colors::tag);
  if (!request_missing_pictures(record, 2)) {
    uint8_t again[request_get_domain_colors::size] = {};
    put_u32le(again, REQUEST_TYPE_GET_DOMAIN_COLORS);
    put_u32le(again + request_get_domain_colors::domain_id, get_u32le(job + event_get_domain_colors::domain_id));
    // The tag travels with the repeated request, so its answer still matches the window's pending
    // one.
    put_u32le(again + request_get_domain_colors::tag, tag);
    put_server_job(6, again, sizeof again);
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(domain_window_lock);
    // The window may have asked anew meanwhile: after requests with tags 7 and 8, an answer tagged
    // 7 is dropped and one tagged 8 is stored.
    if (domain_colours.tag != tag) return 0;
    std::memcpy(domain_colours.colours.data(), record, domain_colours_size);
    domain_colours.present = true;
  }
  // The note goes out after the lock is released, so whoever handles it can call
  // copy_domain_colours without waiting for this thread.
  note_dialog(domain_window, domain_colours_note);
  return 0;
}

int32_t treat_event_enable_control_keys(uint32_t, const uint8_t* job, uint32_t, bool) {
  enable_control_keys(job + event_value);
  return 0;
}

int32_t treat_event_enable_camera_focus_check(uint32_t, const uint8_t* job, uint32_t, bool) {
  if (job[camera_focus_event::enable] == 0) {
    camera_focus_check = false;
    return 0;
  }
  std::lock_guard<std::mutex> hold(camera_focus_lock);
  std::memcpy(camera_focus.value.data(), job + camera_focus_event::value, 8);
  camera_focus.number = get_u16le(job + camera_focus_event::number);
  camera_focus.first = get_u32le(job + camera_focus_event::first);
  camera_focus.second = get_u32le(job + camera_focus_event::second);
  camera_focus.tick = frame_tick();
  // Switched on last and still under the lock: a thread that sees the flag and then copies the
  // values waits for the lock and gets the complete new set.
  camera_focus_check = true;
  return 0;
}

}  // namespace tavrin
