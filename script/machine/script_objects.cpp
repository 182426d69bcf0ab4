/*
 * Answers what scripts ask about objects and their wearers, and passes on their requests to rename
 * or take off worn objects. An object id with its top bit set means a worn object, whose data
 * lives in the wearer's session; other ids are looked up in the object table. wearer_session
 * decides whether a worn id still belongs to a live session, and the functions that take a worn
 * object's id go through it first. Attachment slots are shared with other threads and are read and
 * written here under the session lock.
 */
#include "script/machine/script_objects.h"

#include <cstring>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "server/core/attachment_ids.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/avatar_appearance.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/relay_queries.h"
#include "server/world/script_positions.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

// Four bytes of event type, four of attachment slot, one for the "all" flag.
constexpr uint32_t unwear_object_event_size = 9;

// Copies the text into a 32-byte name: false when a character is above 255.
bool copy_name(uint8_t out[script_name_size], script_text text) {
  std::memset(out, 0, script_name_size);
  bool fits = true;
  for (uint32_t i = 0; i < text.length && i < script_name_size; i++) {
    const char16_t c = text.at(i);
    if (c > 255) fits = false;
    out[i] = c > 255 ? '?' : static_cast<uint8_t>(c);
  }
  // Characters beyond the 32 stored ones are still checked, so the result speaks for the whole
  // text and not just for the part that was kept.
  for (uint32_t i = script_name_size; i < text.length; i++)
    if (text.at(i) > 255) fits = false;
  return fits;
}

// Reads the object's row: false when it is gone.
bool read_placed_object(uint32_t object_id, uint8_t record[object_row_size]) {
  // The parts are read because the call delivers them along with the record; they are not used
  // here.
  uint8_t parts[object_parts_size];
  return read_object_by_id(parts, record, object_id) == 0;
}

// The attachment slot of a worn object, copied under the session lock;
// false when its wearer's session is gone.
bool copy_attachment_slot(uint32_t object_id, attachment_slot& out) {
  const int32_t session = wearer_session(object_id);
  if (session < 0) return false;
  section_guard guard(session_lock());
  const attachment_slot& slot = appearance_of(static_cast<uint32_t>(session)).attachments[attachment_slot_of_id(object_id)];
  // Copying the fields out lets the callers work on their own slot after the lock is released.
  out.in_use = slot.in_use;
  std::memcpy(out.object, slot.object, sizeof out.object);
  std::memcpy(out.name, slot.name, sizeof out.name);
  out.owner_day = slot.owner_day;
  out.part_count = slot.part_count;
  out.attributes = slot.attributes;
  out.notify_id = slot.notify_id;
  return true;
}

bool is_empty_signature(const uint8_t signature[16]) {
  for (int i = 0; i < 16; i++)
    if (signature[i]) return false;
  return true;
}

bool is_all_objects_code(script_text pattern) {
  if (pattern.length != all_worn_objects_code.size()) return false;
  for (uint32_t i = 0; i < pattern.length; i++) {
    char16_t c = pattern.at(i);
    // Only a to z of the pattern are folded, to capitals, so the constant has to be spelled in
    // capitals for its letters to match.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<char16_t>(all_worn_objects_code[i])) return false;
  }
  return true;
}

// '*' any run of characters, '?' one character, anything else itself.
bool matches_from(script_text pattern, uint32_t p, const uint8_t* name, uint32_t length, uint32_t n) {
  while (p < pattern.length) {
    const char16_t c = pattern.at(p);
    if (c == u'*') {
      // Starting at n lets '*' stand for no characters, and going up to length lets a final '*'
      // match at the end. For "a*c" on "abbc" the rest "c" is tried at 1 and 2, fails, and matches
      // at 3.
      for (uint32_t k = n; k <= length; k++)
        if (matches_from(pattern, p + 1, name, length, k)) return true;
      return false;
    }
    if (n >= length || (c != u'?' && c != name[n])) return false;
    p++;
    n++;
  }
  // The pattern has to use up the whole name: "ab" does not match "abc", and an empty pattern
  // matches just an empty name.
  return n == length;
}

}  // namespace

