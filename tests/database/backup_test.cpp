// Online backup: the backup file is the database as it was when the backup
// began, whatever other threads commit meanwhile; refusals and failures.
#include "database/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"
#include "tests/database/maintenance_support.h"

namespace tavrin {
namespace {

// A table whose state after k writer transactions is known: transaction i
// inserts record base + i and rewrites record target(i) with version i.
constexpr uint32_t base_rows = 2000;
constexpr size_t row_size = 600;  // two blocks a record

// Rewrites spread over the whole table, so over the whole file.
uint32_t target(uint32_t i) { return (i * 7919u) % base_rows; }

std::vector<uint8_t> row(uint32_t id, uint32_t version) {
  std::vector<uint8_t> record(row_size, 0);
  put_u32le(record.data(), id);
  put_u32le(record.data() + 4, version);
  for (size_t i = 8; i < row_size; ++i) record[i] = uint8_t(id * 31 + version * 7 + i);
  return record;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("live.db");
    backup_ = test::scratch_path("backup.db");
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    ASSERT_GE(db_, 0);
  }
  void TearDown() override {
    if (db_ >= 0) db_close_database(db_);
    test::remove_scratch(path_);
    test::remove_scratch(backup_);
  }
  void create_rows() {
    table_definition definition;
    ASSERT_EQ(db_construct_table_definition(definition, "uint4 id uint4 version byte592 data"),
              0);
    ASSERT_EQ(db_create_table(db_, "rows", definition), 0);
    index_definition by_id, by_version;
    ASSERT_EQ(db_construct_index_definition(by_id, "id"), 0);
    ASSERT_EQ(db_construct_index_definition(by_version, "version,id"), 0);
    ASSERT_EQ(db_create_index(db_, "rows", "by_id", by_id), 0);
    ASSERT_EQ(db_create_index(db_, "rows", "by_version", by_version), 0);
    table_handle table = db_open_table(db_, "rows", nullptr);
    ASSERT_GT(table, 0);
    ASSERT_EQ(db_begin_transaction(db_), 0);
    for (uint32_t id = 0; id < base_rows; ++id) {
      auto record = row(id, 0);
      ASSERT_EQ(db_insert(table, record.data(), record.size()), 0);
    }
    ASSERT_EQ(db_end_transaction(db_), 0);
    ASSERT_EQ(db_close_table(table), 0);
  }

