/*
 * Applies server events about cached objects to the client's tables and passes the result on to
 * the scene, the editor and the object list. A list handler takes the area from the job's head,
 * opens an object_event_transaction and walks entries of one fixed size, giving each to a helper.
 * A helper that changes an existing object reads page 0, alters it, writes it back and then sends
 * its notices. That order matters because the scene hand-off reads the object from the table
 * again. Container references are dropped from the old bytes before new ones replace them.
 */
#include "client/core/object_events.h"

#include <cstring>
#include <functional>
#include <vector>

#include "client/core/area_table.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/cached_object_rows.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/event_cache.h"
#include "client/core/layout_area_changes.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "client/core/object_windows.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

// Entry sizes of the list events.
constexpr uint32_t delete_entry = 4;
constexpr uint32_t fixed_part_entry = 21;
constexpr uint32_t static_move_entry = 17;
constexpr uint32_t vehicle_entry = 3;
constexpr uint32_t dynamic_move_entry = 18;
constexpr uint32_t sounds_entry = 22;
constexpr uint32_t animations_entry = 162;
constexpr uint32_t attributes_entry = 96;

// MOVE_OBJECT_TO_NEW_AREA.
constexpr uint32_t new_area_object_id = 4;
constexpr uint32_t new_area_old_area = 8;
constexpr uint32_t new_area_old_nr = 10;
constexpr uint32_t new_area_new_area = 12;
constexpr uint32_t new_area_new_nr = 14;
// The position is the last field: 16 + 15 bytes make up the 31 of the whole job.
constexpr uint32_t new_area_position = 16;

// ALL_OBJECT_ATTRIBUTES_LOADED.
constexpr uint32_t attributes_loaded_value = 6;
constexpr uint32_t attributes_loaded_stamp = 10;
// AREA_CHANGES: the stamp of the area's last complete attribute list.
constexpr uint32_t area_changes_attributes_stamp = 22;

constexpr uint32_t sound_bytes = 20;  // signature and parameters
// With four blocks of 32 bytes this is 32 + 128 = 160, which is the 162-byte entry without its
// two-byte nr.
constexpr uint32_t animation_bytes = 32 + cache_oash_block_count * cache_oash_block_size;

constexpr int32_t light_list = 1, particle_list = 2, sound_list = 3;

// Looks the handle up on each call, so it is the one cache_tables holds at that moment.
table_handle objects() { return cache_tables[cache_cached_object4]; }
table_handle oash_table() { return cache_tables[cache_oash]; }

uint32_t object_id_of(const uint8_t* page0) { return get_u32le(page0 + cached_object_id); }

// Calls `apply` with each whole entry of a list event.
void for_each_entry(const uint8_t* job, uint32_t size, uint32_t entry_size,
                    const std::function<void(const uint8_t* entry)>& apply) {
  // The first entry starts at byte 6. With entries of 4 bytes, a job of 14 gives entries at 6 and
  // 10, while a job of 13 gives only the one at 6, since 10 + 4 is past its end.
  for (uint32_t at = object_list_head; at + entry_size <= size; at += entry_size) apply(job + at);
}

// Reads page 0 of the entry's object; traces `missing` (when given) if absent.
bool read_entry_object(object_row& page0, cache_area area, const uint8_t* entry, const char* missing,
                       const char* what) {
  const uint16_t nr = get_u16le(entry);
  // read_object_page answers 0 for success. Any other result means the entry is skipped, and the
  // caller goes on with the next one.
  if (read_object_page(page0, area, nr, 0, what) == 0) return true;
  if (missing) write_trace(missing, uint32_t(nr));
  return false;
}

void replace_signature(uint8_t kind, uint8_t* stored, const uint8_t* arriving) {
  // The old reference must go first: the stored bytes say which container is held, and after the
  // copy that signature would be lost. The same call with true then takes the reference for the
  // signature now in the row.
  update_container_references(kind, stored, false);
  std::memcpy(stored, arriving, 16);
  update_container_references(kind, stored, true);
}

