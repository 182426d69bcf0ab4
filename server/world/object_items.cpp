// The item requests of objects: listing, adding, replacing and deleting
// items, the listing of a compiled script, and the weight that follows.
#include "server/world/object_items.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/area_listeners.h"
#include "server/world/area_quotas.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_errors.h"
#include "server/world/object_meshes.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/object_request_frame.h"
#include "server/world/object_requests.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Request fields.
constexpr uint32_t load_tag = request_load_object_items::tag,
                   load_object_id = request_load_object_items::object_id;
// An add request names no item number, because the server picks it. An update request names the
// item it replaces.
constexpr uint32_t add_object_id = request_add_object_item::object_id,
                   add_type = request_add_object_item::item;
constexpr uint32_t update_object_id = request_update_object_item::object_id,
                   update_item_nr = request_update_object_item::item_nr,
                   update_type = request_update_object_item::item;
// The item's fields, from its type on, in both requests.
constexpr uint32_t fields_name = item_fields::name, fields_content = item_fields::content,
                   fields_settings = item_fields::settings;
// Delete, get listing.
constexpr uint32_t target_object_id = request_delete_object_item::object_id,
                   target_item_nr = request_delete_object_item::item_nr;
// Delete and get listing carry the same two fields at the same offsets, so both handlers read
// their job through the two constants above. If either layout moves, this stops the build.
static_assert(target_object_id == request_get_listing::object_id &&
              target_item_nr == request_get_listing::item_nr);

// Event sizes.
constexpr uint32_t load_event_head_size = event_load_object_items::head_size;
constexpr uint32_t item_event_size = event_object_item_added::size;
// One function builds both the added and the updated event, so their sizes must agree, and the
// entry must end exactly where the event ends.
static_assert(item_event_size == event_object_item_updated::size &&
              item_event_size == event_object_item_added::item + object_container_item_size);
constexpr uint32_t item_deleted_event_size = event_object_item_deleted::size;
constexpr uint32_t error_line_size = 120;  // the compiler's first error line
constexpr uint32_t compile_error_event_size = event_compile_error::size;
// The error line is the last field of the event. A different line length here would leave bytes
// unset or write past the event.
static_assert(compile_error_event_size == event_compile_error::error_line + error_line_size);

// The 16-bit field at offset 14 of every row these requests write.
constexpr uint16_t written_item_cost = 1;
constexpr uint32_t script_event_items_changed = 17;
constexpr uint32_t items_changed_data_size = 16;
// The numbering starts at 2, so this bound allows 9000 numbered names after the plain one.
constexpr uint32_t highest_numbered_name = 9001;
constexpr uint8_t listing_kind = 4;
constexpr uint8_t listing_reply_tag = 3;
constexpr uint32_t listing_entry_head_size = container_reply_entry::size;

// Reads the handle from server_tables at each call, so no second copy of it has to be kept in
// step.
table_handle items() { return server_tables[table_object_item2]; }

// The helpers shared by the three changing requests take one of these names, so that a trace tells
// which request was refused.
const char* const add_handler = "treat_request_add_object_item";
const char* const update_handler = "treat_request_update_object_item";
const char* const delete_handler = "treat_request_delete_object_item";

// The 32-byte name of a request, with every byte after the first zero
// cleared so that equal texts are equal keys.
void copy_name(uint8_t out[object_item_name_size], const uint8_t* name) {
  // A name that fills all 32 bytes has no closing zero, so the search is bounded by the field
  // size. Bytes left behind the zero by a client ("a", 0, "xyz") are dropped; otherwise two items
  // both shown as "a" could stand side by side under different keys.
  const size_t length = strnlen(reinterpret_cast<const char*>(name), object_item_name_size);
  std::memset(out, 0, object_item_name_size);
  std::memcpy(out, name, length);
}

