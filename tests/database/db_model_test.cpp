// Random inserts, updates, deletes and finds through the public interface,
// checked after every step against a plain in-memory model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "tests/database/db_test_support.h"

namespace tavrin {
namespace {

// The columns add up to 4 + 4 + 20 + 2 + 520 = 550 bytes. The schema, this size and the offsets
// written in encode must change together.
constexpr size_t record_size = 550;  // two blocks per record
constexpr const char* schema = "uint4 id int4 score string20 name uint2 tag byte520 pad";

struct row {
  uint32_t id;
  int32_t score;
  std::string name;
  uint16_t tag;
  uint8_t fill;
};

// Packs the columns in schema order without gaps: id at 0, score at 4, name at 8, tag at 28, pad
// at 30. The name must fit in 20 bytes and is padded with zeros, so equal rows give equal bytes;
// the checks below compare whole records on that ground.
std::vector<uint8_t> encode(const row& r) {
  std::vector<uint8_t> record(record_size, 0);
  put_u32le(&record[0], r.id);
  put_i32le(&record[4], r.score);
  std::memcpy(&record[8], r.name.data(), r.name.size());
  put_u16le(&record[28], r.tag);
  std::memset(&record[30], r.fill, 520);
  return record;
}

// The order of each index in natural values, independent of key bytes.
using ordered = std::map<std::vector<int64_t>, uint32_t>;
// Vectors compare element by element: name "ab" with id 7 becomes {97, 98, -1, 7} and sorts before
// "abc", whose third element is 99. The id at the end keeps rows with equal names or scores apart;
// the tag stands alone, since two rows may not share one.
std::vector<int64_t> index_key(int index, const row& r) {
  switch (index) {
    case 0:
      return {r.id};
    case 1: {
      std::vector<int64_t> key;
      for (unsigned char c : r.name) key.push_back(c);
      key.push_back(-1);  // a shorter name sorts before its extensions
      key.push_back(r.id);
      return key;
    }
    case 2:
      return {r.tag};
    default:
      return {r.score, r.id};
  }
}
// The position in these arrays is the index number used throughout: it picks the case in index_key
// and the map in orders_. tag_taken and step also count on 0 being the id and 2 the tag.
const char* const index_names[] = {"PRIMARY", "by_name", "by_tag", "by_score"};
const char* const index_columns[] = {"id", "name,id", "tag", "score,id"};
constexpr int index_count = 4;

// Keeps the database and the model side by side. step works out the expected result from the model
// first, then calls the database, and changes the model only when the call succeeded as expected.
class DbModel : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("model.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, schema), 0);
    ASSERT_EQ(db_create_table(db_, "items", definition), 0);
    // The indexes are made while the table is still empty, so their content comes entirely from
    // the later inserts, updates and deletes.
    for (int i = 0; i < index_count; ++i) {
      index_definition index;
      ASSERT_EQ(db_construct_index_definition(index, index_columns[i]), 0);
      ASSERT_EQ(db_create_index(db_, "items", index_names[i], index), 0);
    }
    table_ = db_open_table(db_, "items", &definition);
    ASSERT_GT(table_, 0);
  }
  void TearDown() override {
    db_close_database(db_);
    test::remove_scratch(path_);
  }

  // Narrow ranges make keys collide often. Several stems are prefixes of others, two differ only
  // in case and one is empty; with up to five letters appended the longest name is 9 + 5 = 14
  // bytes, within the 20 of the column.
  row random_row(uint32_t id) {
    static const char* stems[] = {"", "a", "ab", "abc", "stone", "stonewall", "zeta", "Zeta"};
    row r;
    r.id = id;
    r.score = int32_t(random_() % 2001) - 1000;
    r.name = stems[random_() % 8];
    r.name += std::string(random_() % 6, char('a' + random_() % 2));
    if (r.name.size() > 20) r.name.resize(20);
    r.tag = uint16_t(random_() % 4000);
    r.fill = uint8_t(random_());
    return r;
  }
  uint32_t some_id() { return uint32_t(random_() % 2500); }

  // An update passes its own id as except_id, because a row that keeps its tag is no duplicate. An
  // insert passes UINT32_MAX, which some_id cannot produce, so there any holder of the tag counts.
  bool tag_taken(uint16_t tag, uint32_t except_id) const {
    auto it = orders_[2].find(std::vector<int64_t>{tag});
    return it != orders_[2].end() && it->second != except_id;
  }

  const ordered& order_of(int index) const { return orders_[index]; }

  // The old version goes first: if a score changed from 5 to 9, the key {5, id} would otherwise
  // stay in the by_score order. The caller must have ruled out a tag held by another row, whose
  // entry would be overwritten here.
  void put_row(const row& r) {
    erase_row(r.id);
    model_[r.id] = r;
    for (int index = 0; index < index_count; ++index) orders_[index][index_key(index, r)] = r.id;
  }
  void erase_row(uint32_t id) {
    auto it = model_.find(id);
    if (it == model_.end()) return;
    // The keys are rebuilt from the stored row, so they have to be removed before the row itself
    // leaves model_.
    for (int index = 0; index < index_count; ++index)
      orders_[index].erase(index_key(index, it->second));
    model_.erase(it);
  }