std::vector<uint8_t> position_message(int32_t kind, uint32_t object_id, cache_area area, uint16_t nr,
                                      const uint8_t* position) {
  // Layout: kind at 0, object id at 4, area key at 8, nr at 10 and position at 12, so 12 + 15 = 27
  // bytes in all.
  std::vector<uint8_t> m(4 + 4 + 2 + 2 + cached_object_position_size);
  put_i32le(m.data(), kind);
  put_u32le(m.data() + 4, object_id);
  put_u16le(m.data() + 8, area_key(area));
  put_u16le(m.data() + 10, nr);
  std::memcpy(m.data() + 12, position, cached_object_position_size);
  return m;
}

// Passes only the key. hand_object_to_scene reads the rows from the table itself, so callers must
// have written page 0 before they call this.
void object_changed(const uint8_t* page0) { hand_object_to_scene(object_row_area(page0), object_row_nr(page0)); }

// Deletes the rows of objects first .. first + count - 1 of the area.
void delete_object_range(cache_area area, uint16_t first, uint16_t count) {
  const uint32_t server_id = login_state().local_server_id;
  object_row row{};
  fill_object_key(row.data(), area, first, 0);
  // The first search may hit the wanted key itself. After that row is deleted, its key is still in
  // the buffer, and the search for a greater key moves on from there. Numbers without an object
  // are passed over in this way.
  uint16_t mode = search_greater_or_equal;
  while (cache_row_result(db_retrieve(objects(), row.data(), row.size(), mode, "nr"),
                          "treat_event_delete_objects()") == 0 &&
         get_u32le(row.data() + cached_object_server_id) == server_id && object_row_area(row.data()) == area &&
         uint32_t(object_row_nr(row.data())) < uint32_t(first) + count) {
    // An object has one row per page, and page 0 comes first in key order. The marker and the
    // release therefore run once per object, while its page 0 and later pages are still in the
    // table to be read.
    if (row[cached_object_page] == 0) {
      mark_object_change(row.data());
      forget_cached_object(row.data());
    }
    cache_row_must(db_delete(objects(), row.data(), row.size(), "nr"), "treat_event_delete_objects() : delete");
    mode = search_greater;
  }
}

void load_fixed_part(cache_area area, const uint8_t* entry) {
  // The new row starts out as zeros, so whatever the entry does not bring, such as signatures and
  // the OASh flag, is cleared. An object that already has this nr is replaced, and only its
  // attribute block is kept.
  object_row fresh{};
  const uint16_t nr = get_u16le(entry);
  fill_object_key(fresh.data(), area, nr, 0);
  // Everything after the nr is copied as one block, because the row holds the object id and the
  // position in the same order as the entry.
  std::memcpy(fresh.data() + cached_object_id, entry + 2, cached_object_fixed_part_size);
  object_row old{};
  const bool existed = read_object_page(old, area, nr, 0, "treat_event_load_objects_fixed_part()") == 0;
  if (existed) {
    // Must come before the update: the release works from the old row, whose signatures the new
    // row no longer names.
    forget_cached_object(old.data());
    // The attributes arrive in an event of their own and not in this entry, so the known ones are
    // carried over.
    std::memcpy(fresh.data() + cached_object_attributes, old.data() + cached_object_attributes,
                cached_object_attributes_size);
    update_object_page0(fresh.data(), "treat_event_load_objects_fixed_part() : update");
  } else {
    cache_row_must(db_insert(objects(), fresh.data(), fresh.size()), "treat_event_load_objects_fixed_part() : insert");
  }
  mark_object_change(fresh.data());
  // Removes the pages after page 0 that an earlier object left under this nr. Page 0 has to stay,
  // as object_changed reads it back just below.
  delete_cached_object_pages(fresh.data());
  mark_area_cached(area);
  object_changed(fresh.data());
}