// "%s%d" of the name and n, cut to 32 bytes by shortening the name, never
// the number.
void numbered_name(uint8_t out[object_item_name_size], const uint8_t name[object_item_name_size],
                   uint32_t n) {
  // Twelve bytes hold the longest 32-bit number, 10 digits, and its closing zero.
  char digits[12];
  const size_t count = size_t(std::snprintf(digits, sizeof digits, "%u", n));
  size_t length = strnlen(reinterpret_cast<const char*>(name), object_item_name_size);
  // With a name of 32 bytes and n = 2, 31 bytes of the name stay and "2" takes the last place;
  // with n = 9001, 28 bytes stay. A short name is not cut: "door" and 12 give "door12".
  if (length > object_item_name_size - count) length = object_item_name_size - count;
  std::memset(out, 0, object_item_name_size);
  std::memcpy(out, name, length);
  std::memcpy(out + length, digits, count);
}

// The zeroed rest matters to build_item_row, which starts from this key: whatever it does not set
// afterwards, such as the state and the listing signature, is zero in a fresh row.
void item_key(uint8_t row[item_row_size], uint32_t object_id, uint32_t item_nr) {
  std::memset(row, 0, item_row_size);
  put_u32le(row + item_object_id, object_id);
  put_u32le(row + item_number, item_nr);
}

// The same buffer carries the key in and the found row out, so whatever `row` held before the call
// is lost.
bool read_item(uint8_t row[item_row_size], uint32_t object_id, uint32_t item_nr) {
  item_key(row, object_id, item_nr);
  return find_row(items(), row, item_row_size, search_equal, "key1");
}

// read_item, with the warning of `handler` when the item is missing.
bool read_item_of_request(uint8_t row[item_row_size], uint32_t object_id, uint32_t item_nr,
                          const char* handler, uint32_t session) {
  if (read_item(row, object_id, item_nr)) return true;
  write_trace("session %d : warning: %s() : object item not found\n", int32_t(session), handler);
  return false;
}

// Walks the object's rows and counts them; the callback returns true to go on to the next one. The
// cost grows with the number of items, which add_item keeps at 9000 or fewer.
uint32_t count_items(uint32_t object_id) {
  uint32_t count = 0;
  for_each_object_item(object_id, "key1", [&](const uint8_t*) { return ++count, true; });
  return count;
}

// The highest item number of the object, false when it has none.
bool highest_item_nr(uint32_t object_id, uint32_t& highest) {
  uint8_t row[item_row_size];
  item_key(row, object_id, 0xFFFFFFFFu);
  // The search starts at the largest possible number and takes the nearest key at or below it. For
  // an object without items that key may belong to another object, for example the last item of
  // object 6 when 7 was asked for, so the object id has to be compared.
  if (!find_row(items(), row, item_row_size, search_less_or_equal, "key1") ||
      get_u32le(row + item_object_id) != object_id)
    return false;
  highest = get_u32le(row + item_number);
  return true;
}

// A fresh row from the fields of a request: type, name, content, settings.
void build_item_row(uint8_t row[item_row_size], uint32_t object_id, uint32_t item_nr,
                    const uint8_t* fields) {
  // The whole row is made anew. On an update nothing of the old row survives except its key, so
  // the caller must save what it still needs before this call.
  item_key(row, object_id, item_nr);
  row[item_type] = fields[0];
  put_u16le(row + item_cost, written_item_cost);
  copy_name(row + item_name, fields + fields_name);
  std::memcpy(row + item_content, fields + fields_content, 16);
  std::memcpy(row + item_settings, fields + fields_settings, 20);
}

// Whether the content that the request's item names (kind = type) is
// stored; an item may only reference a stored container.
bool is_content_stored(const char* handler, uint32_t session, const uint8_t* fields) {
  const uint8_t* content = fields + fields_content;
  // An item without content refers to no container, so there is nothing to look for.
  if (is_null_signature(content)) return true;
  // The head is read only to learn whether the container exists; its bytes are not used.
  std::vector<uint8_t> head(container_row_size);
  if (read_container_head(fields[0], content, head.data())) return true;
  write_trace("session %d : warning: %s() : content not found\n", int32_t(session), handler);
  return false;
}

