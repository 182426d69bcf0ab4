/*
 * Fills the table of functions through which the inventory reaches the client core, and implements
 * the entries that need more than a plain forward. Wearing an object builds an upload record
 * listing the containers that object names, appends it and then asks for upload room; taking one
 * off cancels the slot's attach records and queues a nearly empty record instead. The cache
 * helpers each open and end their own client-cache.db transaction, whereas the wearing functions
 * open none and rely on the one their caller holds on INVENTORY.DB.
 */
#include "client/core/inventory_calls.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/channel4_events.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_uploads.h"
#include "client/core/dialog_notes.h"
#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_containers.h"
#include "platform/clock.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

// A domain's picture is a photo (kind 11): kept fresh in the cache when
// there, otherwise asked of the server, whose reply lands in the cache.
void fetch_picture(const uint8_t signature[16]) {
  // The lookup and the touch share one transaction, so the container found is still there when it
  // is touched. The result is kept in a local so that the request to the server goes out only
  // after the transaction has ended.
  if (db_begin_transaction(cache_tables.database) != 0) program_error("fetch_picture : client-cache.db transaction");
  const bool cached = is_container_cached(photo_kind, signature, false);
  if (cached) touch_cached_container(photo_kind, signature);
  if (db_end_transaction(cache_tables.database) != 0) program_error("fetch_picture : client-cache.db transaction");
  if (!cached) send_photo_request(photo_for_server_list, signature);
}

constexpr uint8_t item_object_kind = 2;

bool is_null(const uint8_t* signature) {
  static const uint8_t zeros[16] = {};
  return std::memcmp(signature, zeros, 16) == 0;
}

void add_upload_entry(upload_state& upload, uint8_t kind, const uint8_t* signature) {
  // An all-zero signature means that the part or entry names no container, so the list can be
  // shorter than the part and entry counts suggest. Duplicates are kept: two parts with the same
  // mesh give two entries.
  if (is_null(signature)) return;
  upload_entry entry;
  entry.kind = kind;
  std::memcpy(entry.signature.data(), signature, 16);
  upload.containers.push_back(entry);
}

// The containers a worn object names: the object itself, the mesh of each
// part and the content of each item entry.
void list_object_containers(upload_state& upload, const uint8_t signature[16]) {
  namespace f = object_container_format;
  std::vector<uint8_t> content;
  // Content that cannot be read or is shorter than the header leaves the list empty, without even
  // the object itself; queue_worn_attach still queues its record in that case.
  if (!read_inventory_container(item_object_kind, signature, content) || content.size() < f::header_size) return;
  add_upload_entry(upload, item_object_kind, signature);
  // The count is a byte taken from the stored content and can be as high as 255, so it is capped
  // before it is used to index the parts.
  const uint32_t parts = std::min<uint32_t>(content[f::part_count], f::max_parts);
  for (uint32_t i = 0; i < parts; ++i)
    add_upload_entry(upload, f::mesh_kind, &content[f::first_part + f::part_size * i + f::part_mesh]);
  // Entries run from the header to the end of the content, with no count of their own. A trailing
  // piece shorter than an entry is ignored: the header plus two entries plus one byte yields two
  // entries.
  for (size_t at = f::header_size; at + f::entry_size <= content.size(); at += f::entry_size)
    add_upload_entry(upload, content[at + f::entry_kind], &content[at + f::entry_content]);
}

void cache_container(uint8_t kind, const uint8_t signature[16], const uint8_t* content, uint32_t length) {
  if (cache_tables.database < 0) return;  // no client cache open: nothing to keep it in
  if (db_begin_transaction(cache_tables.database) != 0) program_error("cache_container() : begin");
  cache_container_blob(kind, signature, content, length);
  if (db_end_transaction(cache_tables.database) != 0) program_error("cache_container() : end");
}

// With no cache open the result is empty and no transaction is begun; otherwise the lookup's own
// result is passed on. A caller therefore cannot tell a closed cache from an empty lookup.
std::optional<std::vector<uint8_t>> cached_content(uint8_t kind, const uint8_t signature[16], uint8_t level) {
  if (cache_tables.database < 0) return std::nullopt;
  if (db_begin_transaction(cache_tables.database) != 0) program_error("cached_content() : begin");
  std::optional<std::vector<uint8_t>> content = lookup_cached_container(kind, signature, level);
  if (db_end_transaction(cache_tables.database) != 0) program_error("cached_content() : end");
  return content;
}

// The event carries the own session id as it stands at the moment of the push, not when it is
// later handled.
void push_own_avatar_event(int32_t kind, std::vector<uint8_t> data) {
  client_event event;
  event.kind = kind;
  event.session = own_session_id.load();
  event.data = std::move(data);
  push_client_event(std::move(event));
}

}  // namespace

// The signature and all 32 name bytes are copied into the record, so the caller's buffers need not
// outlive the call. The state travels as unsigned bits: -1 becomes 4294967295 in notify_id.
void queue_worn_attach(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]) {
  attach_upload_record record;
  record.slot = slot;
  std::memcpy(record.object.data(), signature, 16);
  record.notify_id = uint32_t(state);
  std::memcpy(record.name.data(), name, 32);
  list_object_containers(record.upload, signature);
  append_upload_record(record);
  request_upload_room();
}

// The removal uses the same record type and queue as an attach. Only the slot is set; the object,
// name and container list keep their defaults, so nothing is read from the inventory here.
void queue_worn_detach(uint32_t slot) {
  cancel_attach_records(slot);
  attach_upload_record removal;
  removal.slot = slot;
  append_upload_record(removal);
  request_upload_room();
}

inventory_client_calls client_core_inventory_calls() {
  inventory_client_calls calls;
  calls.has_installation_keys = keys_ready;
  calls.has_valid_avatar_name = profile_has_valid_name;
  calls.profile_gender = get_profile_gender;
  calls.own_signature = get_own_signature;
  // The login state is read at each call, so the answer follows the current connection instead of
  // freezing the id known when the table was built.
  calls.connected_server_id = [] { return login_state().server_identity; };
  calls.send_server_job = put_server_job;
  calls.fetch_cached_picture = fetch_picture;
  calls.show_message = show_client_message;
  calls.queue_attach = queue_worn_attach;
  calls.queue_detach = queue_worn_detach;
  calls.cache_container = cache_container;
  calls.own_avatar_event = push_own_avatar_event;
  calls.toggle_inventory_window = toggle_inventory_window;
  calls.note_dialog = note_dialog;
  calls.cached_container = cached_content;
  calls.tick_count = tick_count_ms;
  return calls;
}

}  // namespace tavrin
