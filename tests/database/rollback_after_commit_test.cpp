// Rolling back (cancel, crash, power-less kill) the transaction that follows
// a large committed one. The committed transaction writes new blocks early
// through intermediate flushes, reads them back and changes them again, so
// that whatever the handle keeps from it describes blocks that changed
// twice within one transaction. A rollback of the next transaction must
// still restore exactly the committed state: checked against a model, by
// reading every index forward and backward.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"

namespace tavrin {
namespace {

constexpr size_t record_size = 528;  // two blocks per record
constexpr const char* schema = "uint4 id uint4 a uint4 b byte516 fill";
const char* const index_names[] = {"PRIMARY", "by_a", "by_b"};
const char* const index_columns[] = {"id", "a,id", "b,id"};
constexpr int index_count = 3;

struct row {
  uint32_t a = 0;
  uint32_t b = 0;
  uint8_t fill = 0;
};
using model = std::map<uint32_t, row>;

std::vector<uint8_t> encode(uint32_t id, const row& r) {
  std::vector<uint8_t> record(record_size, 0);
  put_u32le(&record[0], id);
  put_u32le(&record[4], r.a);
  put_u32le(&record[8], r.b);
  std::memset(&record[12], r.fill, 516);
  return record;
}

// The ids in the order of one index.
std::vector<uint32_t> order_of(const model& m, int index) {
  std::multimap<std::pair<uint32_t, uint32_t>, uint32_t> order;
  for (auto& [id, r] : m) {
    uint32_t major = index == 0 ? id : index == 1 ? r.a : r.b;
    order.emplace(std::make_pair(major, id), id);
  }
  std::vector<uint32_t> ids;
  for (auto& [key, id] : order) ids.push_back(id);
  return ids;
}

// A transaction of inserts, updates of rows inserted earlier in it (their
// blocks went to the file in an intermediate flush and are read back), and
// deletes; applied to the model as well.
struct workload {
  uint32_t first_new_id;
  uint32_t inserts;
  uint32_t seed;
};

int apply(table_handle table, model& m, const workload& w) {
  uint32_t x = w.seed * 2654435761u + 1;
  auto next = [&x]() { return x = x * 1103515245u + 12345u; };
  for (uint32_t i = 0; i < w.inserts; ++i) {
    uint32_t id = w.first_new_id + i;
    row r{next(), next(), uint8_t(next() >> 8)};
    std::vector<uint8_t> record = encode(id, r);
    if (int rc = db_insert(table, record.data(), record.size()); rc != 0) return rc;
    m[id] = r;
  }
  // Change the oldest rows of the model (and so the first inserted here).
  uint32_t updates = w.inserts / 2;
  for (auto it = m.begin(); it != m.end() && updates > 0; ++it, --updates) {
    it->second.a = next();
    it->second.fill = uint8_t(next() >> 8);
    std::vector<uint8_t> record = encode(it->first, it->second);
    if (int rc = db_update(table, record.data(), record.size(), "PRIMARY"); rc != 0) return rc;
  }
  uint32_t deletes = w.inserts / 3;
  for (auto it = m.begin(); it != m.end() && deletes > 0; --deletes) {
    if (next() % 3 != 0) {
      ++it;
      continue;
    }
    std::vector<uint8_t> record = encode(it->first, it->second);
    if (int rc = db_delete(table, record.data(), record.size(), "PRIMARY"); rc != 0) return rc;
    it = m.erase(it);
  }
  return 0;
}

// Reads one index forward (first, greater...) and backward (last, less...);
// with `rows`, the whole records too.
int read_index(table_handle table, int index, bool forward, std::vector<uint32_t>& ids,
               std::vector<std::vector<uint8_t>>* rows = nullptr) {
  ids.clear();
  std::vector<uint8_t> record(record_size, 0);
  uint16_t mode = forward ? search_first : search_last;
  for (;;) {
    int rc = db_retrieve(table, record.data(), record.size(), mode, index_names[index]);
    if (rc == db_error_not_found) break;
    if (rc != 0) return rc;
    ids.push_back(get_u32le(&record[0]));
    if (rows) rows->push_back(record);
    if (ids.size() > 1000000) return -1;
    mode = forward ? search_greater : search_less;
  }
  if (!forward) std::vector<uint32_t>(ids.rbegin(), ids.rend()).swap(ids);
  return 0;
}

// Every index, both ways, holds the model's rows, and the rows read whole.
void expect_state(table_handle table, const model& m) {
  for (int index = 0; index < index_count; ++index) {
    const std::vector<uint32_t> expected = order_of(m, index);
    for (bool forward : {true, false}) {
      std::vector<uint32_t> ids;
      std::vector<std::vector<uint8_t>> rows;
      ASSERT_EQ(read_index(table, index, forward, ids, index == 0 && forward ? &rows : nullptr), 0)
          << index_names[index] << " " << forward;
      ASSERT_EQ(ids, expected) << index_names[index] << (forward ? " forward" : " backward");
      for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i], encode(ids[i], m.at(ids[i]))) << ids[i];
      }
    }
  }
}