// Starts the item; the state byte then tells whether a script runs.
// by_owner: the requesting session's user owns the object.
void start_item(uint8_t row[item_row_size], bool failed_mode,
                uint8_t error_line[error_line_size], bool by_owner) {
  core_hooks().start_script_item(row, error_line, failed_mode, by_owner);
}

// Whether the session's user is the object's owner.
bool requested_by_owner(uint32_t session, const uint8_t record[object_row_size]) {
  // Compares the 16-byte signatures of user and owner. Another user who may modify the object
  // still counts as not the owner.
  return std::memcmp(session_of(session).at(session_signature), record + object_owner, 16) == 0;
}
// The row must be the one that was started, so callers stop an item before they overwrite or
// delete its row.
void stop_item(const uint8_t row[item_row_size]) {
  core_hooks().stop_and_deallocate_object_item(row);
}

// True when updated, false when the new name is taken in the object.
bool update_item_row(const uint8_t row[item_row_size]) {
  const int32_t rc = db_update(items(), row, item_row_size, "key1");
  if (rc == 0) return true;
  // A taken name is an expected outcome that the caller handles by going back to the old name.
  // Every other error is traced and goes to program_error.
  if (rc == db_error_duplicate_key) return false;
  write_trace("error: treat_request_update_object_item() : db_update() returned %d\n", rc);
  program_error("object items: an item row could not be updated");
}

// The steps that add, update and delete share: the live object and the
// right to modify it. A refusal is traced; the frame commits nothing.
bool check_object(const char* handler, uint32_t session, uint32_t object_id,
                  uint8_t record[object_row_size]) {
  // Existence is settled first, because the test of the right needs the owner and the other fields
  // that this look-up puts into `record`. The callers go on using the same record for weight and
  // events.
  if (look_up_object(object_id, record) != object_lookup::live) {
    write_trace("session %d : warning: %s() : object id not found\n", int32_t(session), handler);
    return false;
  }
  if (!may_modify_object(record, session)) {
    write_trace("session %d : warning: %s() : no authorization\n", int32_t(session), handler);
    return false;
  }
  return true;
}

// `type` selects between the added and the updated event; the bytes after it are built the same
// way for both. The area comes from the object's record, since the item row knows only the object
// id.
void send_item_event(uint8_t channel, const uint8_t record[object_row_size], uint32_t type,
                     const uint8_t row[item_row_size]) {
  uint8_t event[item_event_size];
  put_u32le(event, type);
  // Added and updated items share the layout.
  put_u32le(event + event_object_item_added::object_id, get_u32le(row + item_object_id));
  // The entry is made from the row as stored, so listeners see the final name, such as "a2", and
  // the state after the start, not what the client sent.
  item_entry_from_row(event + event_object_item_added::item, row);
  send_to_area_listeners(channel, object_area(record), sizeof event, event);
}

// Needs no item row, as the row is already deleted when this is sent. The two numbers are enough
// to name the item.
void send_item_deleted(uint8_t channel, const uint8_t record[object_row_size], uint32_t object_id,
                       uint32_t item_nr) {
  uint8_t event[item_deleted_event_size];
  put_u32le(event, EVENT_TYPE_OBJECT_ITEM_DELETED);
  put_u32le(event + event_object_item_deleted::object_id, object_id);
  put_u32le(event + event_object_item_deleted::item_nr, item_nr);
  send_to_area_listeners(channel, object_area(record), sizeof event, event);
}

// Goes to the requesting session alone, unlike the item events, which go to the listeners of the
// area.
void send_compile_error(uint8_t channel, uint32_t session,
                        const uint8_t error_line[error_line_size]) {
  uint8_t event[compile_error_event_size];
  put_u32le(event, EVENT_TYPE_COMPILE_ERROR);
  std::memcpy(event + event_compile_error::error_line, error_line, error_line_size);
  server_io().put_job(channel_number{channel}, connection_number{session}, event, sizeof event);
}

// The events of a change that went through: the object's new attributes
// when its weight changed, then the item's event.
void announce_weight(uint8_t channel, const uint8_t record[object_row_size], bool reweighed) {
  if (reweighed) send_update_object_attributes(record, channel);
}