void move_static(cache_area area, const uint8_t* entry) {
  object_row page0{};
  if (!read_entry_object(page0, area, entry, "error: treat_event_move_objects_static() : object %u not found\n",
                         "treat_event_move_objects_static()"))
    return;
  // Only the 15 position bytes change. No signature is touched, so no container reference has to
  // move.
  std::memcpy(page0.data() + cached_object_position, entry + 2, cached_object_position_size);
  update_object_page0(page0.data(), "treat_event_move_objects_static() : update");
  mark_object_change(page0.data());
  object_changed(page0.data());
  const uint16_t nr = object_row_nr(page0.data());
  // The entry carries no object id, so it is taken from the row. The editor gets the position as
  // now stored, and the list is told by area and nr.
  push_object_editor_message(object_id_of(page0.data()),
                             position_message(editor_position_changed, object_id_of(page0.data()), area, nr,
                                              page0.data() + cached_object_position));
  note_object_list(area, object_list_changed_base, nr);
}

void set_vehicle_flag(cache_area area, const uint8_t* entry) {
  object_row page0{};
  if (!read_entry_object(page0, area, entry, "error: treat_event_vehicle_objects() : object %u not found\n",
                         "treat_event_vehicle_objects()"))
    return;
  // The flag is the third byte of the entry, after the nr. Neither the editor nor the object list
  // gets a note about it.
  page0[cached_object_vehicle] = entry[2];
  update_object_page0(page0.data(), "treat_event_vehicle_objects() : update");
  mark_object_change(page0.data());
  object_changed(page0.data());
}

void move_dynamic(cache_area area, const uint8_t* entry) {
  object_row page0{};
  if (!read_entry_object(page0, area, entry, "error: treat_event_move_objects_dynamic() : object %u not found\n",
                         "treat_event_move_objects_dynamic()"))
    return;
  // The 16 bytes after the nr are the new move signature. The swap happens in the row buffer, and
  // the update below stores it.
  replace_signature(cached_move_kind, page0.data() + cached_object_move_sign, entry + 2);
  update_object_page0(page0.data(), "treat_event_move_objects_dynamic() : update");
  mark_object_change(page0.data());
  object_changed(page0.data());
}

void set_sounds(cache_area area, const uint8_t* entry) {
  object_row page0{};
  // An object that is not cached is passed over without a trace line, unlike in the moves.
  if (!read_entry_object(page0, area, entry, nullptr, "treat_event_object_sounds()")) return;
  update_container_references(cached_sound_kind, page0.data() + cached_object_sound_sign, false);
  // Copies 20 bytes, the 16 of the signature and the 4 of the parameters. replace_signature copies
  // just the 16, so the release and the new reference are written out here around the longer copy.
  std::memcpy(page0.data() + cached_object_sound_sign, entry + 2, sound_bytes);
  update_container_references(cached_sound_kind, page0.data() + cached_object_sound_sign, true);
  update_object_page0(page0.data(), "treat_event_object_sounds() : update");
  mark_object_change(page0.data());
  object_changed(page0.data());
}

const uint8_t* block_signature(const uint8_t* animations, uint32_t b) {
  // Block 2, for example, starts at 32 + 2 * 32 = 96 from the animation head, and its signature
  // lies cache_oash_block_signature further on.
  return animations + 32 + cache_oash_block_size * b + cache_oash_block_signature;
}

// Replaces the whole animation part of the object's OASh row, and creates or removes that row as
// needed. The flag on page 0 has to agree with the row's presence, because readers look at the
// flag before they fetch the row.
void set_animations(cache_area area, const uint8_t* entry) {
  object_row page0{};
  if (!read_entry_object(page0, area, entry, nullptr, "treat_event_object_animations()")) return;
  uint8_t oash[cache_oash_row_size] = {};
  const bool had_row = page0[cached_object_has_oash] != 0;
  if (had_row) read_object_oash(page0.data(), oash, "treat_event_object_animations() : OASh row");
  else std::memcpy(oash, page0.data(), cached_oash_key_size);
  uint8_t* animations = oash + cache_oash_animation_head;
  for (uint32_t b = 0; b < cache_oash_block_count; ++b)
    update_container_references(cached_animation_kind, block_signature(animations, b), false);
  std::memcpy(animations, entry + 2, animation_bytes);
  // Combines the first byte of the header with the first byte of each block. With a header byte of
  // 0 and block bytes 0, 4, 0 and 1 the result is 5; one non-zero byte is enough for the object to
  // keep an OASh row.
  uint8_t animated = animations[0];
  for (uint32_t b = 0; b < cache_oash_block_count; ++b) {
    update_container_references(cached_animation_kind, block_signature(animations, b), true);
    animated |= animations[32 + cache_oash_block_size * b];
  }
  const char* what = "treat_event_object_animations() : OASh row";
  // Four cases: animated with a row updates it, animated without one inserts it, no longer
  // animated with a row deletes it, and neither needs no table call. An insert in place of the
  // update would meet the key already there.
  if (animated && had_row) cache_row_must(db_update(oash_table(), oash, sizeof oash, "nr"), what);
  if (animated && !had_row) cache_row_must(db_insert(oash_table(), oash, sizeof oash), what);
  if (!animated && had_row) cache_row_must(db_delete(oash_table(), oash, sizeof oash, "nr"), what);
  // Stores the combined byte itself, not just 0 or 1. The next event for this object reads it as
  // had_row.
  page0[cached_object_has_oash] = animated;
  update_object_page0(page0.data(), "treat_event_object_animations() : update");
  mark_object_change(page0.data());
  object_changed(page0.data());
}

