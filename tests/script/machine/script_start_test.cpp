// Starting and stopping script items with the real compiler: shared code
// images, the START event, listeners and presence rows, the owner-only
// built-ins, and everything a stop removes.
#include <gtest/gtest.h>

#include "script/machine/listeners.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/core/tables/layout_olg2.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/core/tables/layout_timer_queue.h"
#include "tests/script/machine/script_machine_fixture.h"

namespace tavrin {
namespace {

using test::ScriptMachineTest;

// The script sources differ only in what they make a start do. This one has just a start handler
// and two integers, 8 bytes of globals. The listen handler brings a listener row, the owner_login
// handler a presence row, and the rank script calls a built-in that is refused unless the owner
// compiles it.
constexpr char plain_script[] = "int a; int b; event start() { a = 1; }";
constexpr char listening_script[] = "event listen(key k, string s) { }";
constexpr char watching_script[] = "event owner_login(bool b) { }";
constexpr char rank_script[] = "event start() { key k = {all => 0}; set_avatar_rank(k, 3); }";

// The transaction is an optional so that it can open after the base SetUp and close before the
// base TearDown. It stays open through the whole test body, so tests here call the script
// functions without opening one.
class ScriptStart : public ScriptMachineTest {
 protected:
  void SetUp() override {
    ScriptMachineTest::SetUp();
    transaction_.emplace();
    // Every test puts its items in object 500. Its area bytes 3 and 4 come back in the listener
    // row, and its owner, sixteen bytes of 0x44, is the id that the login test expects in the
    // event.
    std::vector<uint8_t> object = object_record(make_area(3, 4), 1, 500);
    std::memset(object.data() + object_owner, 0x44, 16);
    put_object(object);
  }
  void TearDown() override {
    transaction_.reset();
    ScriptMachineTest::TearDown();
  }
  // Reads the count kept with the stored container. It is separate from code_image_references,
  // which counts the users of the loaded image.
  static uint32_t references(uint8_t kind, const uint8_t* signature) {
    return head_of(kind, signature).count;
  }
  // The caller fills in only the key fields of a zeroed row. On a match the buffer receives the
  // stored row, which is how the listener test reads the area and range afterwards.
  static bool has_row(uint32_t slot, uint8_t* row, size_t size, const char* index) {
    return find_row(server_tables[slot], row, size, search_equal, index);
  }
  std::optional<server_transaction> transaction_;
};

TEST_F(ScriptStart, AGoodScriptRunsWithItsImageStoredOnce) {
  uint8_t a[item_row_size], b[item_row_size];
  script_row(a, 500, 1, plain_script);
  // The same source under another item number gives a second script key, so two scripts run while
  // there is one image to share.
  script_row(b, 500, 2, plain_script);
  EXPECT_EQ(start_and_store(a), "");
  EXPECT_EQ(start_and_store(b), "");
  for (const uint8_t* row : {a, b}) {
    EXPECT_EQ(row[item_state], item_state_running);
    EXPECT_EQ(std::memcmp(a + item_code, row + item_code, 16), 0);
  }
  const int32_t slot = find_code_image(*reinterpret_cast<const image_signature*>(a + item_code));
  ASSERT_GE(slot, 0);
  const uint32_t size = uint32_t(code_image_of_slot(slot).size());
  // The image is charged in blocks of 256 bytes, rounded up, and the globals add one more. An
  // image of 300 bytes would give (300 + 255) / 256 = 2, plus 1, so a cost of 3.
  EXPECT_EQ(get_u16le(a + item_cost), (size + 255) / 256 + 1);  // 8 bytes of globals
  // Both counts must be 2: one for users of the loaded image, the next for item rows pointing at
  // the stored container.
  EXPECT_EQ(code_image_references(slot), 2u);
  EXPECT_EQ(references(script_code_kind, a + item_code), 2u);
  EXPECT_EQ(events_of(key_of(500, 1)), std::vector<int32_t>{script_event_start});
  // Starts at -1 so that the 0 checked below must have come from the scheduler row.
  float priority = -1;
  ASSERT_TRUE(scheduler_priority(key_of(500, 1), priority));
  EXPECT_EQ(priority, 0.0f);

  // The second item still holds the image, so it must keep its slot and the stored count drops
  // from 2 to 1. Only the second stop may free both.
  stop_and_deallocate_object_item(a);
  EXPECT_EQ(find_code_image(*reinterpret_cast<const image_signature*>(b + item_code)), slot);
  EXPECT_EQ(references(script_code_kind, b + item_code), 1u);
  stop_and_deallocate_object_item(b);
  EXPECT_EQ(find_code_image(*reinterpret_cast<const image_signature*>(b + item_code)), -1);
  EXPECT_EQ(references(script_code_kind, b + item_code), 0u);
  EXPECT_EQ(script_statistics().instances, 0u);
  EXPECT_TRUE(queued_events().empty());
  EXPECT_EQ(scheduler_rows(), 0u);
}

TEST_F(ScriptStart, HandlersDecideTheListenerAndThePresenceRow) {
  struct handler_case {
    const char* source;
    bool listener, presence;
  };
  const handler_case cases[] = {
      {plain_script, false, false},
      {listening_script, true, false},
      {watching_script, false, true},
  };
  // The counter goes up before each use, so the cases are items 11, 12 and 13 and no case can
  // match a row left by an earlier one.
  uint32_t item = 10;
  for (const handler_case& c : cases) {
    SCOPED_TRACE(c.source);
    uint8_t row[item_row_size];
    script_row(row, 500, ++item, c.source);
    start_and_store(row);
    uint8_t listener[listeners2_row_size] = {};
    put_u32le(listener + listener_object, 500);
    put_u32le(listener + listener_item, item);
    EXPECT_EQ(has_row(table_listeners2, listener, sizeof listener, "pid"), c.listener);
    if (c.listener) {
      EXPECT_EQ(listener[listener_area], 3);
      EXPECT_EQ(listener[listener_area + 1], 4);
      EXPECT_EQ(get_f32le(listener + listener_range_offset), 256.0f);
      EXPECT_EQ(get_u16le(listener + listener_filter_offset), u'*');
    }
    uint8_t presence[presence_row_size] = {};
    put_u32le(presence + presence_object, 500);
    put_u32le(presence + presence_item, item);
    EXPECT_EQ(has_row(table_olg2, presence, sizeof presence, "pid"), c.presence);
    // START comes first and OWNER_LOGIN second, and the vector comparison checks that order too.
    // The login event is queued even though nobody is logged in here.
    const std::vector<int32_t> expected =
        c.presence ? std::vector<int32_t>{script_event_start, script_event_owner_login}
                   : std::vector<int32_t>{script_event_start};
    EXPECT_EQ(events_of(key_of(500, item)), expected);
  }
}

TEST_F(ScriptStart, OwnerLoginTellsWhetherTheOwnerIsOnline) {
  uint8_t owner[16];
  std::memset(owner, 0x44, 16);
  // The login has to come before the start, because the start itself queues OWNER_LOGIN with the
  // owner's state at that moment.
  log_in(5, uint8_t(0x44));
  uint8_t row[item_row_size];
  script_row(row, 500, 1, watching_script);
  start_and_store(row);
  const std::vector<test::queued_row> rows = queued_events();
  ASSERT_EQ(rows.size(), 2u);
  // The parameters are the 16 bytes of the owner's id followed by one byte for online, hence 17.
  // Asserting the sizes first keeps the indexes below in range.
  ASSERT_EQ(rows[1].parameters.size(), 17u);
  EXPECT_EQ(rows[1].parameters[16], 1);
  EXPECT_EQ(std::memcmp(rows[1].parameters.data(), owner, 16), 0);
}

TEST_F(ScriptStart, OnlyTheOwnerCompilesTheOwnerBuiltins) {
  uint8_t row[item_row_size];
  script_row(row, 500, 1, rank_script);
  const std::string refused = start_and_store(row, false);
  // Looks for the message anywhere in the text, so a position or other wording around it does not
  // matter.
  EXPECT_NE(refused.find("can only be compiled by object owner"), std::string::npos) << refused;
  EXPECT_EQ(row[item_state], item_state_not_running);
  EXPECT_EQ(get_u16le(row + item_cost), 1u);
  // A fresh item number keeps the accepted start apart from the refused one.
  script_row(row, 500, 2, rank_script);
  EXPECT_EQ(start_and_store(row, true), "");
  EXPECT_EQ(row[item_state], item_state_running);
}

TEST_F(ScriptStart, ASuppressedStartLeavesTheImageAlone) {
  uint8_t row[item_row_size];
  script_row(row, 500, 1, plain_script);
  uint8_t error_line[script_error_line_size];
  // Goes to start_script_item directly instead of through start_and_store, and the checks read the
  // row buffer it changes. The item ends with cost 1 and a null code signature, with no image
  // loaded and nothing queued.
  start_script_item(row, error_line, true, false);
  EXPECT_EQ(row[item_state], item_state_not_running);
  EXPECT_EQ(get_u16le(row + item_cost), 1u);
  EXPECT_TRUE(is_null_signature(row + item_code));
  EXPECT_EQ(script_statistics().images, 0u);
  EXPECT_TRUE(queued_events().empty());
}

TEST_F(ScriptStart, AStopRemovesEveryRowOfTheScript) {
  uint8_t row[item_row_size];
  // The listen handler makes the start create the listener row itself. The timer, presence,
  // paused, blocking and cheatout rows are put in by hand below.
  script_row(row, 500, 1, listening_script);
  start_and_store(row);
  const script_key key = key_of(500, 1);
  uint8_t timer[timer_row_size] = {};
  put_u64le(timer + timer_script, key);
  put_u32le(timer + timer_number, 4);
  insert_row(server_tables[table_timer_queue], timer, sizeof timer);
  // This script has no owner_login handler, so the stop must remove a presence row whatever the
  // handlers say.
  uint8_t presence[presence_row_size] = {};
  put_u32le(presence + presence_object, 500);
  put_u32le(presence + presence_item, 1);
  insert_row(server_tables[table_olg2], presence, sizeof presence);
  uint8_t paused[paused_row_size] = {};
  put_u32le(paused + paused_object, 500);
  put_u32le(paused + paused_item, 1);
  insert_row(server_tables[table_pausedt], paused, sizeof paused);
  // Blocking and cheatout rows carry the object but no item number, unlike the presence and paused
  // rows.
  uint8_t blocking[blocking_row_size] = {};
  put_u32le(blocking + blocking_object, 500);
  std::memset(blocking + blocking_avatar, 0x21, 16);
  insert_row(server_tables[table_blocking], blocking, sizeof blocking);
  uint8_t cheatout[cheatout_row_size] = {};
  put_u32le(cheatout + cheatout_object, 500);
  insert_row(server_tables[table_cheatout], cheatout, sizeof cheatout);
  assign_tcp_slot(key, 7);
  append_tcp_input({key, true, {}});
  // The next key belongs to a different script. Its input shows that the stop filters by key and
  // does not just empty the queue.
  append_tcp_input({key + 1, true, {}});
  int32_t closed_slot = -1;
  // The lambda captures nothing, so it reaches the local result through this static pointer, which
  // is set again on each run.
  static int32_t* closed = nullptr;
  closed = &closed_slot;
  set_tcp_slot_closer([](int32_t slot) { *closed = slot; });

  stop_and_deallocate_object_item(row);
  // The closer must be removed before closed_slot goes out of scope, or a later close would write
  // through a dangling pointer.
  set_tcp_slot_closer(nullptr);

  EXPECT_TRUE(queued_events().empty());
  EXPECT_EQ(scheduler_rows(), 0u);
  EXPECT_FALSE(has_row(table_timer_queue, timer, sizeof timer, "key2"));
  EXPECT_FALSE(has_row(table_olg2, presence, sizeof presence, "pid"));
  EXPECT_FALSE(has_row(table_pausedt, paused, sizeof paused, "i"));
  EXPECT_FALSE(has_row(table_blocking, blocking, sizeof blocking, "id"));
  EXPECT_FALSE(has_row(table_cheatout, cheatout, sizeof cheatout, "id"));
  uint8_t listener[listeners2_row_size] = {};
  put_u32le(listener + listener_object, 500);
  put_u32le(listener + listener_item, 1);
  EXPECT_FALSE(has_row(table_listeners2, listener, sizeof listener, "pid"));
  // The value was -1 before the stop, so 7 shows that the closer was called with the slot assigned
  // to this script.
  EXPECT_EQ(closed_slot, 7);
  EXPECT_EQ(find_tcp_slot(key), -1);
  EXPECT_EQ(pending_tcp_inputs(), 1u);  // the other script's input stays
  EXPECT_EQ(find_running_script(key), -1);
}

}  // namespace
}  // namespace tavrin