// Inserts the row under its name, or under the first free numbered name:
// false when every name up to "%s9001" is taken.
bool insert_with_free_name(uint8_t row[item_row_size]) {
  // The name as requested is tried first, so a number is added only on a collision.
  if (insert_row_unless_present(items(), row, item_row_size)) return true;
  uint8_t wanted[object_item_name_size];
  // Each try is built from this saved name. Numbering the row's current name instead would turn
  // "a2" into "a23" on the next try.
  std::memcpy(wanted, row + item_name, sizeof wanted);
  for (uint32_t n = 2; n <= highest_numbered_name; ++n) {
    numbered_name(row + item_name, wanted, n);
    if (insert_row_unless_present(items(), row, item_row_size)) return true;
  }
  return false;
}

// Everything that can be refused without touching a row is tested first. Then the item is started,
// inserted and weighed, and a failure from there on must stop the item again and drop the frame.
bool add_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint32_t object_id = get_u32le(job + add_object_id);
  object_request_frame frame(channel, session, REQUEST_TYPE_ADD_OBJECT_ITEM);
  uint8_t record[object_row_size];
  if (!check_object(add_handler, session, object_id, record)) return false;
  if (!is_content_stored(add_handler, session, job + add_type)) return false;
  // Refusing at 9000 keeps the object at the limit, never above it. list_items relies on this and
  // treats a longer list as a program error.
  if (count_items(object_id) >= object_item_limit) {
    write_trace("session %d : warning: %s() : too many items\n", int32_t(session), add_handler);
    return false;
  }
  // An object without items gives its first item the number 0. With a highest number of 4 the new
  // item gets 5, even when 2 is free.
  uint32_t item_nr = 0;
  if (highest_item_nr(object_id, item_nr)) {
    // Adding one to this value would wrap to 0, a number that may be in use.
    if (item_nr == 0xFFFFFFFFu) {
      write_trace("session %d : warning: %s() : no item number left\n", int32_t(session),
                  add_handler);
      return false;
    }
    ++item_nr;
  }
  uint8_t row[item_row_size];
  build_item_row(row, object_id, item_nr, job + add_type);
  uint8_t error_line[error_line_size];
  // The start comes before the insert because it writes the state into the row, and the stored row
  // must carry it.
  start_item(row, false, error_line, requested_by_owner(session, record));
  if (!insert_with_free_name(row)) {
    write_trace("session %d : warning: %s() : duplicate key\n", int32_t(session), add_handler);
    // The item already runs at this point, but no row will stand for it, so it has to be stopped
    // here.
    stop_item(row);
    return frame.drop(), false;
  }
  bool reweighed = false;
  // The weighing is given the object id and not the new row, so the row must be in the table
  // before this call. When the area cannot carry the added weight, the session has already been
  // told.
  if (reweigh_object_with_items(channel, session, object_id, record, reweighed) < 0) {
    stop_item(row);
    return frame.drop(), false;
  }
  // Begun only after the last step that can fail, so listeners are told of changes that went
  // through.
  frame.begin_batch();
  announce_weight(channel, record, reweighed);
  send_item_event(channel, record, EVENT_TYPE_OBJECT_ITEM_ADDED, row);
  queue_items_changed(object_id);
  return true;
}