  // What a retrieve with `mode` on `index` must return for the probe row.
  int64_t expected_find(int index, uint16_t mode, const row& probe) const {
    // Returns the id of the expected row, or the negative error code. The 64-bit result keeps the
    // two apart, as any uint32_t id stays non-negative in it.
    const ordered& order = order_of(index);
    if (order.empty()) return db_error_not_found;
    std::vector<int64_t> key = index_key(index, probe);
    // This is the first key not below the probe. With tags 10, 20 and 30, a probe of 20 gives 20
    // for greater or equal, 30 for greater, 20 for less or equal and 10 for less; a probe of 25
    // gives 30, 30, 20 and 20.
    auto it = order.lower_bound(key);
    bool equal = it != order.end() && it->first == key;
    switch (mode) {
      case search_first:
        return order.begin()->second;
      case search_last:
        return order.rbegin()->second;
      case search_equal:
        return equal ? int64_t(it->second) : db_error_not_found;
      case search_greater_or_equal:
        return it == order.end() ? db_error_not_found : int64_t(it->second);
      case search_greater:
        if (equal) ++it;
        return it == order.end() ? db_error_not_found : int64_t(it->second);
      case search_less_or_equal:
        if (equal) return it->second;
        [[fallthrough]];
      default:  // less
        // Without an equal key the answer is the entry just before the lower bound; at the
        // beginning there is none, and stepping back would leave the map.
        if (it == order.begin()) return db_error_not_found;
        return std::prev(it)->second;
    }
  }

  void check_find(int index, uint16_t mode, const row& probe) {
    // The record is both input and output: it carries the probe's key columns in and the found row
    // out.
    std::vector<uint8_t> record = encode(probe);
    int rc = db_retrieve(table_, record.data(), record.size(), mode, index_names[index]);
    int64_t expected = expected_find(index, mode, probe);
    if (expected < 0) {
      ASSERT_EQ(rc, expected) << index_names[index] << " mode " << mode;
      // A find without a match must leave the caller's buffer as it was.
      ASSERT_EQ(record, encode(probe));
      return;
    }
    ASSERT_EQ(rc, 0) << index_names[index] << " mode " << mode;
    const row& want = model_.at(uint32_t(expected));
    ASSERT_EQ(record, encode(want)) << index_names[index] << " mode " << mode;
  }

  // Walks every index from first to last with mode 4 and compares the order.
  void check_everything() {
    for (int index = 0; index < index_count; ++index) {
      std::vector<uint32_t> expected;
      for (auto& [key, id] : order_of(index)) expected.push_back(id);
      std::vector<uint32_t> seen;
      std::vector<uint8_t> record(record_size);
      int rc = db_retrieve(table_, record.data(), record.size(), search_first, index_names[index]);
      // The size test ends a walk that goes round in circles. With 3 rows expected it stops after
      // a fourth is seen, and the checks below then fail instead of the loop running on.
      while (rc == 0 && seen.size() <= expected.size()) {
        seen.push_back(get_u32le(record.data()));
        ASSERT_EQ(record, encode(model_.at(seen.back())));
        // The record still holds the row just read, so its key is where the next search starts.
        // The last row has to give not found, as does the very first retrieve on an empty table.
        rc = db_retrieve(table_, record.data(), record.size(), search_greater, index_names[index]);
      }
      ASSERT_EQ(rc, db_error_not_found);
      ASSERT_EQ(seen, expected) << index_names[index];
    }
  }

