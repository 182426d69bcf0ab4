/*
 * Keeps the animations an avatar plays and its override slots in the session's appearance record,
 * and tells the clients concerned on channel 2. Changes are made under the session lock; what has
 * to be announced is copied out and sent once the lock is released. Ended entries are dropped when
 * update_animation_slots runs, which stop_animations_of_source does before it looks for matches.
 * The last functions read duration and loop flag from an animation container, whose header layout
 * depends on its format number.
 */
#include "server/world/animation_slots.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "server/core/dispatch_io.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/appearance_events.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/relay_queries.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t appearance_channel = 2;
constexpr uint32_t nearby_limit = session_count;

// EVENT_TYPE_SHOW_STOP_MENU.
enum : uint32_t { stop_menu_size = 5, stop_menu_show = 4 };

// Animation container headers by format number.
enum : uint32_t { format1_loop = 7, format1_duration = 24, format1_header = 28 };
// Formats 2 to 4 share this layout; the duration and the loop flag sit elsewhere than in format 1.
enum : uint32_t { later_duration = 4, later_loop = 13, later_header = 14 };

constexpr uint32_t ended_window = 1000000000u;
constexpr uint32_t script_override_slots = 5;  // scripts override slots 0..4

void send_to(uint32_t to, const uint8_t* event, uint32_t size) {
  server_io().put_job(channel_number{appearance_channel}, connection_number{to}, event, size);
}

void send_override(uint32_t slot, uint32_t k, const uint8_t signature[16]) {
  const auto event = new_override_event(session_id(slot), k, signature);
  send_to_self_and_nearby(slot, event.data(), uint32_t(event.size()));
}

// The difference is taken modulo 2^32, so it stays right when the tick count wraps. With end_tick
// 5000, now 5200 gives 200, which is ended; now 4900 gives 4294967196, which is outside the
// window, so the entry still plays.
bool has_ended(const played_animation& a, uint32_t now) {
  return a.loop == 0 && uint32_t(now - a.end_tick) < ended_window;
}

bool matches_source(const played_animation& a, uint32_t source) {
  // The attachment bit is the top bit, so a source without it is not negative when read as signed.
  if (source == every_non_attachment_source) return int32_t(a.source) >= 0;
  return a.source == source;
}

// Shifts the later entries down by one to keep the start order and blanks the freed last place. i
// must be below animation_count.
void remove_entry(avatar_appearance_record& r, uint32_t i) {
  for (uint32_t j = i + 1; j < r.animation_count; ++j) r.animations[j - 1] = r.animations[j];
  --r.animation_count;
  r.animations[r.animation_count] = played_animation{};
}

}  // namespace

void send_to_nearby(uint32_t slot, const uint8_t* event, uint32_t size) {
  for (uint32_t to : for_each_nearby_session(slot, nearby_limit)) send_to(to, event, size);
}

void send_to_self_and_nearby(uint32_t slot, const uint8_t* event, uint32_t size) {
  send_to(slot, event, size);
  send_to_nearby(slot, event, size);
}

void send_show_stop_menu(uint32_t slot, uint8_t show) {
  uint8_t event[stop_menu_size];
  put_u32le(event, EVENT_TYPE_SHOW_STOP_MENU);
  event[stop_menu_show] = show;
  send_to(slot, event, sizeof event);
}

void send_start_stop_animation(uint32_t slot, uint8_t mode, const uint8_t signature[16],
                               bool to_self) {
  const auto event = start_stop_animation_event(session_id(slot), signature, mode);
  if (to_self) send_to(slot, event.data(), uint32_t(event.size()));
  send_to_nearby(slot, event.data(), uint32_t(event.size()));
  // A start sends 1 and a stop sends 0, whatever to_self says; a mere load leaves the menu alone.
  if (mode == animation_start || mode == animation_stop)
    send_show_stop_menu(slot, mode == animation_start ? 1 : 0);
}

// Compacts in place: kept never runs ahead of i, so no entry is overwritten before it is read.
// With entries A, B, C and B ended, C moves to index 1, index 2 is blanked and the count becomes
// 2. The caller guards the record.
void update_animation_slots(avatar_appearance_record& record, uint32_t now) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < record.animation_count; ++i)
    if (!has_ended(record.animations[i], now)) record.animations[kept++] = record.animations[i];
  for (uint32_t i = kept; i < record.animation_count; ++i) record.animations[i] = played_animation{};
  record.animation_count = kept;
}