// The old item keeps running until the request has passed its checks. Then it is stopped, the new
// one is started and stored in its place, and the object is weighed. If the area cannot carry the
// result, the item is stored a second time with its script not running.
bool update_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint32_t object_id = get_u32le(job + update_object_id);
  const uint32_t item_nr = get_u32le(job + update_item_nr);
  object_request_frame frame(channel, session, REQUEST_TYPE_UPDATE_OBJECT_ITEM);
  uint8_t record[object_row_size];
  if (!check_object(update_handler, session, object_id, record)) return false;
  uint8_t row[item_row_size];
  if (!read_item_of_request(row, object_id, item_nr, update_handler, session)) return false;
  if (!is_content_stored(update_handler, session, job + update_type)) return false;
  uint8_t kept_name[object_item_name_size];
  // Saved before build_item_row overwrites the row, since the old name is needed again when the
  // new one is taken.
  std::memcpy(kept_name, row + item_name, sizeof kept_name);
  // Stopping needs the old row with its old content, so it must come before the rebuild.
  stop_item(row);
  build_item_row(row, object_id, item_nr, job + update_type);
  uint8_t copy[item_row_size];
  // Taken before the start changes the row. The fallback below begins again from these clean
  // fields.
  std::memcpy(copy, row, sizeof copy);
  uint8_t error_line[error_line_size];
  start_item(row, false, error_line, requested_by_owner(session, record));
  if (!update_item_row(row)) {
    // The old name belonged to this very item, so it cannot collide with another. It goes into the
    // copy as well, or the fallback would try the taken name again.
    std::memcpy(row + item_name, kept_name, sizeof kept_name);
    std::memcpy(copy + item_name, kept_name, sizeof kept_name);
    update_row(items(), row, item_row_size, "key1");
  }
  // Read before the fallback, which starts the item in failed mode and changes the state. A script
  // that compiled but was too heavy is therefore not reported as a compile error.
  const bool compile_failed = row[item_state] == item_state_not_running;
  bool reweighed = false;
  if (reweigh_object_with_items(channel, session, object_id, record, reweighed) < 0) {
    // Stored with the script not running, which weighs the least.
    stop_item(row);
    // Drops whatever the first start wrote into the row and restores the requested fields, with
    // the name already settled.
    std::memcpy(row, copy, sizeof copy);
    start_item(row, true, error_line, false);
    // The lighter row must be stored before the second weighing, which would otherwise count the
    // item as first stored.
    update_row(items(), row, item_row_size, "key1");
    if (reweigh_object_with_items(channel, session, object_id, record, reweighed) < 0) {
      write_trace("session %d : error: %s() : the object's weight cannot be stored\n",
                  int32_t(session), update_handler);
      return frame.drop(), false;
    }
  }
  frame.begin_batch();
  // The update went through all the same: the item is stored with the new content, and its author
  // also learns why the script does not run.
  if (compile_failed) send_compile_error(channel, session, error_line);
  announce_weight(channel, record, reweighed);
  send_item_event(channel, record, EVENT_TYPE_OBJECT_ITEM_UPDATED, row);
  queue_items_changed(object_id);
  return true;
}

// Reads the whole row first, because stopping the item needs more than its number. The number is
// not handed out again while a higher one exists.
bool delete_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint32_t object_id = get_u32le(job + target_object_id);
  const uint32_t item_nr = get_u32le(job + target_item_nr);
  object_request_frame frame(channel, session, REQUEST_TYPE_DELETE_OBJECT_ITEM);
  uint8_t record[object_row_size];
  if (!check_object(delete_handler, session, object_id, record)) return false;
  uint8_t row[item_row_size];
  if (!read_item_of_request(row, object_id, item_nr, delete_handler, session)) return false;
  // Stopped while its row still exists; after the delete nothing in the table would lead to the
  // running item.
  stop_item(row);
  delete_row(items(), row, item_row_size, "key1");
  bool reweighed = false;
  // Weighed after the delete, so the removed item no longer counts and the area gets the
  // difference back.
  if (reweigh_object_with_items(channel, session, object_id, record, reweighed) < 0) {
    write_trace("session %d : error: %s() : the object's weight cannot be stored\n",
                int32_t(session), delete_handler);
    return frame.drop(), false;
  }
  frame.begin_batch();
  announce_weight(channel, record, reweighed);
  send_item_deleted(channel, record, object_id, item_nr);
  queue_items_changed(object_id);
  return true;
}

std::vector<uint8_t> list_items(uint32_t object_id) {
  std::vector<uint8_t> entries;
  uint32_t count = 0;
  // add_item refuses the 9001st item, so a longer list means the stored data broke that rule. It
  // is not cut short silently.
  if (!append_item_entries(object_id, entries, count))
    program_error("object items: more than 9000 items in one object");
  return entries;
}

