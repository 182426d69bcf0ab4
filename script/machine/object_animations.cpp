/*
 * Starts, stops and queries script animations on three kinds of target: avatars, worn objects and
 * placed objects. Avatars go through the played-animation list and tick counts, while both kinds
 * of object share the slot helpers and time stamps. A change to an object's slots first clears
 * what has ended or holds the same animation, then a start fills the slot with the smallest start
 * time. Worn slots live in session memory under the session lock, and placed slots are read from a
 * database row, changed in a local copy and written back, with container references kept in step.
 */
#include "script/machine/object_animations.h"

#include <array>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_oash.h"
#include "server/world/animation_slots.h"
#include "server/world/appearance_events.h"
#include "server/world/attachment_changes.h"
#include "server/world/avatar_appearance.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/script_animations.h"

namespace tavrin::script {

namespace {

// Time stamps count units of 100 nanoseconds, durations count milliseconds.
constexpr int64_t filetime_per_ms = 10000;

// Fields of a 32-byte slot.
enum : uint32_t { slot_active = 0, slot_loop = 1, slot_duration = 4, slot_start = 8, slot_signature = 16 };

uint8_t* slot_at(uint8_t* slots, uint32_t i) { return slots + i * object_animation_slot_size; }
const uint8_t* slot_at(const uint8_t* slots, uint32_t i) { return slots + i * object_animation_slot_size; }

// Compares the signature alone. A cleared slot is all zero, so callers test the active byte first.
bool holds(const uint8_t* slot, const uint8_t signature[16]) {
  return std::memcmp(slot + slot_signature, signature, 16) == 0;
}

// Clears every active slot that is finished or holds the animation; the
// cleared signatures are appended to `released`. True when one was cleared.
bool clear_ended_and_same(uint8_t* slots, const uint8_t signature[16], time_stamp now,
                          std::vector<std::array<uint8_t, 16>>& released) {
  bool changed = false;
  for (uint32_t i = 0; i < object_animation_slot_count; ++i) {
    uint8_t* slot = slot_at(slots, i);
    if (slot[slot_active] == 0) continue;
    // An animation that is still running is cleared too when it has the same signature. A start
    // therefore replaces it, and one animation doesn't take two slots.
    if (!animation_slot_finished(slot, now) && !holds(slot, signature)) continue;
    std::array<uint8_t, 16> gone;
    // The signature must be copied out before the slot is zeroed, as the caller may still have to
    // release its reference.
    std::memcpy(gone.data(), slot + slot_signature, 16);
    released.push_back(gone);
    std::memset(slot, 0, object_animation_slot_size);
    changed = true;
  }
  return changed;
}

// The slot with the smallest start (a free one has 0; the first on ties).
uint32_t oldest_slot(const uint8_t* slots) {
  // A cleared slot has start 0 and so comes before any running one. When all four are running, the
  // one started longest ago is given up.
  uint32_t best = 0;
  for (uint32_t i = 1; i < object_animation_slot_count; ++i)
    if (get_i64le(slot_at(slots, i) + slot_start) < get_i64le(slot_at(slots, best) + slot_start)) best = i;
  return best;
}

void fill_slot(uint8_t* slot, const uint8_t signature[16], const animation_info& info, time_stamp start) {
  // Zeroing first leaves no bytes of the previous animation in the parts of the slot that are not
  // set below.
  std::memset(slot, 0, object_animation_slot_size);
  slot[slot_active] = 1;
  slot[slot_loop] = info.loop;
  put_u32le(slot + slot_duration, info.duration);
  put_i64le(slot + slot_start, start);
  std::memcpy(slot + slot_signature, signature, 16);
}

bool read_oash_row(uint32_t object_id, uint8_t row[oash_row_size]) {
  // The row serves as search key and as result buffer, so it is zeroed and given the object id
  // before the lookup.
  std::memset(row, 0, oash_row_size);
  put_u32le(row + oash_object_id, object_id);
  return find_row(server_tables[table_oash], row, oash_row_size, search_equal, "id");
}

}  // namespace

bool animation_slot_finished(const uint8_t* slot, time_stamp now) {
  // A looping animation has no end, and a free slot counts as not finished.
  if (slot[slot_active] == 0 || slot[slot_loop] != 0) return false;
  // The duration is widened before multiplying, as the product soon exceeds 32 bits: 1500 ms is
  // 15,000,000 units, but 10 minutes is already 6,000,000,000. At exactly the end time the
  // animation is not yet finished.
  return get_i64le(slot + slot_start) + int64_t{get_u32le(slot + slot_duration)} * filetime_per_ms < now;
}

bool animation_slots_active(const uint8_t* slots, const uint8_t signature[16], time_stamp now) {
  for (uint32_t i = 0; i < object_animation_slot_count; ++i) {
    const uint8_t* slot = slot_at(slots, i);
    if (slot[slot_active] == 0 || !holds(slot, signature)) continue;
    // The first active slot with the signature decides. The comparison is the exact opposite of
    // the one for a finished slot, so the end moment still counts as playing.
    return slot[slot_loop] != 0 ||
           get_i64le(slot + slot_start) + int64_t{get_u32le(slot + slot_duration)} * filetime_per_ms >= now;
  }
  return false;
}

// --- avatars ------------------------------------------------------------

void avatar_animation(const uint8_t signature[16], uint32_t slot, bool start, int32_t object_id) {
  // A source of -1 becomes 0xFFFFFFFF here, so starts without an object share one source value of
  // their own.
  const uint32_t source = static_cast<uint32_t>(object_id);
  const uint32_t now = tick_count_ms();
  const bool changed = start ? append_played_animation(slot, signature, read_animation_info_in_transaction(signature),
                                                       source, now)
                             : remove_played_animation(slot, signature, source, now);
  // Nearby sessions hear only of real changes to the list.
  if (!changed) return;
  const auto event =
      start_stop_animation_event(session_id(slot), signature, start ? animation_start : animation_stop);
  send_to_self_and_nearby(slot, event.data(), static_cast<uint32_t>(event.size()));
}

bool avatar_animation_active(uint32_t slot, const uint8_t signature[16]) {
  return plays_animation(slot, signature, tick_count_ms());
}

// --- worn objects -------------------------------------------------------

void worn_object_animation(const uint8_t signature[16], bool start, uint32_t attachment_id) {
  // Read before the lock is taken, so the lock covers only the slot changes. A stop needs no
  // duration or loop flag and skips the read.
  const animation_info info = start ? read_animation_info_in_transaction(signature) : animation_info{};
  const time_stamp now = new_time_stamp();
  {
    section_guard guard(session_lock());
    attachment_slot& a =
        appearance_of(attachment_session_of_id(attachment_id)).attachments[attachment_slot_of_id(attachment_id)];
    uint8_t* slots = &a.animations[0][0];
    // The cleared signatures are dropped here: unlike a placed object, a worn one has no container
    // references updated.
    std::vector<std::array<uint8_t, 16>> cleared;
    if (clear_ended_and_same(slots, signature, now, cleared)) a.animation_on = 1;
    if (start) {
      // Chosen after the clearing, so a slot freed a moment ago is used before a running animation
      // is pushed out.
      fill_slot(slot_at(slots, oldest_slot(slots)), signature, info, now);
      a.animation_on = 1;
    }
  }
  // Called after the inner scope has released the session lock.
  send_attachment_animations(attachment_id);
}

bool worn_object_animation_active(uint32_t attachment_id, const uint8_t signature[16]) {
  const time_stamp now = new_time_stamp();
  section_guard guard(session_lock());
  const attachment_slot& a =
      appearance_of(attachment_session_of_id(attachment_id)).attachments[attachment_slot_of_id(attachment_id)];
  return animation_slots_active(&a.animations[0][0], signature, now);
}

// --- placed objects -----------------------------------------------------

void placed_object_animation(bool& changed, uint8_t& has_animations, bool start, const uint8_t signature[16],
                             time_stamp stamp, uint32_t object_id) {
  changed = false;
  uint8_t row[oash_row_size];
  // A row that the record promises but that is missing is started afresh.
  const bool existed = has_animations != 0 && read_oash_row(object_id, row);
  if (has_animations != 0 && !existed) write_trace("object %u: its animation row is missing\n", object_id);
  if (!existed) {
    // A failed lookup may leave anything in the buffer, so the row is built again from zero with
    // just its id.
    std::memset(row, 0, oash_row_size);
    put_u32le(row + oash_object_id, object_id);
  }
  uint8_t* slots = row + oash_animation_slots;
  std::vector<std::array<uint8_t, 16>> cleared;
  changed = clear_ended_and_same(slots, signature, stamp, cleared);
  // Each cleared slot gives back its one reference. Restarting the same animation gives one back
  // here and takes one below, so the count comes out even.
  for (const auto& gone : cleared) update_server_container_references(animation_container_kind, gone.data(), false);
  if (start) {
    uint8_t* slot = slot_at(slots, oldest_slot(slots));
    // With all four slots running, the chosen one still holds a reference. It must be released
    // before the slot is filled, which overwrites the signature.
    if (slot[slot_active] != 0)
      update_server_container_references(animation_container_kind, slot + slot_signature, false);
    fill_slot(slot, signature, read_animation_info_in_transaction(signature), stamp);
    update_server_container_references(animation_container_kind, signature, true);
    changed = true;
  }
  // The result is nonzero when the head byte or any slot's active byte is, and that decides
  // whether the row is kept. Only the caller's byte is changed here; the object record itself is
  // not written.
  has_animations = row[oash_animation_head];
  for (uint32_t i = 0; i < object_animation_slot_count; ++i) has_animations |= slot_at(slots, i)[slot_active];
  table_handle oash = server_tables[table_oash];
  // At most one of the three writes runs. A stop on an object without a row writes nothing, and a
  // row whose last animation went is deleted instead of updated.
  if (has_animations != 0 && existed && changed) update_row(oash, row, oash_row_size, "id");
  if (has_animations != 0 && !existed) insert_row(oash, row, oash_row_size);
  if (has_animations == 0 && existed) delete_row(oash, row, oash_row_size, "id");
}

bool placed_object_animation_active(const uint8_t record[object_row_size], const uint8_t signature[16],
                                    time_stamp now) {
  // The record's byte spares the row lookup for objects without animations.
  if (record[object_has_animations] == 0) return false;
  uint8_t row[oash_row_size];
  if (!read_oash_row(get_u32le(record + object_row_id), row)) return false;
  return animation_slots_active(row + oash_animation_slots, signature, now);
}

}  // namespace tavrin::script
