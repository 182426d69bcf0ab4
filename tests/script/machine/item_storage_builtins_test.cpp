// The item and storage built-ins run by scripts: text lines, item types and
// names, giving items, the object's key-value store and the data a worn
// object keeps in its wearer's inventory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/item_services.h"
#include "script/machine/object_item_sender.h"
#include "script/machine/text_lines.h"
#include "server/core/attachment_ids.h"
#include "server/core/tables/layout_store_fetch.h"
#include "server/world/avatar_appearance.h"
#include "server/world/object_containers.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Rows are put straight into the server tables, scripts run as object 100 or a worn object, and
// the results are read from the outcome text, the tables or the jobs in io.sent.
class ItemStorageBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  }
  // An item of object 100; its content, when given, stored under kind `kind`.
  static void put_item(uint32_t number, const char* name, uint8_t type, const std::vector<uint8_t>& content = {},
                       uint8_t kind = 0) {
    // The row starts as zeros, which ends the copied name and leaves the content key empty for an
    // item without content.
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, 100);
    put_u32le(row + item_number, number);
    row[item_type] = type;
    std::memcpy(row + item_name, name, std::strlen(name));
    // A pattern the give_inventory test looks for again in the job it sends.
    std::memset(row + item_settings, 0x5A, 20);
    if (!content.empty()) {
      // The 16 key bytes follow from the number, so item 2 has 0x32 throughout and its content can
      // be recognised later.
      std::memset(row + item_content, static_cast<uint8_t>(0x30 + number), 16);
      store_container(kind, row + item_content, 0, static_cast<uint32_t>(content.size()), content.data());
    }
    insert_row(server_tables[table_object_item2], row, item_row_size);
  }
  // Two bytes for each unit, low byte first, with no terminator.
  static std::vector<uint8_t> utf16(const std::u16string& text) {
    std::vector<uint8_t> out(2 * text.size());
    for (size_t i = 0; i < text.size(); i++) put_u16le(out.data() + 2 * i, text[i]);
    return out;
  }
  // The counter row of object 100: its count, or -1 when it has none.
  static int32_t stored_count() {
    // Beyond the object id the key stays zero, which is where the counter is kept apart from the
    // stored strings. find_row fills the row in, and the count is read at offset 104.
    uint8_t row[store_fetch_row_size] = {};
    put_u32le(row + store_fetch_object, 100);
    if (!find_row(server_tables[table_store_fetch], row, sizeof row, search_equal, "PRIMARY")) return -1;
    return get_i32le(row + 104);
  }
  static void set_stored_count(int32_t count) {
    uint8_t row[store_fetch_row_size] = {};
    put_u32le(row + store_fetch_object, 100);
    // When the row exists, find_row has loaded it, so the update changes the count and keeps the
    // rest. Otherwise a new row is inserted.
    const bool present = find_row(server_tables[table_store_fetch], row, sizeof row, search_equal, "PRIMARY");
    put_i32le(row + 104, count);
    if (present) update_row(server_tables[table_store_fetch], row, sizeof row, "PRIMARY");
    else insert_row(server_tables[table_store_fetch], row, sizeof row);
  }
};

TEST_F(ItemStorageBuiltinsTest, TextLinesOfScriptItems) {
  put_item(1, "notes", item_type_text, utf16(u"first\nsecond line\nthird\n"), text_container_kind);
  put_item(2, "empty", item_type_text);
  put_item(3, "skin", item_type_texture, {1, 2, 3}, 1);
  struct row_case {
    std::string source;
    std::string outcome;
  };
  const row_case cases[] = {
      {"event start() { say(itos(count_lines(\"notes\")) + \" \" + read_line(\"notes\", 2) + \"|\" + read_line(\"notes\", 9) + "
       "\"|\" + itos(count_lines(\"empty\")) + \"|\" + read_line(\"empty\", 1) + \"|\"); }",
       "SUCCESS | said 3 second line||0|| | globals"},
      {"event start() { int n = count_lines(\"skin\"); }", "E_BAD_ARGUMENT | globals | error: item has bad type\n"},
      {"event start() { int n = count_lines(\"none\"); }", "E_BAD_ARGUMENT | globals | error: item not found\n"},
      {"event start() { say(read_line(\"\", 1)); }", "E_BAD_ARGUMENT | globals | error: item name invalid\n"},
      {"event start() { say(read_line(\"notes\", 0)); }", "E_BAD_ARGUMENT | globals"},
      // The result is cut to the destination's room, never written past it.
      {"event start() { string(4) s = read_line(\"notes\", 2); say(s); }", "SUCCESS | said seco | globals"},
  };
  for (const row_case& c : cases) EXPECT_EQ(run(c.source, 100), c.outcome) << c.source;
}