// The REPLY_TYPE_CONTAINERS job of a listing, or nothing when the item has
// no stored listing.
std::vector<uint8_t> listing_reply(uint32_t session, uint32_t object_id, uint32_t item_nr) {
  uint8_t row[item_row_size];
  // Three cases end in the same trace: no such item, an item that has no listing signature, and a
  // signature whose container is not stored. The order matters, as the signature can be read only
  // from a row that was found.
  if (!read_item(row, object_id, item_nr) || is_null_signature(row + item_report) ||
      !get_container_info(row + item_report, listing_kind)) {
    write_trace("session %d : warning: treat_request_get_listing() : object item not found\n",
                int32_t(session));
    return {};
  }
  const std::vector<uint8_t> listing = retrieve_container(listing_kind, row + item_report, 0);
  // The listing travels in one job and is not split, so it must fit the capacity of a container
  // reply.
  if (listing.size() > container_reply_capacity)
    program_error("object items: a script listing longer than a container reply");
  // The reply is the job head, one entry head and then the listing bytes. Even an empty listing
  // gives a reply that is not empty, so the caller can take an empty vector to mean a refusal.
  std::vector<uint8_t> reply(reply_containers::head_size + listing_entry_head_size + listing.size());
  put_u32le(reply.data(), REPLY_TYPE_CONTAINERS);
  reply[reply_containers::tag] = listing_reply_tag;
  uint8_t* entry = reply.data() + reply_containers::head_size;
  entry[container_reply_entry::kind] = listing_kind;
  entry[container_reply_entry::stored] = 0;
  std::memcpy(entry + container_reply_entry::signature, row + item_report, 16);
  put_u32le(entry + container_reply_entry::length, uint32_t(listing.size()));
  std::memcpy(entry + listing_entry_head_size, listing.data(), listing.size());
  return reply;
}

}  // namespace

// Entries are added behind what `out` already holds, so a caller may put its own head there first.
// `count` starts again from 0 and counts this object's items only.
bool append_item_entries(uint32_t object_id, std::vector<uint8_t>& out, uint32_t& count) {
  count = 0;
  bool within_limit = true;
  for_each_object_item(object_id, "key2", [&](const uint8_t* row) {
    // The walk ends at item 9001 without adding it. On false, `out` therefore holds the first 9000
    // entries and `count` is 9001.
    if (++count > object_item_limit) return within_limit = false;
    const size_t at = out.size();
    out.resize(at + object_container_item_size);
    item_entry_from_row(out.data() + at, row);
    return true;
  });
  return within_limit;
}

// Clears the entry first, so bytes that no field covers go out as zero and not as old memory. The
// numbers are copied as bytes, because row and entry both keep them in little-endian order.
void item_entry_from_row(uint8_t entry[object_container_item_size], const uint8_t row[item_row_size]) {
  std::memset(entry, 0, object_container_item_size);
  std::memcpy(entry + entry_item_number, row + item_number, 4);
  entry[entry_type] = row[item_type];
  entry[entry_state] = row[item_state];
  std::memcpy(entry + entry_name, row + item_name, 32);
  std::memcpy(entry + entry_cost, row + item_cost, 2);
  std::memcpy(entry + entry_content, row + item_content, 16);
  std::memcpy(entry + entry_settings, row + item_settings, entry_settings_size);
}