bool is_worn_object(uint32_t object_id) { return static_cast<int32_t>(object_id) < 0; }

int32_t wearer_session(uint32_t object_id) {
  if (!is_worn_object(object_id)) return -1;
  const uint32_t slot = attachment_session_of_id(object_id);
  // The id carries the session's id in bits 8 to 23: 0x80123405 gives 0x1234. Comparing it with
  // the slot's present id rejects an object whose wearer has left and whose slot now serves
  // another session.
  const uint16_t id = static_cast<uint16_t>((object_id >> 8) & 0xFFFF);
  if (!is_session_valid(static_cast<int32_t>(slot)) || session_id(slot) != id) return -1;
  return static_cast<int32_t>(slot);
}

// For a worn object the owner is its wearer. On false, `out` is all zeros.
bool script_owner_signature(const event_context& script, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (is_worn_object(script.object_id)) {
    const int32_t session = wearer_session(script.object_id);
    if (session < 0) return false;
    std::memcpy(out, session_of(static_cast<uint32_t>(session)).at(session_signature), 16);
    return true;
  }
  uint8_t record[object_row_size];
  if (!read_placed_object(script.object_id, record)) return false;
  std::memcpy(out, record + object_owner, 16);
  return true;
}

bool script_object_area(const event_context& script, uint16_t& area) {
  area = 0;
  if (is_worn_object(script.object_id)) {
    const int32_t session = wearer_session(script.object_id);
    if (session < 0) return false;
    uint32_t position[3];
    get_avatar_position(static_cast<uint32_t>(session), position);
    // The top bytes of the first two coordinates form the area, the first one in the low byte:
    // 0x12345678 and 0x9A000000 give 0x9A12.
    area = static_cast<uint16_t>((position[0] >> 24) | (position[1] >> 24) << 8);
    return true;
  }
  uint8_t record[object_row_size];
  if (!read_placed_object(script.object_id, record)) return false;
  area = object_area(record);
  return true;
}

// Refuses a text that is too long, unlike make_object_name: 33 plain letters give -1 here and 0
// there. In both cases `out` holds the first 32 characters, and a name of exactly 32 has no
// closing 0.
int32_t make_item_name(uint8_t out[script_name_size], script_text text) {
  const bool fits = copy_name(out, text);
  return fits && text.length <= script_name_size ? 0 : -1;
}

int32_t make_object_name(uint8_t out[script_name_size], script_text text) {
  script_text cut = text;
  // Cut before the copy, so a character above 255 past the 32nd does not make the name fail.
  if (cut.length > script_name_size) cut.length = script_name_size;
  return copy_name(out, cut) ? 0 : -1;
}

int32_t find_object_item(const event_context& script, const uint8_t name[script_name_size], uint8_t row[item_row_size]) {
  // The buffer is both search key and result: object id and name go in, the whole item row comes
  // out.
  std::memset(row, 0, item_row_size);
  put_u32le(row + item_object_id, script.object_id);
  std::memcpy(row + item_name, name, script_name_size);
  return find_row(server_tables[table_object_item2], row, item_row_size, search_equal, "key2") ? 0 : item_not_found;
}

// Like the three functions after it, gives 0 when the wearer's session is gone, which a caller
// can't tell from a stored 0.
uint32_t worn_object_mesh_count(uint32_t object_id) {
  attachment_slot slot;
  return copy_attachment_slot(object_id, slot) ? slot.part_count : 0;
}

uint16_t worn_object_access(uint32_t object_id) {
  attachment_slot slot;
  return copy_attachment_slot(object_id, slot) ? slot.attributes : 0;
}