// The items go in as beta, alpha, gamma, delta, so a walk in insertion order would fail. An empty
// name stands before the first item going forward and after the last going back: step -1 from it
// gives gamma. Both ends answer with an empty name.
TEST_F(ItemStorageBuiltinsTest, ItemTypesAndNamesInNameOrder) {
  put_item(1, "beta", item_type_texture);
  put_item(2, "alpha", item_type_object);
  put_item(3, "gamma", 12);
  // item_type gives an empty text for this item, the same as for a name that is not found, but
  // item_name still lists it.
  put_item(4, "delta", 13);  // no type of the table
  // "zulu" sorts after "gamma", so a walk that ran on into the items of object 101 would show it
  // where an empty name is expected.
  put_object(owned_object(101, area_of(3, 4), 2, 0x11));
  uint8_t other[item_row_size] = {};
  put_u32le(other + item_object_id, 101);
  std::memcpy(other + item_name, "zulu", 4);
  insert_row(server_tables[table_object_item2], other, item_row_size);
  struct row_case {
    std::string source;
    std::string outcome;
  };
  const row_case cases[] = {
      {"event start() { say(item_type(\"beta\") + item_type(\"alpha\") + item_type(\"gamma\") + \"[\" + item_type(\"delta\") "
       "+ item_type(\"none\") + item_type(\"\") + \"]\"); }",
       "SUCCESS | said TEXOBJWAV[] | globals"},
      {"event start() { string(32) n = \"\"; bool first = true; while (first || n != \"\") { first = false; "
       "n = item_name(n); say(\"[\" + n + \"]\"); } }",
       "SUCCESS | said [alpha] | said [beta] | said [delta] | said [gamma] | said [] | globals"},
      {"event start() { say(item_name(\"\", -1) + \" \" + item_name(\"beta\", -1) + \"[\" + item_name(\"alpha\", -1) + \"]\"); "
       "say(\"[\" + item_name(\"gamma\", 1) + \"]\" + item_name(\"beta\")); }",
       "SUCCESS | said gamma alpha[] | said []delta | globals"},
      {"event start() { say(item_name(\"alpha\", 0)); }", "E_BAD_ARGUMENT | globals | error: step must be -1 or +1\n"},
      {"event start() { say(item_name(\"" + std::string(33, 'x') + "\")); }",
       "E_BAD_ARGUMENT | globals | error: item_name invalid\n"},
  };
  for (const row_case& c : cases) EXPECT_EQ(run(c.source, 100), c.outcome) << c.source;
}

