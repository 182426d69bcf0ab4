/*
 * Brings the scripts stored in the database back to life when the server starts, and clears what
 * must not outlast a restart. The item table is scanned for running scripts; each gets its code
 * image and global memory reloaded and checked, then its restart and login events queued. A
 * damaged script is refused and its changed row written back, while an unreadable table or a
 * refused event goes to program_error. The in-memory tables have to be prepared before the scan,
 * since it fills them.
 */
#include "script/machine/script_startup.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/machine/event_queues.h"
#include "script/machine/global_memory_blocks.h"
#include "script/machine/script_clock.h"
#include "script/machine/script_items.h"
#include "script/machine/script_tables.h"
#include "script/machine/tcp_events.h"
#include "server/core/attachment_ids.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/chat_relay.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_olg2.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin {
namespace {

// The content of a stored container, or nothing when it is missing.
std::optional<std::vector<uint8_t>> stored_content(uint8_t kind, const uint8_t signature[16]) {
  std::vector<uint8_t> head(container_row_size);
  if (!read_container_head(kind, signature, head.data())) return std::nullopt;
  return retrieve_container_after_head(head.data());
}

// The running instance of one running script: its code image, or null (the
// row refused and changed) when its stored image or memory is damaged.
const std::vector<uint8_t>* reload_script(uint8_t* row) {
  // The row holds a 16-byte signature that names the image both in the container store and in the
  // in-memory table, so scripts with the same code share one image.
  image_signature code_name;
  std::memcpy(code_name.data(), row + item_code, 16);
  // An image already held is not read again.
  std::optional<std::vector<uint8_t>> image;
  const int32_t held = find_code_image(code_name);
  if (held < 0) image = stored_content(script_code_kind, row + item_code);
  if (held < 0 && !image) {
    refuse_damaged_script(row, "code image container missing");
    return nullptr;
  }
  const std::span<const uint8_t> code =
      held >= 0 ? std::span<const uint8_t>(code_image_of_slot(held)) : std::span<const uint8_t>(*image);
  std::optional<std::vector<uint8_t>> globals;
  // A null signature means the script has no stored global memory. That is no damage: a null
  // pointer is passed on to allocate_running_script below.
  if (!is_null_signature(row + item_global_memory)) {
    globals = stored_content(script_data_kind, row + item_global_memory);
    if (!globals) {
      refuse_damaged_script(row, "global memory container missing");
      return nullptr;
    }
  }
  // Only an image just read from the database is hashed here; one already held is taken under the
  // name it was registered with.
  std::string fault;
  // A stored image whose digest is not its name is damaged too.
  if (held < 0 && !image->empty()) {
    signature s;
    compute_signature(image->data(), image->size(), s);
    if (std::memcmp(s.bytes, code_name.data(), 16) != 0) {
      refuse_damaged_script(row, "code image signature mismatch");
      return nullptr;
    }
  }
  if (!allocate_running_script(row, code, globals ? &*globals : nullptr, fault, &code_name)) {
    refuse_damaged_script(row, fault);
    return nullptr;
  }
  // The pointer leads into the code table's own entry, not to the local image, which is gone after
  // the return. It stays good while the script keeps its reference to that slot.
  return running_script_of_slot(find_running_script(script_key_of_row(row))).code;
}

// Queues OWNER_LOGIN at most once per pending watch. A stored watch with flag 1 is cleared and
// fires, one with flag 0 does nothing, and a watch that is not there yet is created with flag 1
// for the object's owner and so fires at once.
void restart_presence_watch(const uint8_t* row) {
  const uint32_t object_id = get_u32le(row + item_object_id);
  uint8_t object[object_row_size];
  if (!find_object_row(object_id, object) || !object[object_exists]) {
    write_trace("error: allocate_all_running_scripts() : object %u of a script is missing\n",
                object_id);
    return;
  }
  const table_handle table = server_tables[table_olg2];
  uint8_t watch[presence_row_size] = {};
  put_u32le(watch + presence_object, object_id);
  put_u32le(watch + presence_item, get_u32le(row + item_number));
  if (!find_row(table, watch, sizeof watch, search_equal, "pid")) {
    std::memcpy(watch + presence_signature, object + object_owner, 16);
    watch[presence_flag] = 1;
    insert_row(table, watch, sizeof watch);
  }
  if (watch[presence_flag] == 0) return;
  // The flag is cleared in the table before the event is queued, so the same watch does not fire
  // again at the next start.
  watch[presence_flag] = 0;
  update_row(table, watch, sizeof watch, "pid");
  // The signature fills the first 16 bytes; the 17th stays 0.
  uint8_t parameters[17] = {};
  std::memcpy(parameters, watch + presence_signature, 16);
  if (!queue_script_event_for_row(row, script_event_owner_login, sizeof parameters, parameters,
                                  false, false))
    program_error("allocate_all_running_scripts: OWNER_LOGIN was refused");
}

void restart_script(uint8_t* row) {
  const std::vector<uint8_t>* code = reload_script(row);
  if (!code) {
    // reload_script has changed only the row in memory, so the refusal has to be stored here.
    update_row(server_tables[table_object_item2], row, item_row_size, "key1");
    return;
  }
  // Events are queued only for handlers the image has. SERVER_RESTART goes first, so it is queued
  // ahead of OWNER_LOGIN.
  if (event_entry(script_event_server_restart, *code)) {
    const uint8_t none[16] = {};
    if (!queue_script_event_for_row(row, script_event_server_restart, sizeof none, none, false,
                                    false))
      program_error("allocate_all_running_scripts: SERVER_RESTART was refused");
  }
  // Worn objects are left out, because the watch takes its owner from an object row and a worn
  // object has its data in an attachment slot.
  if (event_entry(script_event_owner_login, *code) &&
      !(get_u32le(row + item_object_id) & attachment_id_bit))
    restart_presence_watch(row);
}

}  // namespace

