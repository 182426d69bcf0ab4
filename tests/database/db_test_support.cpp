/*
 * Gives the database tests their scratch files, access to single blocks and a record of the
 * engine's file steps. The block helpers open a transaction, copy what they read and roll back,
 * except put_block, which works inside the caller's transaction. The recorder registers itself as
 * the fault hook while it lives; through that hook it logs steps, makes one fail or ends the
 * process, after undoing unsynced writes if asked. A listener registered at startup releases a
 * database lock that a test left held.
 */
#include "db_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database/database_file.h"
#include "database/db_header.h"
#include "database/fault_points.h"
#include "database/global_lock.h"
#include "database/transaction.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin::test {

// The name combines test, process and the given name, so two files used at once in one test need
// different names: a second call with the same one deletes the first file.
std::string scratch_path(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  std::string path = testing::TempDir() + "tavrin_db_" + test + "_" +
                     std::to_string(process_id()) + "_" + name;
  file_delete(path);
  return path;
}

void remove_scratch(const std::string& path) { file_delete(path); }

std::string read_file_bytes(const std::string& path) {
  std::string bytes;
  EXPECT_EQ(read_whole_file(path, bytes), 0) << path;
  return bytes;
}

void copy_file(const std::string& from, const std::string& to) {
  std::string bytes = read_file_bytes(from);
  int file = file_open(to, file_access::read_write, file_disposition::create_always);
  ASSERT_GE(file, 0);
  ASSERT_EQ(file_write_at(file, bytes.data(), bytes.size(), 0), int64_t(bytes.size()));
  file_close(file);
}

// The added constant keeps seed 0 from starting at zero, a state the shifts and xors could not
// leave. The block needs room for four bytes beyond the content, which are cleared.
void fill_pattern(uint8_t* block, uint64_t seed) {
  uint64_t x = seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
  for (size_t i = 0; i < db_content_size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    block[i] = uint8_t(x);
  }
  std::memset(block + db_content_size, 0, 4);
}

void create_and_open(open_database& db, const std::string& path) {
  ASSERT_EQ(create_db_file(path), 0);
  ASSERT_EQ(open_db_file(db, path, false, true), 0);
}

std::string create_origin(const std::string& name) {
  const std::string path = scratch_path(name);
  EXPECT_EQ(create_db_file(path), 0);
  return path;
}

recorded_file_run record_work_on_copy(const std::string& origin, const std::string& path,
                                      const std::function<void(open_database&)>& work,
                                      const std::function<void(open_database&)>& prepare) {
  recorded_file_run run;
  copy_file(origin, path);
  open_database db;
  EXPECT_EQ(open_db_file(db, path, false, true), 0);
  if (prepare) prepare(db);
  // The small cache applies from here on, after prepare has run with the size set at opening.
  db.cache_size = 1;
  {
    // The recorder lives just for the work, so steps taken by opening, prepare and closing are not
    // in the list. The file is read after the close.
    step_recorder recorder;
    work(db);
    run.steps = recorder.steps;
  }
  close_db_file(db);
  run.bytes = read_file_bytes(path);
  remove_scratch(path);
  return run;
}

void expect_same_steps(const std::vector<step_record>& got, const std::vector<step_record>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(got[i].step, expected[i].step) << i;
    ASSERT_EQ(got[i].block, expected[i].block) << i;
  }
}

std::vector<std::vector<uint8_t>> snapshot(open_database& db) {
  std::vector<std::vector<uint8_t>> blocks;
  EXPECT_EQ(open_transaction(db), 0);
  // EXPECT_EQ does not return, so this guards the reads when no transaction was opened.
  if (!db.in_transaction) return blocks;
  const int64_t count = header_block_count(db.header);
  blocks.emplace_back(db.header, db.header + db_content_size);
  for (int64_t n = 1; n < count; ++n) {
    block_buffer* buffer = nullptr;
    int rc = cache_get_block(db, n, false, &buffer);
    EXPECT_EQ(rc, 0) << "block " << n;
    if (rc < 0) break;
    blocks.emplace_back(buffer->data, buffer->data + db_block_size);
    // Releasing inside the loop means one buffer is held at a time, however large the database.
    cache_release_block(db, buffer);
  }
  rollback_transaction(db);
  release_transaction(db);
  return blocks;
}

