/*
 * Turns script sources into running instances and takes them down again, keeping database rows,
 * container references and the in-memory script tables in step. A start leads from the source
 * container through the compiler and the image check to allocate_running_script, which registers
 * the instance, and the first events are queued after that. A stop releases the containers the
 * item row names and deletes the queue, listener and watch rows found by the script's key or by
 * its object and item number. The row ties the two together: the code signature a start writes
 * into it is the one a stop releases, so the changed row has to be saved.
 */
#include "script/machine/script_items.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "script/compiler/compiler.h"
#include "script/compiler/pcode_format.h"
#include "script/machine/check_code_image.h"
#include "script/machine/event_queues.h"
#include "script/machine/listeners.h"
#include "script/machine/script_tables.h"
#include "script/machine/tcp_events.h"
#include "server/core/attachment_ids.h"
#include "server/core/object_events.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_olg2.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/core/tables/layout_scheduler_queue.h"
#include "server/core/tables/layout_timer_queue.h"
#include "server/world/bans.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin {
namespace {

constexpr char image_check_failed[] = "line 0 col 0 : compiler error : code image check failed";

// A script item with a source text: the only kind that holds more than
// its content reference.
bool is_script_with_source(const uint8_t* row) {
  return row[item_type] == item_type_script && !is_null_signature(row + item_content);
}

bool is_worn(uint32_t object_id) { return (object_id & attachment_id_bit) != 0; }

// The name depends on the bytes alone, so items that compile to the same image share one stored
// container and one code slot.
image_signature signature_of_bytes(std::span<const uint8_t> bytes) {
  signature s;
  compute_signature(bytes.data(), bytes.size(), s);
  image_signature out;
  std::memcpy(out.data(), s.bytes, 16);
  return out;
}

// The UTF-16 text of a source container, ending with its 0 unit.
std::u16string source_text(const std::vector<uint8_t>& bytes) {
  // The extra unit is the closing 0. An odd last byte is dropped: 7 bytes give 3 characters and
  // the 0.
  std::u16string text(bytes.size() / 2 + 1, u'\0');
  for (size_t i = 0; i + 1 < text.size(); ++i) text[i] = char16_t(get_u16le(&bytes[2 * i]));
  return text;
}

void copy_error_line(uint8_t error_line[script_error_line_size], const char* text) {
  // Clearing first and copying at most 119 bytes leaves the last byte 0 for a text of any length.
  std::memset(error_line, 0, script_error_line_size);
  std::strncpy(reinterpret_cast<char*>(error_line), text, script_error_line_size - 1);
}

void not_running(uint8_t* row) {
  row[item_state] = item_state_not_running;
  put_u16le(row + item_cost, 1);
}

// The image's own consistency, then the machine's check ("" when sound).
std::string image_fault(std::span<const uint8_t> image) {
  using namespace script;
  // The length comes first because the two header reads below need a complete header; an image
  // that is a header and nothing more is refused too.
  if (image.size() <= image_header_size) return "image too short";
  if (get_u32le(image.data() + header_format) != image_format) return "unknown image format";
  if (get_u32le(image.data() + header_code_size) != image.size()) return "code size mismatch";
  return check_code_image(image);
}

uint32_t ceil_div(size_t n, uint32_t d) { return uint32_t((n + d - 1) / d); }

// Deletes the rows of one script found from `row` by `index` while `same`
// holds.
template <class Same>
void delete_rows_from(table_handle table, uint8_t* row, size_t size, str_desc index, Same same) {
  // Each round reads the first row at or after the key in `row`, which the retrieve overwrites
  // with the row it found. After a deletion the buffer still holds the deleted row's key, so the
  // next search carries on from there.
  while (true) {
    const int32_t rc = db_retrieve(table, row, size, search_greater_or_equal, index);
    if (rc == db_error_not_found) return;
    if (rc != 0) {
      write_trace("error: stop_and_deallocate_object_item() : db_retrieve() returned %d\n", rc);
      return;
    }
    // The search is "greater or equal" and runs on into the next script's rows; this test keeps
    // them from being deleted.
    if (!same(row)) return;
    const int32_t deleted = db_delete(table, row, size, index);
    // Giving up here also ends the loop: a row that could not be deleted would be found again in
    // every round.
    if (deleted != 0) {
      write_trace("error: stop_and_deallocate_object_item() : db_delete() returned %d\n", deleted);
      return;
    }
  }
}

// Deletes the one row found by `index` (a missing row is no error).
void delete_one_row(table_handle table, uint8_t* row, size_t size, str_desc index) {
  const int32_t rc = db_retrieve(table, row, size, search_equal, index);
  if (rc == db_error_not_found) return;
  if (rc != 0) {
    write_trace("error: stop_and_deallocate_object_item() : db_retrieve() returned %d\n", rc);
    return;
  }
  const int32_t deleted = db_delete(table, row, size, index);
  if (deleted != 0)
    write_trace("error: stop_and_deallocate_object_item() : db_delete() returned %d\n", deleted);
}

// The helpers trace a database error and return, so a failure in one table does not keep the other
// tables from being cleared.
void delete_script_rows(const uint8_t* item) {
  const script_key key = script_key_of_row(item);
  const uint32_t object_id = get_u32le(item + item_object_id);
  const uint32_t item_nr = get_u32le(item + item_number);
  {
    uint8_t row[timer_row_size] = {};
    // The remaining key fields stay zero, so the search starts before the script's first timer,
    // whatever its other fields hold.
    put_u64le(row + timer_script, key);
    delete_rows_from(server_tables[table_timer_queue], row, sizeof row, "key2",
                     [&](const uint8_t* r) { return get_u64le(r + timer_script) == key; });
  }
  {
    uint8_t row[script_event_row_size] = {};
    put_u64le(row + queued_script, key);
    delete_rows_from(server_tables[table_script_queue3], row, sizeof row, "key1",
                     [&](const uint8_t* r) { return get_u64le(r + queued_script) == key; });
  }
  {
    uint8_t row[scheduler_row_size] = {};
    put_u64le(row + scheduled_script, key);
    delete_one_row(server_tables[table_scheduler_queue], row, sizeof row, "key2");
  }
  delete_listener(item);
  // start_script_item makes a presence row for placed objects alone, so a worn object has none to
  // delete.
  if (!is_worn(object_id)) {
    uint8_t row[presence_row_size] = {};
    put_u32le(row + presence_object, object_id);
    put_u32le(row + presence_item, item_nr);
    delete_one_row(server_tables[table_olg2], row, sizeof row, "pid");
  }
  {
    uint8_t row[paused_row_size] = {};
    put_u32le(row + paused_object, object_id);
    put_u32le(row + paused_item, item_nr);
    delete_one_row(server_tables[table_pausedt], row, sizeof row, "i");
  }
}

// The owner's presence row and OWNER_LOGIN of a newly started script.
void start_presence_watch(const uint8_t* item) {
  const uint32_t object_id = get_u32le(item + item_object_id);
  uint8_t object[object_row_size];
  find_object_row(object_id, object);  // a missing row leaves zeros
  const uint8_t* owner = object + object_owner;
  // The same value goes into the presence row and into the event, so the script's first notice
  // agrees with the state recorded for it.
  const uint8_t online = find_session_by_signature(owner) >= 0 ? 1 : 0;
  uint8_t row[presence_row_size] = {};
  std::memcpy(row + presence_signature, owner, 16);
  put_u32le(row + presence_object, object_id);
  put_u32le(row + presence_item, get_u32le(item + item_number));
  row[presence_flag] = online;
  insert_row(server_tables[table_olg2], row, sizeof row);
  uint8_t parameters[17];
  std::memcpy(parameters, owner, 16);
  // The event's 17 bytes are the owner's signature in 0 to 15 and the online flag in 16.
  parameters[16] = online;
  if (!queue_script_event(script_key_of_row(item), 0, script_event_owner_login, sizeof parameters,
                          parameters, false, false))
    program_error("start_script_item: OWNER_LOGIN was refused");
}

// Compiles the source; the image, or nothing with the error line filled.
std::optional<std::vector<uint8_t>> compile_source(const uint8_t* row,
                                                   uint8_t error_line[script_error_line_size],
                                                   bool compiled_by_owner) {
  std::vector<uint8_t> head(container_row_size);
  // When the container is missing nothing is compiled, and the error line stays as the caller
  // cleared it; the trace line is the one sign of the cause.
  if (!read_container_head(script_source_kind, row + item_content, head.data())) {
    write_trace("error: start_script_item() : the source container is missing\n");
    return std::nullopt;
  }
  const std::u16string text =
      source_text(retrieve_container(script_source_kind, row + item_content, 0));
  char line[script::compile_error_line_size] = {};
  std::unique_ptr<script::compiled_script> image;
  if (script::compile_script(text, line, nullptr, 0, nullptr, &image, compiled_by_owner) != 0 ||
      !image) {
    std::memcpy(error_line, line, script_error_line_size);
    return std::nullopt;
  }
  return std::move(image->bytes);
}

}  // namespace