void stop_animations_of_source(uint32_t slot, uint32_t source, uint32_t now) {
  std::vector<played_animation> stopped;
  {
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(slot);
    // Dropping ended entries first means no stop event goes out for an animation that has already
    // run out.
    update_animation_slots(r, now);
    for (uint32_t i = 0; i < r.animation_count;) {
      if (!matches_source(r.animations[i], source)) {
        ++i;
        continue;
      }
      stopped.push_back(r.animations[i]);
      // i stays put, because the next entry has just moved into this place.
      remove_entry(r, i);
    }
  }
  if (stopped.empty()) return;
  // Looked up once, so that every stopped entry is announced to the same sessions.
  const std::vector<uint32_t> nearby = for_each_nearby_session(slot, nearby_limit);
  const uint16_t id = session_id(slot);
  for (const played_animation& a : stopped) {
    const auto event = start_stop_animation_event(id, a.signature, animation_stop);
    send_to(slot, event.data(), uint32_t(event.size()));
    for (uint32_t to : nearby) send_to(to, event.data(), uint32_t(event.size()));
  }
}

// The result points into o, so it must be copied before the session lock is released.
const uint8_t* effective_override(const animation_override& o) {
  return is_null_signature(o.script_override) ? o.user_override : o.script_override;
}

// k is not checked here and must be below override_slot_count. Comparing the effective signature
// before and after means that a user override set beneath an active script override is stored but
// not sent.
void set_animation_override(uint32_t slot, uint32_t k, const uint8_t signature[16],
                            uint32_t source) {
  uint8_t before[16], after[16];
  {
    section_guard guard(session_lock());
    avatar_appearance_record& r = appearance_of(slot);
    animation_override& o = r.overrides[k];
    std::memcpy(before, effective_override(o), 16);
    o.flag = 1;
    if (source == 0) {
      // The user's choice for this slot is now settled, so it no longer holds up
      // check_clothes_ready.
      r.override_pending[k] = 0;
      std::memcpy(o.user_override, signature, 16);
    } else {
      std::memcpy(o.script_override, signature, 16);
      // A cleared script override also forgets its source, so restore_script_overrides will not
      // match the slot later.
      o.script_source = is_null_signature(signature) ? 0 : source;
    }
    std::memcpy(after, effective_override(o), 16);
  }
  if (std::memcmp(before, after, 16) != 0) send_override(slot, k, after);
}

// source must not be 0: that marks a slot without a script override, and each such slot would
// match and be sent again. The lock is taken anew for each slot so that the send happens without
// it.
void restore_script_overrides(uint32_t slot, uint32_t source) {
  for (uint32_t k = 0; k < script_override_slots; ++k) {
    uint8_t user[16];
    {
      section_guard guard(session_lock());
      animation_override& o = appearance_of(slot).overrides[k];
      if (o.script_source != source) continue;
      std::memset(o.script_override, 0, 16);
      o.script_source = 0;
      std::memcpy(user, o.user_override, 16);
    }
    send_override(slot, k, user);
  }
}

animation_info decode_animation_info(const uint8_t* content, uint32_t length) {
  animation_info info;
  if (length >= 4) {
    const uint32_t format = get_u32le(content);
    // Each branch checks its own header size before reading. A format 1 container of 20 bytes
    // fails the test for 28, falls through to the trace and yields duration 0 without loop.
    if (format == 1 && length >= format1_header) {
      info.loop = content[format1_loop];
      info.duration = get_u32le(content + format1_duration);
      return info;
    }
    if (format >= 2 && format <= 4 && length >= later_header) {
      info.duration = get_u32le(content + later_duration);
      info.loop = content[later_loop];
      return info;
    }
  }
  write_trace("animation container: unknown format or short header (%u bytes); it ends at once\n",
              length);
  return animation_info{};
}

animation_info read_animation_info_in_transaction(const uint8_t signature[16]) {
  // Loop 1 keeps has_ended false for such an entry, so the duration of 0 does not matter.
  if (is_null_signature(signature)) return animation_info{0, 1};
  std::vector<uint8_t> head(container_row_size);
  if (!read_container_head(animation_container_kind, signature, head.data())) {
    write_trace("animation container not stored at level 0; it ends at once\n");
    return animation_info{};
  }
  const std::vector<uint8_t> content = retrieve_container(animation_container_kind, signature, 0);
  return decode_animation_info(content.data(), uint32_t(content.size()));
}

animation_info read_animation_info(const uint8_t signature[16]) {
  // Lives until the function returns, so it spans the head lookup and the content read.
  server_transaction transaction;
  return read_animation_info_in_transaction(signature);
}

}  // namespace tavrin
