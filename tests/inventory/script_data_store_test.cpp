/*
 * Exercises the values that a worn object keeps under its inventory key. Saving and loading go
 * through job buffers that address the object by its slot, while rows() and set_count() go to the
 * table directly by key, so a result is checked apart from the handlers. Next to its values a key
 * has one counter row with an empty index, whose length field holds their number. Rows sort by
 * index, and loading by direction follows that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_script_data.h"
#include "inventory/script_data_store.h"
#include "tests/inventory/wearing_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

// `text` may have at most 50 units, the 100 bytes of the field, and nothing checks this. A shorter
// text leaves zeros behind it, where index_text stops; a full one has no terminator.
std::array<uint8_t, 100> index_bytes(const std::u16string& text) {
  std::array<uint8_t, 100> out{};
  for (size_t i = 0; i < text.size(); ++i) put_u16le(&out[2 * i], uint16_t(text[i]));
  return out;
}

std::u16string index_text(const uint8_t* bytes) {
  std::u16string out;
  for (size_t i = 0; i < 50 && get_u16le(bytes + 2 * i); ++i) out.push_back(char16_t(get_u16le(bytes + 2 * i)));
  return out;
}

class ScriptDataStoreTest : public WearingTest {
 protected:
  void SetUp() override {
    WearingTest::SetUp();
    worn_ = add_object(1, 100);
    ASSERT_EQ(wear(worn_, true), 0);
  }

  // `length` counts 16-bit units, so 5 fills 10 data bytes; zero or less writes none. The handler
  // is expected to return 0 even when it refuses the save.
  void save(uint32_t slot, const std::u16string& index, int32_t length, uint8_t fill = 0x41) {
    std::vector<uint8_t> job(save_data_event::size);
    put_u32le(job.data(), EVENT_TYPE_SAVE_DATA_IN_INVENTORY);
    put_u32le(&job[save_data_event::slot], slot);
    const auto bytes = index_bytes(index);
    std::memcpy(&job[save_data_event::index], bytes.data(), bytes.size());
    put_i32le(&job[save_data_event::length], length);
    std::memset(&job[save_data_event::data], fill, 2 * size_t(std::max(length, 0)));
    EXPECT_EQ(treat_event_save_data_in_inventory(job.data()), 0);
  }

  // The reply's index and length; "none" when nothing was sent.
  std::string load(uint32_t slot, const std::u16string& index, int32_t direction) {
    const size_t before = jobs_of(REQUEST_TYPE_DATA_FROM_INVENTORY).size();
    std::vector<uint8_t> job(load_data_event::size);
    put_u32le(job.data(), EVENT_TYPE_LOAD_DATA_FROM_INVENTORY);
    put_u32le(&job[load_data_event::slot], slot);
    put_u64le(&job[load_data_event::request], 0x1122334455667788ull);
    put_i32le(&job[load_data_event::direction], direction);
    const auto bytes = index_bytes(index);
    std::memcpy(&job[load_data_event::index], bytes.data(), bytes.size());
    EXPECT_EQ(treat_event_load_data_from_inventory(job.data()), 0);
    const auto replies = jobs_of(REQUEST_TYPE_DATA_FROM_INVENTORY);
    if (replies.size() == before) return "none";
    const std::vector<uint8_t>& r = replies.back();
    EXPECT_EQ(r.size(), data_reply::size);
    EXPECT_EQ(get_u64le(&r[data_reply::request]), 0x1122334455667788ull);
    std::string text;
    for (char16_t c : index_text(&r[data_reply::index])) text.push_back(char(c));
    // An empty index is shown as "-". The length then tells the counter row from the end of a
    // walk, such as "-:3" against "-:0".
    return (text.empty() ? "-" : text) + ":" + std::to_string(get_u32le(&r[data_reply::length]));
  }

  // The rows of the worn object's key: "index:length", the counter row as "#:count".
  std::string rows() {
    std::string out;
    std::array<uint8_t, script_data_row::size> row{};
    put_i64le(&row[script_data_row::ikey], worn_.key);
    // The empty index sorts before the others, so the first fetch finds the counter row. Each
    // fetch overwrites `row`, and search_greater then continues behind the row just read, until
    // the key changes or no row is left.
    uint16_t mode = search_greater_or_equal;
    inventory_transaction transaction;
    while (db_retrieve(inventory_tables.tables[inventory_store_fetch], row.data(), row.size(), mode, "PRIMARY") == 0 &&
           get_i64le(&row[script_data_row::ikey]) == worn_.key) {
      std::string text;
      for (char16_t c : index_text(&row[script_data_row::index])) text.push_back(char(c));
      out += (text.empty() ? "#" : text) + ":" + std::to_string(get_i32le(&row[script_data_row::length])) + " ";
      mode = search_greater;
    }
    transaction.commit();
    return out;
  }

  // The counter row must exist already, so a test has to save a value first. The empty index in
  // the zeroed row selects it.
  void set_count(int32_t count) {
    std::array<uint8_t, script_data_row::size> row{};
    put_i64le(&row[script_data_row::ikey], worn_.key);
    inventory_transaction transaction;
    const table_handle t = inventory_tables.tables[inventory_store_fetch];
    ASSERT_EQ(db_retrieve(t, row.data(), row.size(), search_equal, "PRIMARY"), 0);
    put_i32le(&row[script_data_row::length], count);
    ASSERT_EQ(db_update(t, row.data(), row.size(), "PRIMARY"), 0);
    commit_or_fail(transaction, "test");
  }

  object_item worn_{};
};

TEST_F(ScriptDataStoreTest, SavingCountsTheValuesOfTheKey) {
  struct step {
    const char* what;
    std::u16string index;
    int32_t length;
    std::string rows;
  };
  // The steps build on each other, so their order matters. Saving an index again replaces its
  // value without counting, deleting a missing one leaves the counter alone, and the counter row
  // stays at 0 after the last value goes.
  const step steps[] = {
      {"a new index", u"level", 5, "#:1 level:5 "},
      {"the same index again", u"level", 3, "#:1 level:3 "},
      {"a second index", u"gold", 4, "#:2 gold:4 level:3 "},
      {"a delete", u"level", 0, "#:1 gold:4 "},
      {"a delete of a missing index", u"silver", 0, "#:1 gold:4 "},
      {"a negative length deletes", u"gold", -1, "#:0 "},
  };
  for (const step& s : steps) {
    save(0, s.index, s.length);
    EXPECT_EQ(rows(), s.rows) << s.what;
  }
}

TEST_F(ScriptDataStoreTest, TenThousandValuesTakeNoNewIndexButChangeTheirOwn) {
  save(0, u"kept", 2);
  // The limit is judged by the counter, so 10000 written there stands in for that many rows.
  set_count(10000);
  save(0, u"new", 3);
  EXPECT_EQ(rows(), "#:10000 kept:2 ");
  save(0, u"kept", 7);
  EXPECT_EQ(rows(), "#:10000 kept:7 ");
}

TEST_F(ScriptDataStoreTest, LoadingWalksTheValuesByDirection) {
  // Saved out of order, so that the replies below can only follow from index order.
  for (const char16_t* index : {u"b", u"a", u"c"}) save(0, index, 2);
  struct ask {
    std::u16string index;
    int32_t direction;
    std::string reply;
  };
  const ask asks[] = {
      {u"", 1, "a:2"}, {u"a", 1, "b:2"}, {u"b", 1, "c:2"}, {u"c", 1, "-:0"},   // walking forward, then the end
      {u"b", -1, "a:2"}, {u"a", -1, "-:3"},                                     // back before the first: the counter
      {u"", 0, "-:3"},                                                          // the counter row itself
      {u"b", 0, "b:2"}, {u"zz", 0, "zz:0"},                                     // one index, known or not
  };
  for (const ask& a : asks) {
    std::string text;
    for (char16_t c : a.index) text.push_back(char(c));
    EXPECT_EQ(load(0, a.index, a.direction), a.reply) << text << " " << a.direction;
  }
}

TEST_F(ScriptDataStoreTest, ASlotWithoutAWornObjectChangesAndAnswersNothing) {
  // 1 and 31 are empty slots of the table; 32 and 0xFFFFFFFF lie outside it.
  for (uint32_t slot : {1u, 31u, 32u, 0xFFFFFFFFu}) {
    save(slot, u"x", 2);
    EXPECT_EQ(load(slot, u"x", 0), "none") << slot;
  }
  EXPECT_EQ(rows(), "");
  // Slot 0 worked until now: access hangs on the object being worn, not on its key.
  ASSERT_EQ(wear(worn_, false), 0);
  save(0, u"x", 2);
  EXPECT_EQ(load(0, u"x", 0), "none");
  EXPECT_EQ(rows(), "");
}

TEST_F(ScriptDataStoreTest, DeletingAKeyRemovesItsValuesAndCounterOnly) {
  save(0, u"a", 2);
  save(0, u"b", 2);
  const object_item other = add_object(2, 100);
  ASSERT_EQ(wear(other, true), 0);
  save(1, u"a", 2);
  {
    inventory_transaction transaction;
    delete_all_data_about_key(worn_.key);
    commit_or_fail(transaction, "test");
  }
  EXPECT_EQ(rows(), "");
  // rows() shows the first object's key only, so the second object, worn in slot 1, is asked
  // through load().
  EXPECT_EQ(load(1, u"a", 0), "a:2");
}

}  // namespace
}  // namespace tavrin::test