// This is a name built from numbers, not a digest. Object 7, item 2, part 1 gives the
// little-endian words 7, 2, 1, 0, so a part can be found again without its signature being kept in
// the row.
void script_data_signature(uint8_t out[16], uint32_t object_id, uint32_t item_number,
                           uint32_t part) {
  put_u32le(out, object_id);
  put_u32le(out + 4, item_number);
  put_u32le(out + 8, part);
  put_u32le(out + 12, 0);
}

uint16_t event_entry(uint32_t event, std::span<const uint8_t> image) {
  using namespace script;
  if (image.size() < image_header_size) return 0;
  const uint32_t count = get_u32le(image.data() + header_event_entries);
  // The table of 16-bit entry positions follows the header directly: event 3 is read at header
  // size + 6. An event past the table's count, or an entry past the end of the image, counts as
  // not handled.
  const size_t at = image_header_size + 2 * size_t{event};
  if (event >= count || at + 2 > image.size()) return 0;
  return get_u16le(image.data() + at);
}

bool script_handles_event(uint32_t event, const uint8_t* item_row) {
  // The answer comes from the registered instance, so a script that is not running handles no
  // event, even if its source has a handler.
  const int32_t slot = find_running_script(script_key_of_row(item_row));
  if (slot < 0) return false;
  return event_entry(event, *running_script_of_slot(slot).code) != 0;
}

