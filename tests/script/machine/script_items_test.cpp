/*
 * Checks what starting and stopping an object's item does to the reference counts of the
 * containers its row names. The database tests build an item row in memory, store the named
 * containers with one reference, pass the row to start_script_item or
 * stop_and_deallocate_object_item and read the counts back, along with the row's state and cost
 * after a start. The table-driven tests open one transaction per case and cancel it at the end, so
 * counts do not add up from case to case. The last test needs no database and pins the byte layout
 * of script data signatures.
 */
#include "script/machine/script_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "tests/server/world/world_fixture.h"

namespace tavrin {
namespace {

using test::WorldDatabaseTest;

constexpr uint8_t texture_item = 1;

// Signatures of the containers an item may name, by first byte.
enum : uint8_t { content_sig = 1, code_sig, memory_sig, state_sig, params_sig, report_sig };

class ScriptItems : public WorldDatabaseTest {
 protected:
  // Stores (kind, signature) holding one reference.
  static void store_referenced(uint8_t kind, const uint8_t sig[16]) {
    const uint8_t content[3] = {1, 2, 3};
    store_container(kind, sig, 0, sizeof content, content);
    // This adds the single reference that the expected counts build on: 2 after a start, 0 after a
    // stop that releases it.
    update_server_container_references(kind, sig, true);
  }
  static void put_signature(uint8_t* row, uint32_t field, uint8_t first) {
    signature_of(row + field, first);
  }
  static uint32_t count_of(uint8_t kind, uint8_t first) {
    uint8_t sig[16];
    signature_of(sig, first);
    return head_of(kind, sig).count;
  }
};

struct start_case {
  const char* name;
  uint8_t type;
  bool content;
  bool suppressed;
  uint8_t state;  // after the start (set to 0 before)
  uint16_t cost;  // after the start (set to 0 before)
  bool compile_error;
};

// A script with a source ends as not running with cost 1, and a suppressed start of the same bytes
// reports no compile error. Without a source, or for a texture, state and cost stay 0, yet the
// texture's content still gains its reference.
TEST_F(ScriptItems, StartAddsTheContentReferenceAndLeavesAScriptNotStarted) {
  // The content bytes {1, 2, 3} are no script text.
  const start_case cases[] = {
      {"script", item_type_script, true, false, item_state_not_running, 1, true},
      {"suppressed script", item_type_script, true, true, item_state_not_running, 1, false},
      {"script without source", item_type_script, false, false, 0, 0, false},
      {"texture", texture_item, true, false, 0, 0, false},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    server_transaction transaction;
    transaction.cancel_at_exit();  // each case starts from the empty database
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, 12);
    put_u32le(row + item_number, 3);
    row[item_type] = c.type;
    if (c.content) {
      put_signature(row, item_content, content_sig);
      store_referenced(c.type, row + item_content);
    }
    uint8_t error_line[script_error_line_size];
    // Filled with a non-zero byte so that the check for zeros below proves the start cleared the
    // whole line, not just its first byte.
    std::memset(error_line, 0xEE, sizeof error_line);

    start_script_item(row, error_line, c.suppressed, false);

    EXPECT_EQ(row[item_state], c.state);
    EXPECT_EQ(get_u16le(row + item_cost), c.cost);
    // rfind with position 0 can match only at the start, so this is a test for the prefix "line ".
    if (c.compile_error)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(error_line)).rfind("line ", 0), 0u);
    else
      for (uint8_t b : error_line) ASSERT_EQ(b, 0);
    // One reference from store_referenced and one from the start.
    if (c.content) {
      EXPECT_EQ(count_of(c.type, content_sig), 2u);
    }
  }
}

struct stop_case {
  const char* name;
  uint8_t type;
  bool content;
  bool move_saved;
  // Whether each of code, memory, state, params, report is released.
  bool released;
};

TEST_F(ScriptItems, StopDropsEveryReferenceOfTheItem) {
  const stop_case cases[] = {
      {"running script", item_type_script, true, false, true},
      {"script with a saved move", item_type_script, true, true, true},
      {"script without source", item_type_script, false, false, false},
      {"texture", texture_item, true, false, false},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    server_transaction transaction;
    transaction.cancel_at_exit();  // each case starts from the empty database
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, 0x80001203);  // worn objects are stopped alike
    put_u32le(row + item_number, 9);
    row[item_type] = c.type;
    // The state is written by hand and no start runs, so the content holds one reference here and
    // must fall to 0.
    row[item_state] = item_state_running;
    row[item_move_saved] = c.move_saved;
    if (c.content) {
      put_signature(row, item_content, content_sig);
      store_referenced(c.type, row + item_content);
    }
    const struct {
      uint32_t field;
      uint8_t kind, first;
    } held[] = {{item_code, script_code_kind, code_sig},
                {item_global_memory, script_data_kind, memory_sig},
                {item_suspended_state, script_data_kind, state_sig},
                {item_suspended_parameters, script_data_kind, params_sig},
                {item_report, script_source_kind, report_sig}};
    for (const auto& h : held) {
      put_signature(row, h.field, h.first);
      store_referenced(h.kind, row + h.field);
    }
    uint8_t move_job[16];
    // Part 4 of item 9 in object 0x80001203, that is the bytes 03 12 00 80, 09 00 00 00, 04 and
    // seven zeros. The row holds no such signature; item_move_saved alone tells the stop to
    // release it.
    script_data_signature(move_job, 0x80001203, 9, 4);
    store_referenced(script_data_kind, move_job);

    stop_and_deallocate_object_item(row);

    if (c.content) {
      EXPECT_EQ(count_of(c.type, content_sig), 0u);
    }
    for (const auto& h : held) EXPECT_EQ(count_of(h.kind, h.first), c.released ? 0u : 1u);
    EXPECT_EQ(head_of(script_data_kind, move_job).count, c.move_saved ? 0u : 1u);
  }
}

// The start takes the count from 1 to 2 and the stop brings it back to 1, although the source does
// not compile.
TEST_F(ScriptItems, StartThenStopLeavesTheContentAsItWas) {
  server_transaction transaction;
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  put_signature(row, item_content, content_sig);
  store_referenced(item_type_script, row + item_content);
  uint8_t error_line[script_error_line_size];
  start_script_item(row, error_line, false, false);
  stop_and_deallocate_object_item(row);
  EXPECT_EQ(count_of(item_type_script, content_sig), 1u);
}

// Object id and item number are stored little-endian, then the part; the remaining bytes are zero.
TEST(ScriptDataSignature, NamesTheScriptAndThePart) {
  uint8_t sig[16];
  script_data_signature(sig, 0x01020304, 0x0A0B0C0D, 3);
  const uint8_t expected[16] = {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(sig, expected, 16), 0);
}

}  // namespace
}  // namespace tavrin