// Loads the object afresh, compares the stored weight with a computed one and writes only when
// they differ. An object that cannot be read counts as unchanged and gives 0.
int32_t reweigh_object_with_items(uint8_t channel, uint32_t session, uint32_t object_id,
                                  uint8_t record[object_row_size], bool& changed) {
  changed = false;
  std::vector<uint8_t> parts(object_parts_size);
  if (read_object_by_id(parts.data(), record, object_id) < 0) return 0;
  // Must be read after the load above, which refills `record`; the caller's record may be older.
  const uint16_t old_weight = get_u16le(record + object_weight);
  const uint16_t new_weight = compute_object_weight(parts.data(), record);
  if (new_weight == old_weight) return 0;
  // The area is charged the signed difference: from 10 to 14 it takes 4 more, from 14 to 10 it
  // gets 4 back. This comes before the record is touched, so a refusal leaves the stored weight as
  // it was.
  if (allocate_quota_in_area(object_area(record), int32_t(new_weight) - int32_t(old_weight)) < 0) {
    send_object_error(channel, session, REQUEST_TYPE_SET_OBJECT_MESH, 1);
    return -1;
  }
  put_u16le(record + object_weight, new_weight);
  // The stamp moves only together with a new weight, so an item change that leaves the weight
  // alone does not mark the attributes as changed.
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  update_row(server_tables[table_object4], record, object_row_size, "id");
  changed = true;
  return 0;
}

// For callers outside the item requests, which announce the weight themselves inside their own
// batch.
int32_t recompute_object_weight(uint8_t channel, uint32_t session, uint32_t object_id) {
  uint8_t record[object_row_size];
  bool changed = false;
  if (reweigh_object_with_items(channel, session, object_id, record, changed) < 0) return -1;
  if (changed) send_update_object_attributes(record, channel);
  return 0;
}

void queue_items_changed(uint32_t object_id) {
  // Both arrays are static, so the data pointer in the event stays valid after this function
  // returns.
  static const uint8_t system_signature[16] = {};
  static const uint8_t data[items_changed_data_size] = {};
  script_event e;
  e.event = script_event_items_changed;
  e.length = sizeof data;
  e.data = data;
  queue_object_event(system_signature, object_id, e);
}

int32_t treat_request_load_object_items(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint32_t object_id = get_u32le(job + load_object_id);
  std::vector<uint8_t> entries;
  {
    // The transaction covers only the reading. It ends with this block, and the event is built
    // from the copied entries afterwards.
    server_transaction transaction;
    entries = list_items(object_id);
  }
  std::vector<uint8_t> event(load_event_head_size + entries.size());
  put_u32le(event.data(), EVENT_TYPE_LOAD_OBJECT_ITEMS);
  std::memcpy(event.data() + event_load_object_items::tag, job + load_tag, 4);
  put_u32le(event.data() + event_load_object_items::object_id, object_id);
  // The count is derived from the bytes: three entries of 80 bytes make 240, and 240 / 80 = 3. An
  // object without items still gets its event, with count 0.
  put_u32le(event.data() + event_load_object_items::count,
            uint32_t(entries.size() / object_container_item_size));
  if (!entries.empty()) std::memcpy(event.data() + load_event_head_size, entries.data(), entries.size());
  server_io().put_job(channel_number{channel}, connection_number{session}, event.data(),
                      uint32_t(event.size()));
  note_object_activity(session, activity_items_listed);
  return 0;
}

// The result is 0 for a refusal too, so the job counts as handled; only a change that went through
// is noted as activity.
int32_t treat_request_add_object_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (add_item(channel, session, job)) note_object_activity(session, activity_item_changed);
  return 0;
}

int32_t treat_request_update_object_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (update_item(channel, session, job)) note_object_activity(session, activity_item_updated);
  return 0;
}

int32_t treat_request_delete_object_item(uint8_t channel, uint32_t session, const uint8_t* job) {
  if (delete_item(channel, session, job)) note_object_activity(session, activity_item_changed);
  return 0;
}

int32_t treat_request_get_listing(uint8_t channel, uint32_t session, const uint8_t* job) {
  std::vector<uint8_t> reply;
  {
    // The reply is complete when this block closes the transaction, so the job is sent without
    // holding it open.
    server_transaction transaction;
    reply = listing_reply(session, get_u32le(job + target_object_id),
                          get_u32le(job + target_item_nr));
  }
  // Nothing is sent when there is no listing; the refusal has been traced already.
  if (reply.empty()) return 0;
  server_io().put_job(channel_number{channel}, connection_number{session}, reply.data(),
                      uint32_t(reply.size()));
  note_object_activity(session, activity_item_changed);
  return 0;
}

}  // namespace tavrin