// Overwrites the attribute block of an existing object. The change goes to the editor and the
// object list; the object is not put on the scene's queues again.
void set_attributes(cache_area area, const uint8_t* entry) {
  object_row page0{};
  if (!read_entry_object(page0, area, entry, "error: treat_event_update_object_attributes() : object %u not found\n",
                         "treat_event_update_object_attributes()"))
    return;
  std::memcpy(page0.data() + cached_object_attributes, entry + 2, cached_object_attributes_size);
  update_object_page0(page0.data(), "treat_event_update_object_attributes() : update");
  mark_object_change(page0.data());
  const uint32_t object_id = object_id_of(page0.data());
  // Kind at 0, object id at 4 and the 94 attribute bytes from 8 on, 102 bytes together.
  std::vector<uint8_t> message(8 + cached_object_attributes_size);
  put_i32le(message.data(), editor_attributes_changed);
  put_u32le(message.data() + 4, object_id);
  std::memcpy(message.data() + 8, entry + 2, cached_object_attributes_size);
  push_object_editor_message(object_id, std::move(message));
  note_object_list(area, object_list_changed_base, object_row_nr(page0.data()));
}

// The object's page 0 at its new place: an object already there goes.
void replace_at_new_place(const object_row& moved) {
  object_row there{};
  // Finding nothing at the new place is no error; there is then nothing to clear.
  if (read_object_page(there, object_row_area(moved.data()), object_row_nr(moved.data()), 0,
                       "treat_event_move_object_to_new_area()") != 0)
    return;
  // The release needs the rows it reads, so it runs before page 0 and the later pages are deleted.
  // Windows that show the displaced object are told that it went.
  forget_cached_object(there.data());
  cache_row_must(db_delete(objects(), there.data(), there.size(), "nr"),
                 "treat_event_move_object_to_new_area() : delete");
  delete_cached_object_pages(there.data());
}

// Gives the object's OASh row its new key. The key itself changes, so the row is deleted under the
// old one and inserted under the new one. The signatures stay the same, so the container
// references are left alone.
void move_oash_row(const uint8_t* old_page0, const uint8_t* new_page0) {
  uint8_t oash[cache_oash_row_size] = {};
  const char* what = "treat_event_move_object_to_new_area() : OASh row";
  read_object_oash(old_page0, oash, what);
  cache_row_must(db_delete(oash_table(), oash, sizeof oash, "nr"), what);
  std::memcpy(oash, new_page0, cached_oash_key_size);
  cache_row_must(db_insert(oash_table(), oash, sizeof oash), what);
}