void expect_file_state(const std::string& path, const model& m) {
  db_handle db = db_open_database(path);
  ASSERT_GE(db, 0);
  table_handle table = db_open_table(db, "rows", nullptr);
  ASSERT_GT(table, 0);
  expect_state(table, m);
  EXPECT_EQ(db_close_database(db), 0);
}

class RollbackAfterCommit : public testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("rows.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, schema), 0);
    ASSERT_EQ(db_create_table(db_, "rows", definition), 0);
    for (int i = 0; i < index_count; ++i) {
      index_definition index;
      ASSERT_EQ(db_construct_index_definition(index, index_columns[i]), 0);
      ASSERT_EQ(db_create_index(db_, "rows", index_names[i], index), 0);
    }
    table_ = db_open_table(db_, "rows", &definition);
    ASSERT_GT(table_, 0);
    // A one-chunk cache: every transaction below flushes in its middle.
    ASSERT_EQ(db_set_cache_size(db_, 1), 0);
  }
  void TearDown() override {
    db_close_database(db_);
    test::remove_scratch(path_);
  }

  void check_kills(const workload& next, size_t samples);

  int run(const workload& w, model& m, bool commit) {
    int rc = db_begin_transaction(db_);
    if (rc != 0) return rc;
    rc = apply(table_, m, w);
    if (rc != 0) {
      cancel_transaction(db_);
      return rc;
    }
    return commit ? db_end_transaction(db_) : cancel_transaction(db_);
  }

  std::string path_;
  db_handle db_ = -1;
  table_handle table_ = -1;
};

TEST_F(RollbackAfterCommit, CancelledTransactionsRestoreTheCommittedState) {
  model committed;
  uint32_t next_id = 1;
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run({next_id, 900, round * 2 + 1}, committed, true), 0);
    next_id += 900;
    model scratch = committed;
    ASSERT_EQ(run({next_id, 700, round * 2 + 2}, scratch, false), 0);
    expect_state(table_, committed);
    if (HasFatalFailure()) return;
  }
  expect_file_state(path_, committed);
}

struct stopped_job {
  db_handle db;
  table_handle table;
  const model* start;
  workload w;
  size_t exit_at;          // 0: run to the end
  std::string steps_file;  // receives the number of steps when given
};

// In a forked copy of the process, which inherits the handle and whatever it
// keeps from the committed transaction: the next transaction, ended at a step.
void run_stopped(void* context) {
  auto* job = static_cast<stopped_job*>(context);
  model m = *job->start;
  size_t steps = 0;
  int rc = 0;
  {
    test::step_recorder recorder;
    recorder.exit_at = job->exit_at;
    rc = db_begin_transaction(job->db);
    if (rc == 0) rc = apply(job->table, m, job->w);
    if (rc == 0) rc = db_end_transaction(job->db);
    steps = recorder.steps.size();
  }
  if (!job->steps_file.empty()) std::ofstream(job->steps_file) << steps;
  std::_Exit(rc == 0 ? 0 : 4);
}

