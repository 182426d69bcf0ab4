/*
 * Ends a script that failed at run time and makes the reason readable to its user. The error text
 * is extended by compiling the stored source again with the failed run's blocks, and the result is
 * stored as a container under the signature of its bytes. The item row ties the steps together:
 * the report's signature and the stopped state go into it first, and the messages are then built
 * from it. A worn object's report goes to the wearer's session, any other object's change to the
 * listeners of its area. The two session helpers also serve the unwear job.
 */
#include "script/machine/run_reports.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "script/compiler/compiler.h"
#include "script/compiler/runtime_report.h"
#include "script/machine/listeners.h"
#include "script/machine/script_items.h"
#include "server/core/attachment_ids.h"
#include "server/core/dispatch_io.h"
#include "server/core/object_events.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/area_listeners.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_items.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The 80-byte item that hands a report to a wearer.
constexpr uint32_t give_item_type = 4, give_item_signature = 5, give_item_name = 21,
                   give_item_flags = 73;
constexpr uint8_t report_item_type = 4;
// The 9-byte unwear job.
constexpr uint32_t unwear_slot = 4, unwear_flag = 8;
// The entry starts at byte 8, which leaves 80 bytes for it in the job.
constexpr uint32_t item_updated_object_id = 4, item_updated_entry = 8, item_updated_size = 88;