std::optional<uint16_t> allocate_running_script(const uint8_t* row, std::span<const uint8_t> image,
                                                const std::vector<uint8_t>* stored_globals,
                                                std::string& fault, const image_signature* known) {
  const image_signature signature = known ? *known : signature_of_bytes(image);
  const int32_t held = find_code_image(signature);
  // An image already held in memory passed image_fault before it was interned below, so the check
  // is not repeated for each further item that carries it.
  if (held < 0) {
    fault = image_fault(image);
    if (!fault.empty()) return std::nullopt;
  }
  const uint32_t globals_size = get_u32le(image.data() + script::header_bss_size);
  // Stored globals must fit the image's layout exactly, since they are copied in as one block.
  // Both refusals come before a code slot is referenced or memory allocated, so there is nothing
  // to undo.
  if (stored_globals && stored_globals->size() != globals_size) {
    fault = "stored global memory of " + std::to_string(stored_globals->size()) +
            " bytes for " + std::to_string(globals_size);
    return std::nullopt;
  }
  int32_t code_slot = held;
  // The instance takes its own hold on the code slot either way: one more reference to a held
  // image, or a new entry for one seen for the first time.
  if (held >= 0)
    reference_code_image(held);
  else
    code_slot = intern_code_image(signature, image);
  const int32_t memory_slot = allocate_global_memory(globals_size);
  if (stored_globals)
    std::memcpy(global_memory_of_slot(memory_slot).data(), stored_globals->data(), globals_size);
  register_running_script(script_key_of_row(row), code_slot, memory_slot);
  // Each part is rounded up on its own: an image of 1000 bytes costs 4 and globals of 100 bytes
  // cost 2, so the script costs 6.
  return uint16_t(ceil_div(image.size(), 256) + ceil_div(globals_size, 64));
}

void start_script_item(uint8_t* row, uint8_t error_line[script_error_line_size],
                       bool start_suppressed, bool compiled_by_owner) {
  std::memset(error_line, 0, script_error_line_size);
  // The content reference is taken before any of the early returns, because
  // stop_and_deallocate_object_item drops it for every item, whether or not its script ever ran.
  update_server_container_references(row[item_type], row + item_content, true);
  if (!is_script_with_source(row)) return;
  // A suppressed start looks like a failed compile in the row, state 1 and cost 1, but leaves the
  // error line empty.
  if (start_suppressed) return not_running(row);
  std::optional<std::vector<uint8_t>> image = compile_source(row, error_line, compiled_by_owner);
  if (!image) return not_running(row);
  const image_signature signature = signature_of_bytes(*image);
  // The check is made here, ahead of the container store, so that a refused image leaves no
  // container, reference or code signature behind.
  const std::string fault_found = find_code_image(signature) < 0 ? image_fault(*image) : "";
  if (!fault_found.empty()) {
    write_trace("error: start_script_item() : %s\n", fault_found.c_str());
    copy_error_line(error_line, image_check_failed);
    return not_running(row);
  }
  // The container has to exist before a reference to it is counted, and the row then records its
  // signature for the later release.
  store_container(script_code_kind, signature.data(), 0, uint32_t(image->size()), image->data());
  update_server_container_references(script_code_kind, signature.data(), true);
  std::memcpy(row + item_code, signature.data(), 16);
  std::string fault;
  const std::optional<uint16_t> cost =
      allocate_running_script(row, *image, nullptr, fault, &signature);
  // The image was checked or already held, and no stored globals are passed, so neither reason for
  // a refusal can apply; one would mean the tables are inconsistent.
  if (!cost) program_error("start_script_item: a checked image was refused");
  put_u16le(row + item_cost, *cost);
  row[item_state] = item_state_running;
  if (event_entry(script_event_listen, *image)) add_default_listener(row);
  const uint8_t start_parameters[16] = {};
  // START is queued before start_presence_watch queues OWNER_LOGIN, and both come after the
  // instance is registered under the key they are addressed to.
  if (!queue_script_event(script_key_of_row(row), 0, script_event_start, sizeof start_parameters,
                          start_parameters, false, false))
    program_error("start_script_item: START was refused");
  if (event_entry(script_event_owner_login, *image) && !is_worn(get_u32le(row + item_object_id)))
    start_presence_watch(row);
}