// Puts the committed bytes back into the file (the same inode, so that the
// handle opened on it stays valid).
void restore_file(const std::string& path, const std::string& bytes) {
  int file = file_open(path, file_access::read_write, file_disposition::create_always);
  ASSERT_GE(file, 0);
  ASSERT_EQ(file_write_at(file, bytes.data(), bytes.size(), 0), int64_t(bytes.size()));
  file_close(file);
}

// After the large commit, the next transaction (of `next`) is ended by a
// kill before each of its steps (every step, or `samples` spread over them
// and the last few); each time the file reopens at the committed state or,
// once the commit's header is written, at the next one.
void RollbackAfterCommit::check_kills(const workload& next, size_t samples) {
  model committed;
  ASSERT_EQ(run({1, 900, 7}, committed, true), 0);
  const std::string committed_bytes = test::read_file_bytes(path_);

  // Learn the transaction's steps, and its result from a copy of the file.
  const std::string steps_file = test::scratch_path("steps");
  stopped_job job{db_, table_, &committed, next, 0, steps_file};
  ASSERT_EQ(run_in_child_process(run_stopped, &job), 0);
  size_t steps = 0;
  std::ifstream(steps_file) >> steps;
  test::remove_scratch(steps_file);
  ASSERT_GT(steps, 10u);
  model after = committed;
  const std::string copy = test::scratch_path("after.db");
  restore_file(copy, committed_bytes);
  {
    db_handle other = db_open_database(copy);
    ASSERT_GE(other, 0);
    table_handle table = db_open_table(other, "rows", nullptr);
    ASSERT_GT(table, 0);
    ASSERT_EQ(db_begin_transaction(other), 0);
    ASSERT_EQ(apply(table, after, next), 0);
    ASSERT_EQ(db_end_transaction(other), 0);
    db_close_database(other);
  }
  test::remove_scratch(copy);

  std::vector<size_t> stops;
  if (samples == 0 || samples >= steps) {
    for (size_t k = 1; k <= steps; ++k) stops.push_back(k);
  } else {
    for (size_t i = 0; i < samples; ++i) stops.push_back(1 + i * steps / samples);
    for (size_t k = steps - 4; k <= steps; ++k) stops.push_back(k);
  }
  const std::string checked = test::scratch_path("checked.db");
  for (size_t k : stops) {
    SCOPED_TRACE(k);
    restore_file(path_, committed_bytes);
    stopped_job stop{db_, table_, &committed, next, k, ""};
    ASSERT_EQ(run_in_child_process(run_stopped, &stop), 77);
    test::copy_file(path_, checked);
    db_handle other = db_open_database(checked);
    ASSERT_GE(other, 0);
    table_handle table = db_open_table(other, "rows", nullptr);
    ASSERT_GT(table, 0);
    std::vector<uint32_t> ids;
    ASSERT_EQ(read_index(table, 0, true, ids), 0);
    const bool committed_next = ids == order_of(after, 0) && ids != order_of(committed, 0);
    expect_state(table, committed_next ? after : committed);
    db_close_database(other);
    if (HasFatalFailure()) return;
  }
  test::remove_scratch(checked);
  // Our own handle, which kept what it had, still sees the committed state.
  restore_file(path_, committed_bytes);
  expect_state(table_, committed);
}

// A small next transaction that changes rows the commit wrote, read back
// and changed again: killed at every write and flush.
TEST_F(RollbackAfterCommit, KillsAtEveryStepOfASmallNextTransactionRecover) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  check_kills({1000, 12, 8}, 0);
}

// A large next transaction with intermediate flushes: killed at sampled steps.
TEST_F(RollbackAfterCommit, KillsInALargeNextTransactionRecover) {
  TAVRIN_REQUIRE_FAULT_POINTS();
  check_kills({1000, 700, 8}, 24);
}

}  // namespace
}  // namespace tavrin