// Ends at the first 0 unit or at the end of the array, so a text that fills all units needs no
// terminator.
std::u16string error_text_of(const script::event_context& context) {
  std::u16string text;
  for (char16_t unit : context.error_text) {
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The source of the row's script ending with its 0 unit, or empty when it
// is not stored.
std::u16string stored_source(const uint8_t* row) {
  // A null signature is ruled out before the container is looked up; both cases give an empty
  // string.
  std::vector<uint8_t> head(container_row_size);
  if (is_null_signature(row + item_content) ||
      !read_container_head(script_source_kind, row + item_content, head.data()))
    return {};
  const std::vector<uint8_t> bytes = retrieve_container(script_source_kind, row + item_content, 0);
  // One unit more than the bytes hold, for the closing 0. Seven bytes give four units: three read
  // and the 0, the odd byte dropped. A source of no bytes still gives one unit, so build_report
  // takes only a missing source as empty.
  std::u16string text(bytes.size() / 2 + 1, u'\0');
  for (size_t i = 0; i + 1 < text.size(); ++i) text[i] = char16_t(get_u16le(&bytes[2 * i]));
  return text;
}

// The error text, then the failing line and the variables.
std::u16string build_report(const uint8_t* row, const running_script* instance,
                            script::runtime_error_code result,
                            const script::event_context& context) {
  std::u16string report = error_text_of(context);
  const std::u16string source = stored_source(row);
  // Without a live instance or a stored source the report is the error text alone.
  if (instance && !source.empty()) {
    script::runtime_error_context failure;
    failure.run = {*instance->code, *instance->bss, *instance->state, *instance->params};
    // The positions are worked out from the run's blocks, so `run` must be set first.
    failure.positions = script::build_error_positions(failure.run);
    char line[script::compile_error_line_size] = {};
    script::compile_script(source, line, &failure, result, &report, nullptr);
  }
  // Keeps the report from being empty, which store_report relies on when it takes the address of
  // the first byte.
  if (report.empty()) report = u"runtime error";
  return report;
}

// Stores the report and names it in the row (the row's former report, or
// listing, loses the row's reference).
void store_report(uint8_t* row, const std::u16string& report) {
  // Two bytes per unit, low byte first, without a closing 0: a report of 100 units takes 200
  // bytes.
  std::vector<uint8_t> bytes(2 * report.size());
  for (size_t i = 0; i < report.size(); ++i) put_u16le(&bytes[2 * i], report[i]);
  signature s;
  compute_signature(bytes.data(), bytes.size(), s);
  store_container(script_source_kind, s.bytes, 0, uint32_t(bytes.size()), bytes.data());
  // The new reference is counted before the old one is dropped. If the same error gives the same
  // report again, both signatures are equal and the count does not fall to nothing in between.
  update_server_container_references(script_source_kind, s.bytes, true);
  if (!is_null_signature(row + item_report)) {
    std::vector<uint8_t> head(container_row_size);
    if (read_container_head(script_source_kind, row + item_report, head.data()))
      update_server_container_references(script_source_kind, row + item_report, false);
  }
  // Overwrites the old signature only now, since the lines above still need it to release the
  // former report.
  std::memcpy(row + item_report, s.bytes, 16);
}

// Needs the report's signature in the row, so store_report must have run. If the wearer's session
// is gone, nothing is sent.
void give_report_to_wearer(const uint8_t* row) {
  uint32_t slot = 0;
  if (!wearer_session(get_u32le(row + item_object_id), slot)) return;
  uint8_t job[give_report_item_size] = {};
  put_u32le(job, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  job[give_item_type] = report_item_type;
  std::memcpy(job + give_item_signature, row + item_report, 16);
  char name[33] = {};
  // The mark and at most 31 bytes of the name make 32, plus the closing 0 in the 33-byte buffer.
  // Only 32 bytes are copied, so a name of full length goes into the job without a 0.
  std::snprintf(name, sizeof name, "!%.31s", reinterpret_cast<const char*>(row + item_name));
  std::memcpy(job + give_item_name, name, 32);
  job[give_item_flags] = 1;
  server_io().put_job(channel_number{6}, connection_number{slot}, job, sizeof job);
}

// The object's own row is read only to learn its area. The entry is made from the item row, so the
// caller must have set the new state and report there before.
void tell_area_of_item(const uint8_t* row) {
  uint8_t record[object_row_size];
  const uint32_t object_id = get_u32le(row + item_object_id);
  if (!find_object_row(object_id, record) || record[object_exists] == 0) {
    write_trace("error: finish_script_run() : object %u is gone\n", object_id);
    return;
  }
  uint8_t job[item_updated_size] = {};
  put_u32le(job, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  put_u32le(job + item_updated_object_id, object_id);
  item_entry_from_row(job + item_updated_entry, row);
  send_to_area_listeners(6, object_area(record), sizeof job, job);
}

}  // namespace

// Bits 8 to 23 of the id must equal the session's id: 0x80123405 belongs to session id 0x1234.
// This keeps a later session in the same slot from being taken for the wearer. `slot` is written
// even when the result is false.
bool wearer_session(uint32_t object_id, uint32_t& slot) {
  slot = attachment_session_of_id(object_id);
  return is_session_valid(int32_t(slot)) && session_id(slot) == uint16_t(object_id >> 8);
}

void send_unwear_object(uint32_t object_id) {
  uint32_t slot = 0;
  if (!wearer_session(object_id, slot)) return;
  uint8_t job[unwear_object_job_size] = {};
  put_u32le(job, EVENT_TYPE_UNWEAR_OBJECT);
  // This is the attachment's slot on the avatar; the session's slot only picks the connection.
  put_u32le(job + unwear_slot, attachment_slot_of_id(object_id));
  job[unwear_flag] = 1;
  server_io().put_job(channel_number{6}, connection_number{slot}, job, sizeof job);
}

// The caller's row is changed in memory, and the report and state must be in it before anyone is
// told. The listener and the object's blockings are removed in both cases, worn or not.
void stop_failed_script(uint8_t* row, const running_script* instance,
                        script::runtime_error_code result, script::event_context& context) {
  store_report(row, build_report(row, instance, result, context));
  row[item_state] = item_state_stopped_by_error;
  delete_listener(row);
  const uint32_t object_id = get_u32le(row + item_object_id);
  delete_object_blockings(object_id);
  if (object_id & attachment_id_bit) {
    give_report_to_wearer(row);
    // Set even when the wearer's session is gone and no report could be handed over.
    context.remove_object_flag = true;
  } else {
    tell_area_of_item(row);
  }
}

}  // namespace tavrin