  void step() {
    // Of ten equally likely actions, four insert, two update, two delete and one walks; the tenth
    // does nothing but the finds at the end.
    int action = int(random_() % 10);
    if (action < 4) {
      row r = random_row(some_id());
      auto record = encode(r);
      int expected =
          (model_.count(r.id) || tag_taken(r.tag, UINT32_MAX)) ? db_error_duplicate_key : 0;
      ASSERT_EQ(db_insert(table_, record.data(), record.size()), expected);
      if (expected == 0) put_row(r);
    } else if (action < 6) {
      // Update through the primary key or through (name, id).
      row r = random_row(some_id());
      // The by_name key contains the name, so the record must carry the stored one to reach its
      // row. Names therefore change only in updates through PRIMARY, where the key is the id
      // alone.
      bool by_name = action == 5 && model_.count(r.id);
      if (by_name) r.name = model_.at(r.id).name;
      auto record = encode(r);
      // A missing row takes precedence over a tag that another row holds.
      int expected = !model_.count(r.id)      ? db_error_not_found
                     : tag_taken(r.tag, r.id) ? db_error_duplicate_key
                                              : 0;
      ASSERT_EQ(db_update(table_, record.data(), record.size(), by_name ? "by_name" : "PRIMARY"),
                expected);
      if (expected == 0) put_row(r);
    } else if (action < 8) {
      // Delete by id or by tag, with only that column filled.
      row probe{};
      probe.id = some_id();
      probe.tag = uint16_t(random_() % 4000);
      // Half the probes are moved to an existing row so that deletes succeed often enough. The
      // search wraps round: with ids 3 and 90, a draw of 2000 finds nothing above it and takes 3.
      if (!model_.empty() && random_() % 2) {
        auto it = model_.lower_bound(probe.id);
        if (it == model_.end()) it = model_.begin();
        probe.id = it->first;
        probe.tag = it->second.tag;
      }
      bool by_tag = action == 7;
      if (by_tag)
        probe.id = 0;
      else
        probe.tag = 0;
      uint32_t victim = UINT32_MAX;
      const ordered& order = orders_[by_tag ? 2 : 0];
      auto found =
          order.find(by_tag ? std::vector<int64_t>{probe.tag} : std::vector<int64_t>{probe.id});
      if (found != order.end()) victim = found->second;
      auto record = encode(probe);
      ASSERT_EQ(db_delete(table_, record.data(), record.size(), by_tag ? "by_tag" : "PRIMARY"),
                victim == UINT32_MAX ? db_error_not_found : 0);
      if (victim != UINT32_MAX) erase_row(victim);
    } else if (action == 8) {
      // A short ordered walk: each step continues from the record before.
      int index = int(random_() % index_count);
      row probe = random_row(some_id());
      uint16_t mode = random_() % 2 ? search_greater_or_equal : search_first;
      // An assertion inside check_find returns from that method alone, so the loop has to ask for
      // the failure itself.
      for (int k = 0; k < 25 && !HasFatalFailure(); ++k) {
        check_find(index, mode, probe);
        int64_t expected = expected_find(index, mode, probe);
        if (expected < 0) break;
        probe = model_.at(uint32_t(expected));
        mode = search_greater;
      }
    }
    // One find per index with a random mode, near existing keys or not.
    for (int index = 0; index < index_count; ++index) {
      row probe = random_row(some_id());
      if (!model_.empty() && random_() % 2) {
        auto it = model_.lower_bound(probe.id);
        if (it != model_.end()) probe = it->second;
      }
      check_find(index, uint16_t(random_() % search_mode_count), probe);
    }
  }

  void run(int steps) {
    // The inner loops advance i, which makes steps a limit on the total over both kinds of rounds.
    for (int i = 0; i < steps && !HasFatalFailure();) {
      if (random_() % 4 == 0) {
        // A few implicit single-call transactions, each committed to disk.
        for (int k = 0; k < 3 && i < steps; ++k, ++i) step();
        continue;
      }
      // The model is copied before the transaction begins, so that a cancel can put back both the
      // rows and their four orders.
      std::map<uint32_t, row> saved = model_;
      std::vector<ordered> saved_orders(orders_, orders_ + index_count);
      ASSERT_EQ(db_begin_transaction(db_), 0);
      // With 160 this gives 20 to 179 steps, with 1200 it gives 150 to 1349, cut short when the
      // total is reached.
      int length = longest_transaction_ / 8 + int(random_() % longest_transaction_);
      for (int k = 0; k < length && i < steps && !HasFatalFailure(); ++k, ++i) step();
      if (HasFatalFailure()) return;
      if (random_() % 4 == 0) {
        ASSERT_EQ(cancel_transaction(db_), 0);
        model_ = saved;
        std::copy(saved_orders.begin(), saved_orders.end(), orders_);
        check_everything();
      } else {
        ASSERT_EQ(db_end_transaction(db_), 0);
      }
    }
    if (HasFatalFailure()) return;
    check_everything();
    // The same answers from the file after closing and opening again.
    ASSERT_EQ(db_close_database(db_), 0);
    // Closing ends the use of the old table handle too, so both handles are taken anew before the
    // checks.
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
    table_ = db_open_table(db_, "items", nullptr);
    ASSERT_GT(table_, 0);
    check_everything();
    for (int i = 0; i < 200; ++i) {
      row probe = random_row(some_id());
      check_find(int(random_() % index_count), uint16_t(random_() % search_mode_count), probe);
    }
  }

  std::string path_;
  db_handle db_ = -1;
  table_handle table_ = -1;
  std::mt19937 random_{12345};
  int longest_transaction_ = 160;
  // Both hold the same set of rows. They change through put_row and erase_row, or together when
  // run restores them after a cancel.
  std::map<uint32_t, row> model_;
  ordered orders_[index_count];
};

TEST_F(DbModel, RandomOperationsMatchTheModel) {
  const char* steps = std::getenv("TAVRIN_DB_MODEL_STEPS");
  run(steps ? std::atoi(steps) : 8000);
}

// The smallest cache: long transactions spill through intermediate flushes,
// and cancelled ones are undone from the journal.
TEST_F(DbModel, SmallCacheSpillsAndStillMatches) {
  ASSERT_EQ(db_set_cache_size(db_, 1), 0);
  random_.seed(777);
  longest_transaction_ = 1200;  // more blocks than one 1 MiB chunk holds
  const char* steps = std::getenv("TAVRIN_DB_MODEL_STEPS");
  // The variable sets the length of both tests, and this one takes half: a value of 20000 runs
  // 10000 steps here.
  run(steps ? std::atoi(steps) / 2 : 3000);
}

}  // namespace
}  // namespace tavrin