  std::string path_, backup_;
  db_handle db_ = -1;
};

std::atomic<uint32_t> committed{0};
std::atomic<bool> stop_writer{false};
std::vector<float> progress_seen;
uint32_t committed_at_first_progress = 0;

void note_progress(db_handle, float percent) {
  if (progress_seen.empty()) committed_at_first_progress = committed.load();
  progress_seen.push_back(percent);
}

void write_rows(db_handle db) {
  table_handle table = db_open_table(db, "rows", nullptr);
  ASSERT_GT(table, 0);
  for (uint32_t i = 1; !stop_writer.load(); ++i) {
    ASSERT_EQ(db_begin_transaction(db), 0);
    auto added = row(base_rows + i, i);
    auto changed = row(target(i), i);
    ASSERT_EQ(db_insert(table, added.data(), added.size()), 0);
    ASSERT_EQ(db_update(table, changed.data(), changed.size(), "by_id"), 0);
    ASSERT_EQ(db_end_transaction(db), 0);
    committed.store(i);
  }
  ASSERT_EQ(db_close_table(table), 0);
}

// The rows after k writer transactions, as the by_id walk shows them.
std::string expected_rows(uint32_t k) {
  std::vector<uint32_t> version(base_rows, 0);
  for (uint32_t i = 1; i <= k; ++i) version[target(i)] = i;
  std::string out;
  for (uint32_t id = 0; id < base_rows; ++id) {
    auto record = row(id, version[id]);
    out.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  for (uint32_t i = 1; i <= k; ++i) {
    auto record = row(base_rows + i, i);
    out.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return out;
}

TEST_F(Backup, TakenWhileAWriterCommitsHoldsTheStateOfItsStart) {
  create_rows();
  db_handle writer_db = db_open_database(path_);  // the writer's own handle
  ASSERT_GE(writer_db, 0);
  for (int round = 0; round < 3; ++round) {
    committed.store(0);
    stop_writer.store(false);
    progress_seen.clear();
    // Start from the same table each round.
    db_close_database(db_);
    db_close_database(writer_db);
    test::remove_scratch(path_);
    ASSERT_EQ(db_create_database(path_), 0);
    db_ = db_open_database(path_);
    create_rows();
    writer_db = db_;

    std::thread writer(write_rows, writer_db);
    while (committed.load() < 5) std::this_thread::yield();
    const uint32_t before = committed.load();
    ASSERT_EQ(db_backup_database(db_, backup_, &note_progress), 0);
    stop_writer.store(true);
    writer.join();
    ASSERT_FALSE(progress_seen.empty());
    EXPECT_EQ(progress_seen.back(), 100.0f);

    db_handle copy = db_open_database(backup_);
    ASSERT_GE(copy, 0);
    table_handle table = db_open_table(copy, "rows", nullptr);
    ASSERT_GT(table, 0);
    std::string rows;
    std::vector<uint8_t> record(row_size, 0);
    const size_t most = size_t(base_rows + committed.load()) * row_size;
    int rc = db_retrieve(table, record.data(), row_size, 0, "by_id");
    while (rc == 0 && rows.size() <= most) {
      rows.append(reinterpret_cast<const char*>(record.data()), row_size);
      rc = db_retrieve(table, record.data(), row_size, 4, "by_id");
    }
    EXPECT_EQ(rc, db_error_not_found);
    ASSERT_GE(rows.size(), base_rows * row_size);
    const uint32_t k = uint32_t(rows.size() / row_size) - base_rows;
    EXPECT_GE(k, before);
    // The writer notes a commit just after it; one may be done but not noted.
    EXPECT_LE(k, committed_at_first_progress + 1);
    const std::string expected = expected_rows(k);
    size_t differs = 0;
    while (differs < rows.size() && rows[differs] == expected[differs]) ++differs;
    EXPECT_EQ(differs, rows.size()) << "round " << round << ", k " << k << ", before " << before
                                    << ", record " << differs / row_size << " differs";
    // The second index agrees with the first.
    uint32_t by_version = 0;
    rc = db_retrieve(table, record.data(), row_size, 0, "by_version");
    while (rc == 0 && by_version <= base_rows + committed.load()) {
      ++by_version;
      rc = db_retrieve(table, record.data(), row_size, 4, "by_version");
    }
    EXPECT_EQ(by_version, base_rows + k);
    EXPECT_EQ(db_close_table(table), 0);
    EXPECT_EQ(db_close_database(copy), 0);
  }
  db_close_database(db_);
  db_ = -1;
}

db_handle refused_handle = -1;
int32_t refusal = 0;
void try_second_backup(db_handle db, float) {
  refused_handle = db;
  refusal = db_backup_database(db, test::scratch_path("second.db"), nullptr);
}

TEST_F(Backup, EmptyDatabaseRefusalsAndCloseWaiting) {
  progress_seen.clear();
  ASSERT_EQ(db_backup_database(db_, backup_, &note_progress), 0);
  EXPECT_EQ(progress_seen, std::vector<float>{100.0f});  // block count 1: the header only
  EXPECT_EQ(test::dump_database_file(backup_), "");

  ASSERT_EQ(db_begin_transaction(db_), 0);
  EXPECT_EQ(db_backup_database(db_, backup_, nullptr), db_error_transaction_open);
  ASSERT_EQ(db_end_transaction(db_), 0);
  EXPECT_EQ(db_backup_database(db_ + 0x100, backup_, nullptr), db_error_bad_handle);
  EXPECT_EQ(db_backup_database(db_ + 1, backup_, nullptr), db_error_bad_handle);

  test::fill_sample_database(db_, 3, 300);
  const std::string original = test::dump_database(db_);
  ASSERT_EQ(db_backup_database(db_, backup_, &try_second_backup), 0);
  EXPECT_EQ(refused_handle, db_);
  EXPECT_EQ(refusal, db_error_transaction_open);
  EXPECT_FALSE(file_exists(test::scratch_path("second.db")));
  EXPECT_EQ(test::dump_database_file(backup_), original);
}

std::atomic<bool> backup_returned{false};
std::atomic<bool> closed_before_return{false};
std::thread closer;
void close_meanwhile(db_handle db, float) {
  if (closer.joinable()) return;
  closer = std::thread([db] {
    EXPECT_EQ(db_close_database(db), 0);
    closed_before_return.store(!backup_returned.load());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(Backup, CloseWaitsForTheRunningBackup) {
  test::fill_sample_database(db_, 5, 200);
  const std::string original = test::dump_database(db_);
  ASSERT_EQ(db_backup_database(db_, backup_, &close_meanwhile), 0);
  backup_returned.store(true);
  closer.join();
  EXPECT_FALSE(closed_before_return.load());
  db_ = -1;
  EXPECT_EQ(test::dump_database_file(backup_), original);
}

#ifdef TAVRIN_TEST_HOOKS
struct write_failure {
  int seen = 0;
  int fail_at = 0;
  static int hook(void* context, const char* step, int64_t) {
    auto* self = static_cast<write_failure*>(context);
    if (std::strcmp(step, "write") != 0) return 0;
    return ++self->seen == self->fail_at ? -5 : 0;
  }
};

TEST_F(Backup, FailedWriteDeletesThePartialBackup) {
  test::fill_sample_database(db_, 9, 300);
  const std::string original = test::dump_database(db_);
  write_failure counter;
  set_db_fault_hook(&write_failure::hook, &counter);
  ASSERT_EQ(db_backup_database(db_, backup_, nullptr), 0);
  set_db_fault_hook(nullptr, nullptr);
  const int writes = counter.seen;  // growth, runs of blocks, the header last
  ASSERT_GT(writes, 3);
  for (int fail_at : {1, 2, writes - 1, writes}) {
    write_failure failure{0, fail_at};
    set_db_fault_hook(&write_failure::hook, &failure);
    EXPECT_EQ(db_backup_database(db_, backup_, nullptr), -5) << fail_at;
    set_db_fault_hook(nullptr, nullptr);
    EXPECT_FALSE(file_exists(backup_)) << fail_at;
  }
  EXPECT_EQ(test::dump_database(db_), original);
  ASSERT_EQ(db_backup_database(db_, backup_, nullptr), 0);
  EXPECT_EQ(test::dump_database_file(backup_), original);

  // A damaged block is not carried into a backup: the block read's error.
  int file = file_open(path_, file_access::read_write, file_disposition::open_existing);
  uint8_t byte = 0;
  ASSERT_EQ(file_read_at(file, &byte, 1, 3 * 512 + 100), 1);
  byte ^= 0x40;
  ASSERT_EQ(file_write_at(file, &byte, 1, 3 * 512 + 100), 1);
  file_close(file);
  EXPECT_EQ(db_backup_database(db_, backup_, nullptr), db_error_corrupted_block);
  EXPECT_FALSE(file_exists(backup_));
}
// What one backup gave: its result, every file step it passed (in order),
// the backup file (empty when there is none) and the crash report text.
struct backup_outcome {
  int32_t result = 0;
  std::string steps;
  bool kept = false;
  std::string file;
  std::string report;
};

// A backup with the copy loop reading each run itself (`batch_runs` -1)
// or with run-reader helpers reading batches of `batch_runs` runs (0: the
// usual batch); the write that fails with -5, 0 for none. Unwatched, no
// fault hook sees the steps (none is recorded or fails), and the runs a
// batch gives sound are written together.
backup_outcome backup_read_as(db_handle db, const std::string& path, int64_t batch_runs,
                              size_t fail_at, bool watched = true) {
  refuse_block_run_readers(batch_runs < 0);
  set_block_run_reader_batch(batch_runs < 0 ? 0 : batch_runs);
  file_delete(crash_report_path());
  backup_outcome out;
  if (watched) {
    test::step_recorder recorder;
    recorder.fail_at = fail_at;
    out.result = db_backup_database(db, path, nullptr);
    for (const auto& step : recorder.steps) out.steps += step.step + " " + std::to_string(step.block) + "\n";
  } else {
    out.result = db_backup_database(db, path, nullptr);
  }
  refuse_block_run_readers(false);
  set_block_run_reader_batch(0);
  out.kept = file_exists(path);
  if (out.kept) read_whole_file(path, out.file);
  read_whole_file(crash_report_path(), out.report);
  file_delete(path);
  return out;
}

void flip_byte(const std::string& path, int64_t offset) {
  int file = file_open(path, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  uint8_t byte = 0;
  ASSERT_EQ(file_read_at(file, &byte, 1, offset), 1);
  byte ^= 0x40;
  ASSERT_EQ(file_write_at(file, &byte, 1, offset), 1);
  file_close(file);
}

// Helpers that read the runs ahead change nothing a backup gives: the same
// bytes, the same file steps in the same order, the same error and crash
// report for a damaged block wherever it lies (first run, a run in the
// middle, the last run; short batches make the helpers' ring wrap many
// times), and the same for a failed write; unwatched, the runs written
// together give the same bytes, error and report.
TEST_F(Backup, CopiesAlikeWithOrWithoutRunReaders) {
  test::fill_sample_database(db_, 9, 3000);
  const std::string original = test::dump_database(db_);
  const std::string folder = test::scratch_path("reports");
  folder_create(folder);
  set_crash_report_folder(folder);
  const backup_outcome sound = backup_read_as(db_, backup_, -1, 0);
  ASSERT_EQ(sound.result, 0);
  ASSERT_TRUE(sound.kept);
  const std::string sound_copy = test::scratch_path("sound.db");
  int file = file_open(sound_copy, file_access::read_write, file_disposition::create_always);
  ASSERT_GE(file, 0);
  ASSERT_EQ(file_write_at(file, sound.file.data(), sound.file.size(), 0), int64_t(sound.file.size()));
  file_close(file);
  EXPECT_EQ(test::dump_database_file(sound_copy), original);
  test::remove_scratch(sound_copy);
  ASSERT_GE(sound.file.size(), 512u);
  const int64_t count = header_block_count(reinterpret_cast<const uint8_t*>(sound.file.data()));
  ASSERT_GT(count, 2 * block_run_max * block_run_batch);
  // Growth, the runs, the header, the flush.
  const size_t steps = size_t(std::count(sound.steps.begin(), sound.steps.end(), '\n'));
  struct damage_case {
    const char* what;
    int64_t block;     // the block with a flipped byte, 0 for none
    size_t fail_at;    // the file step that fails, 0 for none
  };
  const damage_case cases[] = {
      {"sound", 0, 0},
      {"first write fails", 0, 1},
      {"second write fails", 0, 2},
      {"a middle write fails", 0, steps / 2},
      {"the header write fails", 0, steps - 1},
      {"the flush fails", 0, steps},
      {"damaged block 1", 1, 0},
      {"damaged block 3", 3, 0},
      {"damaged first block of a middle run", count / 2 / block_run_max * block_run_max + 1, 0},
      {"damaged block in a middle run", count / 2 + 7, 0},
      {"damaged last block", count - 1, 0},
  };
  for (const damage_case& c : cases) {
    if (c.block > 0) {
      ASSERT_EQ(db_close_database(db_), 0);
      flip_byte(path_, c.block * 512 + 100);
      db_ = db_open_database(path_);
      ASSERT_GE(db_, 0);
    }
    const backup_outcome plain = backup_read_as(db_, backup_, -1, c.fail_at);
    if (c.block == 0 && c.fail_at == 0) {
      EXPECT_EQ(plain.result, 0);
      EXPECT_TRUE(plain.file == sound.file);
    } else {
      EXPECT_LT(plain.result, 0) << c.what;
      EXPECT_FALSE(plain.kept) << c.what;
    }
    if (c.block > 0) {
      EXPECT_EQ(plain.result, db_error_corrupted_block) << c.what;
      EXPECT_NE(plain.report, "") << c.what;
    }
    for (int64_t batch : {0, 1, 2, 3}) {
      const backup_outcome read = backup_read_as(db_, backup_, batch, c.fail_at);
      EXPECT_EQ(read.result, plain.result) << c.what << ", batch " << batch;
      EXPECT_EQ(read.steps, plain.steps) << c.what << ", batch " << batch;
      EXPECT_EQ(read.kept, plain.kept) << c.what << ", batch " << batch;
      EXPECT_TRUE(read.file == plain.file) << c.what << ", batch " << batch;
      EXPECT_EQ(read.report, plain.report) << c.what << ", batch " << batch;
      if (c.fail_at != 0) continue;
      const backup_outcome joined = backup_read_as(db_, backup_, batch, 0, false);
      EXPECT_EQ(joined.result, plain.result) << c.what << ", batch " << batch << ", unwatched";
      EXPECT_EQ(joined.kept, plain.kept) << c.what << ", batch " << batch << ", unwatched";
      EXPECT_TRUE(joined.file == plain.file) << c.what << ", batch " << batch << ", unwatched";
      EXPECT_EQ(joined.report, plain.report) << c.what << ", batch " << batch << ", unwatched";
    }
    if (c.block > 0) {
      ASSERT_EQ(db_close_database(db_), 0);
      flip_byte(path_, c.block * 512 + 100);
      db_ = db_open_database(path_);
      ASSERT_GE(db_, 0);
    }
  }
  set_crash_report_folder("");
  EXPECT_EQ(test::dump_database(db_), original);
}
#endif

}  // namespace
}  // namespace tavrin