int read_committed_block(open_database& db, int64_t block, uint8_t* out) {
  int rc = open_transaction(db);
  if (rc < 0) return rc;
  block_buffer* buffer = nullptr;
  rc = cache_get_block(db, block, false, &buffer);
  if (rc == 0) {
    std::memcpy(out, buffer->data, db_block_size);
    cache_release_block(db, buffer);
  }
  rollback_transaction(db);
  release_transaction(db);
  return rc;
}

int put_block(open_database& db, int64_t block, const uint8_t* content, bool is_new) {
  block_buffer* buffer = nullptr;
  int rc = cache_get_block(db, block, is_new, &buffer);
  if (rc < 0) return rc;
  // Marked before the copy, while the buffer still has its previous content. The copy leaves the
  // checksum slot alone.
  cache_mark_dirty(db, buffer);
  std::memcpy(buffer->data, content, db_content_size);
  cache_release_block(db, buffer);
  return 0;
}

int32_t release_abandoned_global_lock(const char* test_name) {
  const int32_t held = release_db_global_lock_of_this_thread();
  if (held > 0) {
    std::fprintf(stderr, "%s ended holding the database lock %d times; released\n", test_name,
                 int(held));
  }
  return held;
}

namespace {

// Installed for every test of the binary: after each test, whatever it
// left of the global database lock is released.
class global_lock_release : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    release_abandoned_global_lock(name.c_str());
  }
};

// Runs during static initialization, before main starts the tests; the listener list takes
// ownership of the object.
const bool listener_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new global_lock_release);
  return true;
}();

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
// The hook keeps this pointer, so a recorder must stay in place while alive, and a second one
// would replace it.
step_recorder::step_recorder() { set_db_fault_hook(&step_recorder::hook, this); }
step_recorder::~step_recorder() { set_db_fault_hook(nullptr, nullptr); }
#else
step_recorder::step_recorder() {}
step_recorder::~step_recorder() {}
#endif

// Reads what the write is about to replace, so the hook has to be called before the write reaches
// the file.
void step_recorder::remember_write(int64_t block) {
  std::vector<uint8_t> old(db_block_size);
  // Blocks beyond the end are the file's growth; they are kept.
  if (file_read_at(file, old.data(), old.size(), block * int64_t(db_block_size)) ==
      int64_t(db_block_size)) {
    unsynced_.push_back({block, std::move(old)});
  }
}

void step_recorder::lose_writes() {
  if (unsynced_.empty()) return;
  const bool keep_newest_only = loss_seed & 1;
  const int64_t newest = unsynced_.back().block;
  uint64_t x = loss_seed * 0x9e3779b97f4a7c15ull + 1;
  // Goes from newest to oldest. If a block went from A to B to C, undoing both writes restores B,
  // then A; undoing just the later one leaves B.
  for (size_t i = unsynced_.size(); i-- > 0;) {
    const auto& w = unsynced_[i];
    if (keep_newest_only) {
      if (w.block == newest) continue;
    } else {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (x & 1) continue;
    }
    file_write_at(file, w.old_content.data(), w.old_content.size(), w.block * int64_t(db_block_size));
  }
}

int step_recorder::hook(void* context, const char* step, int64_t block) {
  auto* self = static_cast<step_recorder*>(context);
  // Recording comes first, so the list's size is the 1-based number of the current step and a
  // limit of 0 matches none.
  self->steps.push_back({step, block});
  if (self->exit_at == self->steps.size()) {
    if (self->lose_unsynced) self->lose_writes();
    std::_Exit(77);
  }
  if (self->lose_unsynced) {
    if (std::strcmp(step, "sync") == 0) self->unsynced_.clear();
    if (std::strcmp(step, "write") == 0) self->remember_write(block);
  }
  if (self->fail_at == self->steps.size()) return -5;
  return 0;
}

}  // namespace tavrin::test