// Moves every page of the object; false when it has no page 0 here.
bool move_object_pages(cache_area old_area, uint16_t old_nr, cache_area new_area, uint16_t new_nr,
                       const uint8_t* position) {
  const char* what = "treat_event_move_object_to_new_area()";
  // Wider than the page byte on purpose: a uint8_t would wrap from 255 to 0 and never reach the
  // limit of 256.
  uint32_t page = 0;
  object_row row{};
  for (; page < 256 && read_object_page(row, old_area, old_nr, uint8_t(page), what) == 0; ++page) {
    cache_row_must(db_delete(objects(), row.data(), row.size(), "nr"), what);
    // A copy with the old key, which move_oash_row needs to find the OASh row after this buffer
    // has been given the new one.
    const object_row old_row = row;
    fill_object_key(row.data(), new_area, new_nr, uint8_t(page));
    // The position is kept on page 0 only. Clearing the new place here, later pages included,
    // leaves the keys free for this insert and for those of the following pages.
    if (page == 0) {
      std::memcpy(row.data() + cached_object_position, position, cached_object_position_size);
      replace_at_new_place(row);
    }
    cache_row_must(db_insert(objects(), row.data(), row.size()), what);
    if (page != 0) continue;
    mark_object_change(row.data());
    if (row[cached_object_has_oash]) move_oash_row(old_row.data(), row.data());
  }
  // The loop stops at the first page that is absent, so a count of 0 means page 0 was not there
  // and nothing was moved.
  return page > 0;
}

}  // namespace

// With true the caller already holds a transaction, and this object neither begins nor ends one.
// With false it owns one for as long as it lives.
object_event_transaction::object_event_transaction(bool in_transaction) : own_(!in_transaction) {
  if (own_) event_cache_transactions().begin_transaction();
}

object_event_transaction::~object_event_transaction() {
  // Being in the destructor, this also covers a handler's early return.
  if (own_) event_cache_transactions().end_transaction();
}

void update_object_page0(const uint8_t* page0, const char* what) {
  cache_row_must(db_update(objects(), page0, cached_object_row_size, "nr"), what);
}

void mark_object_change(const uint8_t* page0) {
  if (!change_markers_shown()) return;
  change_marker marker;
  marker.area = object_row_area(page0);
  marker.level = int8_t(page0[cached_object_level]);
  // Stored in thousandths as unsigned 16-bit values: 12500 becomes 12.5. The row's order is x, z,
  // y, so z is at offset 2 and y at offset 4. The level above is signed, so a byte of 255 is level
  // -1.
  marker.x = float(get_u16le(page0 + cached_object_position)) / 1000.0f;
  marker.z = float(get_u16le(page0 + cached_object_position + 2)) / 1000.0f;
  marker.y = float(get_u16le(page0 + cached_object_position + 4)) / 1000.0f;
  queue_change_marker(marker);
}

void forget_cached_object(const uint8_t* page0) {
  // Releases first, while the rows still name what they hold; the notice needs only the id, area
  // and nr from the buffer.
  release_cached_object_references(page0);
  object_deleted_notify(object_id_of(page0), object_row_area(page0), object_row_nr(page0));
}

void report_objects_gone(cache_area area, uint16_t first, uint16_t count) {
  if (!is_area_open(area)) return;
  // Both queues get the range, whichever of them the area's objects were put on.
  put_domain_objects_deleted(loader_area{area.x, area.y}, first, count);
  put_object_objects_deleted(loader_area{area.x, area.y}, first, count);
}

