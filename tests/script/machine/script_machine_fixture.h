// tests/script/machine/script_machine_fixture.h: a fresh server database
// (tests/server/world/world_fixture.h) with the script machine's tables
// empty, its queue steps bound in the process's hooks, a fake script
// clock, and helpers that store sources, start items and read the queues.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "script/machine/event_queues.h"
#include "script/machine/script_clock.h"
#include "script/machine/script_items.h"
#include "script/machine/script_tables.h"
#include "script/machine/tcp_events.h"
#include "server/core/row_access.h"
#include "server/core/server_hooks.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_scheduler_queue.h"
#include "server/core/tables/layout_script_queue3.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "tests/server/world/world_fixture.h"

namespace tavrin::test {

// The fake monotonic clock of the script clock, in milliseconds.
inline uint64_t fake_running_ms = 0;
// SetUp installs this as the script clock's source, so a test moves time by writing
// fake_running_ms.
inline uint64_t read_fake_running_ms() { return fake_running_ms; }

// One decoded SCRIPT_QUEUE3 row. The parameters are a copy, so it stays valid after the row buffer
// is reused for the next find.
struct queued_row {
  script_key key;
  uint64_t sequence;
  int32_t event;
  bool resume;
  std::vector<uint8_t> parameters;
};

class ScriptMachineTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    // Copied after the base SetUp and before the hooks are overwritten, so TearDown can put back
    // exactly what the base had left in place.
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = script_handles_event;
    core_hooks().count_queued_script_events = last_queued_event_of_row;
    core_hooks().count_script_event = count_script_event;
    core_hooks().queue_script_event = queue_script_event_for_row;
    // These tables outlive a single test, so they are emptied here and again in TearDown.
    init_code_image_table();
    init_global_memory_table();
    init_running_script_table();
    make_scratch_blocks();
    init_tcp_slot_map();
    clear_tcp_input();
    event_pass_counter() = 0;
    // Set before the source is installed, so the first reading already gives 1000000.
    fake_running_ms = 1000000;
    set_script_clock_source(read_fake_running_ms);
  }
  void TearDown() override {
    // Drops the fake source first; the hooks go back last, before the base class tears down what
    // it set up.
    set_script_clock_source(nullptr);
    init_running_script_table();
    init_code_image_table();
    init_global_memory_table();
    init_tcp_slot_map();
    clear_tcp_input();
    core_hooks() = saved_;
    WorldDatabaseTest::TearDown();
  }

 public:
  // Stores the UTF-16 source as a kind-4 container with one reference (as
  // the client's upload leaves it); its signature into `out`.
  static void store_source(const std::u16string& text, uint8_t out[16]) {
    std::vector<uint8_t> bytes(2 * text.size());
    // Units are written little-endian, two bytes each, and the signature is computed over these
    // bytes.
    for (size_t i = 0; i < text.size(); ++i) put_u16le(&bytes[2 * i], text[i]);
    signature s;
    compute_signature(bytes.data(), bytes.size(), s);
    std::memcpy(out, s.bytes, 16);
    store_container(script_source_kind, out, 0, uint32_t(bytes.size()), bytes.data());
    update_server_container_references(script_source_kind, out, true);
  }
  // Each char becomes one unit with no UTF-8 decoding, so sources passed through here should be
  // plain ASCII.
  static std::u16string u16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
  }
  // A script item row of (object, item) with that source.
  static void script_row(uint8_t row[item_row_size], uint32_t object_id, uint32_t item,
                         const std::string& source) {
    std::memset(row, 0, item_row_size);
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, item);
    row[item_type] = item_type_script;
    // The longest result, "script 4294967295", takes 17 characters and a terminator, well within
    // the 32 bytes.
    std::snprintf(reinterpret_cast<char*>(row + item_name), 32, "script %u", item);
    store_source(u16(source), row + item_content);
  }
  // Starts the row and stores it; the error line as text.
  static std::string start_and_store(uint8_t row[item_row_size], bool by_owner = false) {
    uint8_t error_line[script_error_line_size];
    // The start comes before the insert, so the stored row carries the state and cost that the
    // start wrote into it.
    start_script_item(row, error_line, false, by_owner);
    insert_row(server_tables[table_object_item2], row, item_row_size);
    return std::string(reinterpret_cast<const char*>(error_line));
  }
  // Clears the caller's buffer and fills in the two key fields, then lets the find overwrite it
  // with the stored row. False means that no such item exists.
  static bool read_item(uint32_t object_id, uint32_t item, uint8_t row[item_row_size]) {
    std::memset(row, 0, item_row_size);
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, item);
    return find_row(server_tables[table_object_item2], row, item_row_size, search_equal, "key1");
  }
  // The object id is the low half and the item the high half: object 100 with item 4 gives
  // 0x0000000400000064.
  static script_key key_of(uint32_t object_id, uint32_t item) {
    return uint64_t(object_id) | uint64_t(item) << 32;
  }
  // Every SCRIPT_QUEUE3 row in key order.
  static std::vector<queued_row> queued_events() {
    std::vector<queued_row> out;
    std::vector<uint8_t> row(script_event_row_size, 0);
    // The row buffer doubles as the cursor: after the first find, search_greater continues from
    // the key still in it, so the buffer must not be cleared between finds.
    uint16_t mode = search_first;
    while (find_row(server_tables[table_script_queue3], row.data(), row.size(), mode, "key1")) {
      mode = search_greater;
      // The row has a fixed size; only this many bytes of its parameter area are copied.
      const int32_t length = get_i32le(row.data() + queued_parameter_length);
      out.push_back({get_u64le(row.data() + queued_script), get_u64le(row.data() + queued_sequence),
                     get_i32le(row.data() + queued_event), row[queued_resume] != 0,
                     std::vector<uint8_t>(row.begin() + queued_parameters,
                                          row.begin() + queued_parameters + length)});
    }
    return out;
  }
  // The events of one script, in the key order in which queued_events reads them.
  static std::vector<int32_t> events_of(script_key key) {
    std::vector<int32_t> out;
    for (const queued_row& q : queued_events())
      if (q.key == key) out.push_back(q.event);
    return out;
  }
  static uint32_t scheduler_rows() {
    uint32_t n = 0;
    uint8_t row[scheduler_row_size] = {};
    uint16_t mode = search_first;
    while (find_row(server_tables[table_scheduler_queue], row, sizeof row, mode, "key1")) {
      mode = search_greater;
      ++n;
    }
    return n;
  }

 private:
  server_hooks saved_;
};

}  // namespace tavrin::test