// The counterpart of start_script_item. Items without a script source are done after the content
// reference; for the others the instance goes first, then the containers named by the row, then
// the rows that refer to the script. The row itself is left unchanged, so a caller that keeps it
// must not stop it a second time.
void stop_and_deallocate_object_item(const uint8_t* row) {
  update_server_container_references(row[item_type], row + item_content, false);
  if (!is_script_with_source(row)) return;
  remove_running_script(script_key_of_row(row));
  update_server_container_references(script_code_kind, row + item_code, false);
  update_server_container_references(script_data_kind, row + item_global_memory, false);
  update_server_container_references(script_data_kind, row + item_suspended_state, false);
  update_server_container_references(script_data_kind, row + item_suspended_parameters, false);
  update_server_container_references(script_source_kind, row + item_report, false);
  // The move job has no signature field of its own in the row, just this flag, so its container
  // name is rebuilt from the object id, the item number and part 4.
  if (row[item_move_saved]) {
    uint8_t move_job[16];
    script_data_signature(move_job, get_u32le(row + item_object_id), get_u32le(row + item_number),
                          4);
    update_server_container_references(script_data_kind, move_job, false);
  }
  delete_script_rows(row);
  // Blockings are found by object id alone, so stopping one script also removes those entered for
  // the object by its other scripts.
  delete_object_blockings(get_u32le(row + item_object_id));
  release_tcp_slot(row);
}

void delete_object_blockings(uint32_t object_id) {
  {
    const table_handle table = server_tables[table_blocking];
    uint8_t row[blocking_row_size] = {};
    put_u32le(row + blocking_object, object_id);
    // find_row replaces the search key with the row it found, which is why the object id is
    // compared again: past the object's last blocking the search returns another object's row.
    while (find_row(table, row, sizeof row, search_greater_or_equal, "id") &&
           get_u32le(row + blocking_object) == object_id) {
      delete_row(table, row, sizeof row, "id");
      // Sent after the deletion, so that the list the avatar gets no longer contains this
      // blocking; its signature is still in the buffer.
      send_blockings_to_user(row + blocking_avatar);
    }
  }
  const table_handle table = server_tables[table_cheatout];
  uint8_t row[cheatout_row_size] = {};
  put_u32le(row + cheatout_object, object_id);
  while (find_row(table, row, sizeof row, search_greater_or_equal, "id") &&
         get_u32le(row + cheatout_object) == object_id)
    delete_row(table, row, sizeof row, "id");
}

void refuse_damaged_script(uint8_t* row, const std::string& fault) {
  write_trace("error: allocate_all_running_scripts() : object %u item %u : code image refused: %s\n",
              get_u32le(row + item_object_id), get_u32le(row + item_number), fault.c_str());
  const std::string text = "error: code image refused: " + fault + "\n";
  // The report shares the container kind of sources and so is stored as UTF-16: each character
  // becomes two bytes, the second of them 0.
  std::vector<uint8_t> report(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) put_u16le(&report[2 * i], uint8_t(text[i]));
  const image_signature signature = signature_of_bytes(report);
  store_container(script_source_kind, signature.data(), 0, uint32_t(report.size()), report.data());
  // The new reference is taken before the old one is dropped. If the row already names an
  // identical report, both calls mean the same container, and its count does not dip in between.
  update_server_container_references(script_source_kind, signature.data(), true);
  update_server_container_references(script_source_kind, row + item_report, false);
  // Overwritten last, because the call above still needs the old signature.
  std::memcpy(row + item_report, signature.data(), 16);
  row[item_state] = item_state_stopped_by_error;
}

}  // namespace tavrin