void release_all_clothes_waits() {
  server_transaction transaction;
  uint8_t paused[paused_row_size] = {};
  // Each pass takes the first row that is left, so the loop ends only because every pass deletes
  // the row it found.
  while (find_row(server_tables[table_pausedt], paused, sizeof paused, search_first, "i")) {
    // The object id is the low half of the key and the item number the high half: object 5 with
    // item 2 gives 0x0000000200000005.
    const script_key key =
        uint64_t(get_u32le(paused + paused_object)) | uint64_t(get_u32le(paused + paused_item)) << 32;
    float priority = 0;
    // A waiting script carries the mark added to its priority, and subtracting it restores the old
    // value. A priority below the mark has nothing to take off and is left alone.
    if (scheduler_priority(key, priority) && priority >= scheduler_clothes_mark)
      set_scheduler_priority(key, priority - scheduler_clothes_mark);
    delete_row(server_tables[table_pausedt], paused, sizeof paused, "i");
  }
}

// Calling this while scripts are registered would drop all their instances, so it belongs before
// start_script_machine.
void prepare_script_tables() {
  init_global_memory_table();
  init_code_image_table();
  init_running_script_table();
}

void allocate_all_running_scripts() {
  server_transaction transaction;
  const global_block_batch batch;
  // Every running_script handed out points at these two blocks, so they are sized before the first
  // script is restarted.
  make_scratch_blocks();
  const table_handle items = server_tables[table_object_item2];
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  // The scan walks key3 downwards from the highest object id of the script type. The row is both
  // result and cursor: each search continues below the row found last.
  put_u32le(row + item_object_id, 0xFFFFFFFFu);
  while (true) {
    const int32_t rc = db_retrieve(items, row, sizeof row, search_less, "key3");
    if (rc == db_error_not_found) return;
    if (rc != 0) {
      write_trace("error: allocate_all_running_scripts() : db_retrieve() returned %d\n", rc);
      program_error("allocate_all_running_scripts: the item table cannot be read");
    }
    // A row of another type means that the script rows are used up.
    if (row[item_type] != item_type_script) return;
    if (row[item_state] == item_state_running) restart_script(row);
  }
}

void start_script_machine() {
  allocate_all_running_scripts();
  {
    // The scan above has a transaction of its own, which has ended by now; this block opens a
    // second one for the TCP events and the clock.
    server_transaction transaction;
    drop_tcp_events();
    init_script_clock();
  }
  init_tcp_slot_map();
}

void remove_worn_object_items() {
  server_transaction transaction;
  const table_handle items = server_tables[table_object_item2];
  uint8_t row[item_row_size] = {};
  // Worn object ids have bit 31 set, so they sort after all placed ones, and a scan from the bare
  // bit to the end of the table meets only them.
  put_u32le(row + item_object_id, attachment_id_bit);
  uint16_t mode = search_greater_or_equal;
  while (find_row(items, row, sizeof row, mode, "key1")) {
    // The first search may hit the start key itself; later ones must go strictly past the row just
    // deleted, whose key is still in the buffer.
    mode = search_greater;
    // The script is stopped while its row still exists; the deletion comes after.
    stop_and_deallocate_object_item(row);
    delete_row(items, row, sizeof row, "key1");
  }
  const table_handle particles = server_tables[table_particle];
  uint8_t particle[particle_row_size] = {};
  put_u32le(particle + particle_object, attachment_id_bit);
  mode = search_greater_or_equal;
  while (find_row(particles, particle, sizeof particle, mode, "id")) {
    mode = search_greater;
    delete_row(particles, particle, sizeof particle, "id");
  }
}

void clear_script_queues() {
  // The lines returned by both calls are dropped on purpose: taking them is what empties the
  // queues.
  take_script_chat_lines();
  take_dropped_script_chat_lines();
  clear_tcp_input();
}

}  // namespace tavrin