uint32_t worn_object_parent_id(uint32_t object_id) {
  attachment_slot slot;
  return copy_attachment_slot(object_id, slot) ? slot.notify_id : 0;
}

uint16_t worn_object_owner_date(uint32_t object_id) {
  attachment_slot slot;
  return copy_attachment_slot(object_id, slot) ? slot.owner_day : 0;
}

// Changes the name in the wearer's session record and does nothing when the session is gone.
void set_worn_object_name(const uint8_t name[script_name_size], uint32_t object_id) {
  const int32_t session = wearer_session(object_id);
  if (session < 0) return;
  section_guard guard(session_lock());
  std::memcpy(appearance_of(static_cast<uint32_t>(session)).attachments[attachment_slot_of_id(object_id)].name, name,
              script_name_size);
}

// One step of a walk over the occupied slots. `index` comes back as the slot to continue from, or
// 0 at the end: with slots 2 and 5 occupied, a walk started at 0 gives 3, 6, 0. A caller has to
// stop at 0, since passing it in again restarts the walk.
void next_worn_object_name(uint8_t name[script_name_size], int32_t& index, uint32_t session) {
  std::memset(name, 0, script_name_size);
  const uint32_t first = index < 0 ? 0 : static_cast<uint32_t>(index);
  index = 0;
  if (session >= session_count) return;
  section_guard guard(session_lock());
  const avatar_appearance_record& record = appearance_of(session);
  for (uint32_t k = first; k < attachment_slot_count; k++) {
    if (is_empty_signature(record.attachments[k].object)) continue;
    std::memcpy(name, record.attachments[k].name, script_name_size);
    index = static_cast<int32_t>(k + 1);
    return;
  }
}

bool avatar_place(uint8_t out[script_place_size], const uint8_t avatar[16]) {
  std::memset(out, 0, script_place_size);
  // The live position is preferred; the place saved in the account row serves for an avatar that
  // is not connected. An unknown avatar leaves zeros and false.
  const int32_t session = find_session_of_avatar(avatar);
  if (session >= 0) {
    get_avatar_position_for_scripts(out, static_cast<uint32_t>(session));
    return true;
  }
  uint8_t account[account_record_size] = {};
  std::memcpy(account + account_signature, avatar, 16);
  if (!find_row(server_tables[table_signature2], account, account_record_size, search_equal, "signature"))
    return false;
  std::memcpy(out, account + account_saved_place, script_place_size);
  return true;
}

bool worn_name_matches(script_text pattern, const uint8_t name[script_name_size]) {
  // The length is bounded because a name that fills all 32 bytes has no 0 to stop at.
  const uint32_t length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(name), script_name_size));
  return matches_from(pattern, 0, name, length, 0);
}

void unwear_objects(script_text pattern, uint32_t session) {
  if (session >= session_count) return;
  const bool all = is_all_objects_code(pattern);
  // Each slot is entered at most once, so the array can't overflow.
  uint32_t chosen[attachment_slot_count];
  uint32_t count = 0;
  {
    // The slots are chosen under the lock and the jobs sent after its release, so the lock is not
    // held while jobs are queued. The slots themselves stay as they are; the wearer's connection
    // is told to take the objects off.
    section_guard guard(session_lock());
    const avatar_appearance_record& record = appearance_of(session);
    for (uint32_t k = 0; k < attachment_slot_count; k++) {
      const attachment_slot& slot = record.attachments[k];
      if (is_empty_signature(slot.object)) continue;
      if (all || worn_name_matches(pattern, slot.name)) chosen[count++] = k;
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    uint8_t event[unwear_object_event_size] = {};
    put_u32le(event, EVENT_TYPE_UNWEAR_OBJECT);
    put_u32le(event + 4, chosen[i]);
    event[8] = all ? 1 : 0;
    server_io().put_job(channel_number{6}, connection_number{session}, event, sizeof event);
  }
}

}  // namespace tavrin::script