// The event number passed to run decides whether giving is allowed: 0 is refused, 2 and 6 are
// accepted. The avatar bytes passed with it choose who receives the item.
TEST_F(ItemStorageBuiltinsTest, GiveInventorySendsTheItemToTheEventsAvatar) {
  std::vector<uint8_t> container(object_container_header_size + object_container_item_size, 0x21);
  put_item(1, "chair", item_type_object, container, object_container_kind);
  put_item(2, "skin", item_type_texture, {1, 2, 3}, 1);
  // Session 5 belongs to the avatar made of 0x55 bytes, the one passed to the runs below.
  log_in(5, 0x55);
  uint8_t avatar[16];
  std::memset(avatar, 0x55, 16);
  // Outside its events.
  EXPECT_EQ(run("event start() { give_inventory(\"skin\"); }", 100, 0, avatar),
            "E_BAD_ARGUMENT | globals | error: only allowed in events touch/menu_selected/collision/money_received\n");
  EXPECT_TRUE(io.sent.empty());
  // The event is right here, so the refusal comes from the missing item.
  EXPECT_EQ(run("event touch() { give_inventory(\"hat\"); }", 100, 2, avatar),
            "E_BAD_ARGUMENT | globals | error: item_name not found\n");

  EXPECT_EQ(run("event touch() { give_inventory(\"skin\"); }", 100, 2, avatar), "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  // A copy, because io.sent is cleared further down.
  const std::vector<uint8_t> simple = io.sent[0].job;
  // The job is 80 bytes: the event type in 4, the item type in 1, the content key in 16, the name
  // in 32, the settings in 20 and 7 zeros at the end.
  ASSERT_EQ(simple.size(), give_simple_item_event_size);
  EXPECT_EQ(get_u32le(simple.data()), EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  EXPECT_EQ(simple[4], item_type_texture);
  // The key put_item made for item 2: 0x30 + 2.
  EXPECT_EQ(std::vector<uint8_t>(simple.begin() + 5, simple.begin() + 21), std::vector<uint8_t>(16, 0x32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(simple.data() + 21)), "skin");
  EXPECT_EQ(std::vector<uint8_t>(simple.begin() + 53, simple.begin() + 73), std::vector<uint8_t>(20, 0x5A));
  EXPECT_EQ(std::vector<uint8_t>(simple.begin() + 73, simple.end()), std::vector<uint8_t>(7, 0));
  EXPECT_EQ(io.sent[0].channel, 6);
  EXPECT_EQ(io.sent[0].session, 5u);

  io.sent.clear();
  // An item of type object goes out as a different job, which carries its container and the give
  // mode instead of the short form used for the texture.
  EXPECT_EQ(run("event collision() { give_inventory(\"chair\"); }", 100, 6, avatar), "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), object_item_give_mode);
  EXPECT_EQ(io.sent[0].job.size(), 2689u + 80u);

  // An avatar offline: nothing is sent, and the run goes on.
  io.sent.clear();
  uint8_t offline[16];
  // No session was logged in for these bytes, so there is nobody to send to.
  std::memset(offline, 0x66, 16);
  EXPECT_EQ(run("event touch() { give_inventory(\"skin\"); say(\"after\"); }", 100, 2, offline),
            "SUCCESS | said after | globals");
  EXPECT_TRUE(io.sent.empty());
}

// An object's strings are kept with one counter row, and stored_count follows it: -1 while the row
// is missing, 3 after three indexes, 2 after a removal. The runs build on each other's rows.
TEST_F(ItemStorageBuiltinsTest, StoreFetchAndNavigateKeepOneCounterRow) {
  // An empty value under an index never stored changes nothing.
  EXPECT_EQ(run("event start() { store(\"k\", \"\"); say(\"[\" + fetch(\"never\") + \"]\"); }", 100),
            "SUCCESS | said [] | globals");
  EXPECT_EQ(stored_count(), -1);
  // Four stores but three indexes: the second store under "a" replaces the value and must not be
  // counted again.
  EXPECT_EQ(run("event start() { store(\"b\", \"two\"); store(\"a\", \"one\"); store(\"c\", \"three\"); "
                "store(\"a\", \"uno\"); say(fetch(\"a\") + fetch(\"b\") + fetch(\"c\")); }",
                100),
            "SUCCESS | said unotwothree | globals");
  EXPECT_EQ(stored_count(), 3);
  // The walk is in index order, not the order of storing, and an empty index starts it. The index
  // given need not exist: "bb" lies between "b" and "c", so one step back gives "b".
  EXPECT_EQ(run("event start() { string(50) k = navigate(\"\", 1); say(k); k = navigate(k, 1); say(k); "
                "k = navigate(k, 1); say(k); say(\"[\" + navigate(k, 1) + \"]\"); say(\"[\" + navigate(\"a\", -1) + \"]\"); "
                "say(navigate(\"bb\", -1)); }",
                100),
            "SUCCESS | said a | said b | said c | said [] | said [] | said b | globals");
  // Another object's store is apart.
  put_object(owned_object(101, area_of(3, 4), 2, 0x11));
  EXPECT_EQ(run("event start() { say(\"[\" + fetch(\"a\") + navigate(\"\", 1) + \"]\"); store(\"z\", \"x\"); }", 101),
            "SUCCESS | said [] | globals");
  // Object 101 now holds "z", which must not follow "c" here. An empty value removes "b"; the
  // second removal finds nothing and must leave the count alone.
  EXPECT_EQ(run("event start() { say(\"[\" + navigate(\"c\", 1) + \"]\"); store(\"b\", \"\"); store(\"b\", \"\"); }", 100),
            "SUCCESS | said [] | globals");
  EXPECT_EQ(stored_count(), 2);

  // Fifty characters is the longest index accepted. The refusals below add one more to it.
  const std::string index_50(50, 'i');
  EXPECT_EQ(run("event start() { store(\"" + index_50 + "\", \"v\"); say(fetch(\"" + index_50 + "\")); }", 100),
            "SUCCESS | said v | globals");
  struct row_case {
    std::string source;
    std::string outcome;
  };
  // A value too long for its destination is refused here, where read_line cuts it. In the last row
  // navigate(\"\", -1) gives the index of fifty characters, which does not fit string(10), so the
  // run ends at its first statement.
  const row_case refusals[] = {
      {"event start() { store(\"" + index_50 + "j\", \"v\"); }", "E_BAD_ARGUMENT | globals | error: index is too long\n"},
      {"event start() { say(fetch(\"" + index_50 + "j\")); }", "E_BAD_ARGUMENT | globals | error: index is too long\n"},
      {"event start() { say(navigate(\"" + index_50 + "j\", 1)); }",
       "E_BAD_ARGUMENT | globals | error: index is too long\n"},
      {"event start() { store(\"\", \"v\"); }", "E_BAD_ARGUMENT | globals | error: index is empty\n"},
      {"event start() { say(fetch(\"\")); }", "E_BAD_ARGUMENT | globals | error: index is empty\n"},
      {"event start() { say(navigate(\"a\", 2)); }", "E_BAD_ARGUMENT | globals | error: bad direction\n"},
      {"event start() { string(2) s = fetch(\"c\"); }", "E_BAD_ARGUMENT | globals | error: value is too long\n"},
      {"event start() { string(10) s = navigate(\"\", -1); string(3) t = navigate(\"c\", 1); }",
       "E_BAD_ARGUMENT | globals | error: navigate() result too long\n"},
  };
  for (const row_case& c : refusals) EXPECT_EQ(run(c.source, 100), c.outcome) << c.source;
}

// The count is compared before it is raised, so a new string is still taken at 100000 and makes it
// 100001.
TEST_F(ItemStorageBuiltinsTest, TheStoreTakesOneStringPastItsLimit) {
  EXPECT_EQ(run("event start() { store(\"old\", \"v\"); }", 100), "SUCCESS | globals");
  // Setting the counter stands in for storing that many strings, as the limit goes by the counter
  // and not by the rows.
  set_stored_count(100000);
  EXPECT_EQ(run("event start() { store(\"new1\", \"v\"); }", 100), "SUCCESS | globals");
  EXPECT_EQ(stored_count(), 100001);
  EXPECT_EQ(run("event start() { store(\"new2\", \"v\"); }", 100),
            "E_BAD_ARGUMENT | globals | error: too many strings in storage\n");
  EXPECT_EQ(stored_count(), 100001);
  // Replacing "old" adds nothing and is allowed above the limit. Removing "new1" brings the count
  // down to 100000, which lets "new2" in and ends at 100001 again.
  EXPECT_EQ(run("event start() { store(\"old\", \"w\"); store(\"new1\", \"\"); store(\"new2\", \"v\"); say(fetch(\"old\")); }",
                100),
            "SUCCESS | said w | globals");
  EXPECT_EQ(stored_count(), 100001);
}

// A placed object is refused. For a worn one, saving and loading both become jobs sent to the
// wearer's session, and the script does not wait for an answer.
TEST_F(ItemStorageBuiltinsTest, InventoryDataOfAWornObjectGoesToTheWearer) {
  EXPECT_EQ(run("event start() { save_data_to_inventory(\"k\", \"v\"); }", 100),
            "E_BAD_ARGUMENT | globals | error: only allowed for worn object\n");
  log_in(6, 0x66);
  // The id is built from the session and the number 5, which ties the object to the avatar logged
  // in just before.
  const uint32_t worn = attachment_id(session_id(6), 5);
  EXPECT_EQ(run("event start() { save_data_to_inventory(\"level\", \"seven\"); load_data_from_inventory(\"level\", -1); "
                "load_data_from_inventory(\"x\"); }",
                worn),
            "SUCCESS | globals");
  // One job for each of the three calls, in the order the script made them.
  ASSERT_EQ(io.sent.size(), 3u);
  const std::vector<uint8_t>& save = io.sent[0].job;
  ASSERT_EQ(save.size(), 2160u);
  EXPECT_EQ(get_u32le(save.data()), EVENT_TYPE_SAVE_DATA_IN_INVENTORY);
  EXPECT_EQ(get_u32le(save.data() + 4), 5u);
  EXPECT_EQ(get_u16le(save.data() + 8), u'l');
  // The index starts at 8 with two bytes a character, so the fifth letter of "level" is at 16 and
  // the terminator at 18.
  EXPECT_EQ(get_u16le(save.data() + 16), u'l');
  EXPECT_EQ(get_u16le(save.data() + 18), 0u);
  EXPECT_EQ(get_i32le(save.data() + 108), 5);
  EXPECT_EQ(get_u16le(save.data() + 112), u's');
  const std::vector<uint8_t>& load = io.sent[1].job;
  ASSERT_EQ(load.size(), 120u);
  EXPECT_EQ(get_u32le(load.data()), EVENT_TYPE_LOAD_DATA_FROM_INVENTORY);
  // The low 32 bits carry the id of the worn object.
  EXPECT_EQ(get_u64le(load.data() + 8), uint64_t{worn} | uint64_t{4} << 32);
  EXPECT_EQ(get_i32le(load.data() + 16), -1);
  EXPECT_EQ(get_u16le(load.data() + 20), u'l');
  // The third call leaves out the direction, which then goes out as 0.
  EXPECT_EQ(get_i32le(io.sent[2].job.data() + 16), 0);
  for (const auto& sent : io.sent) EXPECT_EQ(sent.session, 6u);
  EXPECT_EQ(run("event start() { load_data_from_inventory(\"\"); }", worn),
            "E_BAD_ARGUMENT | globals | error: index is empty\n");
}

}  // namespace
}  // namespace tavrin::test