int32_t treat_event_delete_objects(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for_each_entry(job, size, delete_entry, [&](const uint8_t* entry) {
    // An entry of first 10 and count 3 removes objects 10, 11 and 12. The scene gets one record
    // for the range, not one per object.
    const uint16_t first = get_u16le(entry), count = get_u16le(entry + 2);
    delete_object_range(area, first, count);
    report_objects_gone(area, first, count);
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_load_objects_fixed_part(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for_each_entry(job, size, fixed_part_entry, [&](const uint8_t* entry) {
    load_fixed_part(area, entry);
    // The slice comes after an entry has been applied in full, never in the middle of one object's
    // changes.
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_move_objects_static(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for_each_entry(job, size, static_move_entry, [&](const uint8_t* entry) {
    move_static(area, entry);
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_vehicle_objects(uint32_t, const uint8_t* job, uint32_t size, bool) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(false);
  for_each_entry(job, size, vehicle_entry, [&](const uint8_t* entry) {
    set_vehicle_flag(area, entry);
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_move_objects_dynamic(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for_each_entry(job, size, dynamic_move_entry, [&](const uint8_t* entry) {
    move_dynamic(area, entry);
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_object_sounds(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  // These entries run through with no time slice between them, as do the animation entries below.
  for_each_entry(job, size, sounds_entry, [&](const uint8_t* entry) { set_sounds(area, entry); });
  return 0;
}

int32_t treat_event_object_animations(uint32_t, const uint8_t* job, uint32_t size, bool in_transaction) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(in_transaction);
  for_each_entry(job, size, animations_entry, [&](const uint8_t* entry) { set_animations(area, entry); });
  return 0;
}

int32_t treat_event_update_object_attributes(uint32_t, const uint8_t* job, uint32_t size, bool) {
  const cache_area area = object_list_area(job);
  object_event_transaction transaction(false);
  for_each_entry(job, size, attributes_entry, [&](const uint8_t* entry) {
    set_attributes(area, entry);
    cnet6_give_time_slice();
  });
  return 0;
}

int32_t treat_event_move_object_to_new_area(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint32_t object_id = get_u32le(job + new_area_object_id);
  const cache_area old_area = area_of_key(get_u16le(job + new_area_old_area));
  const cache_area new_area = area_of_key(get_u16le(job + new_area_new_area));
  const uint16_t old_nr = get_u16le(job + new_area_old_nr), new_nr = get_u16le(job + new_area_new_nr);
  const uint8_t* position = job + new_area_position;
  object_event_transaction transaction(false);
  // The new area is marked even when the object turns out not to be cached and the handler returns
  // on the next line.
  mark_area_cached(new_area);
  if (!move_object_pages(old_area, old_nr, new_area, new_nr, position)) return 0;
  // The old place is reported gone only after the pages have moved. The hand-off that follows
  // reads the object at its new key, so it too must wait for the move.
  report_objects_gone(old_area, old_nr, 1);
  hand_object_to_scene(new_area, new_nr);
  push_object_editor_message(object_id, position_message(editor_moved_to_area, object_id, new_area, new_nr, position));
  note_object_list(old_area, object_list_gone_base, old_nr);
  return 0;
}

int32_t treat_event_all_object_attributes_loaded(uint32_t, const uint8_t* job, uint32_t, bool) {
  const cache_area area = object_list_area(job);
  {
    // The enclosing braces end this transaction before the list, the dialogs and the refresh
    // notices are dealt with.
    object_event_transaction transaction(false);
    uint8_t row[area_changes_row_size] = {};
    put_u32le(row + area_changes_server_id, login_state().local_server_id);
    row[area_changes_x] = area.x;
    row[area_changes_y] = area.y;
    const char* what = "treat_event_all_object_attributes_loaded() : AREA_CHANGES";
    const int32_t rc =
        cache_row_result(db_retrieve(cache_tables[cache_area_changes], row, sizeof row, search_equal, "PRIMARY"), what);
    // Copied after the search, because a row that was found fills the buffer and would overwrite
    // the stamp. Job bytes 10 to 17 go to row bytes 22 to 29, and the other columns of a found row
    // are kept.
    std::memcpy(row + area_changes_attributes_stamp, job + attributes_loaded_stamp, 8);
    if (rc == 0) {
      cache_row_must(db_update(cache_tables[cache_area_changes], row, sizeof row, "PRIMARY"), what);
    } else {
      // Only a new row raises the count of cached areas; an update leaves it as it is.
      add_cached_area_count(1);
      cache_row_must(db_insert(cache_tables[cache_area_changes], row, sizeof row), what);
    }
  }
  // The answer is given only when the object list is waiting for one. A list already open gets a
  // note, otherwise its window is opened.
  if (take_object_list_wait()) {
    give_object_list_answer({area, get_u32le(job + attributes_loaded_value)});
    if (object_windows().list_open) note_dialog(object_list_dialog, 100);
    else open_object_list_window();
  }
  if (object_windows().texture_memory_watch) note_dialog(texture_memory_dialog, 200);
  notify_list_refresh(light_list);
  notify_list_refresh(particle_list);
  notify_list_refresh(sound_list);
  return 0;
}

}  // namespace tavrin
