// Defragment, copy and deletion of whole databases: the rebuilt database
// answers every query as the original did, failures and crashes never lose
// the original, and companion files go with their database.
#include "database/defragment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "database/block_io.h"
#include "database/copy_database.h"
#include "database/database.h"
#include "database/database_file.h"
#include "database/db_header.h"
#include "database/delete_database.h"
#include "database/fault_points.h"
#include "database/transaction.h"
#include "foundation/bytes.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "tests/database/db_test_support.h"
#include "tests/database/maintenance_support.h"

namespace tavrin {
namespace {

std::string read_header(const std::string& path) {
  std::string bytes = test::read_file_bytes(path);
  return bytes.substr(0, 512);
}

// Starts from a closed sample database whose dump, taken before any rebuild, is what later dumps
// are compared with.
class Defragment : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::scratch_path("source.db");
    // This is the name db_defragment gives the new file while building it, so the tests can check
    // that it is gone afterwards.
    fresh_ = path_ + ".DFRG";
    ASSERT_EQ(db_create_database(path_), 0);
    db_handle db = db_open_database(path_);
    ASSERT_GE(db, 0);
    test::fill_sample_database(db, 7, 1200);
    original_names_ = test::table_names(db);
    original_ = test::dump_database(db);
    // The database has to be closed here, because a defragment needs it exclusively and fails
    // while another handle is open.
    ASSERT_EQ(db_close_database(db), 0);
  }
  void TearDown() override {
    test::remove_scratch(path_);
    test::remove_scratch(fresh_);
    test::remove_scratch(companion_);
  }

  // Names a companion file in the header and writes one that matches it.
  void attach_companion() {
    companion_ = test::scratch_path("companion.log");
    open_database db;
    ASSERT_EQ(open_db_file(db, path_, false, false), 0);
    // The name is stored in a transaction of its own, and the header must be marked as changed for
    // the commit to include it.
    ASSERT_EQ(begin_explicit_transaction(db), 0);
    ASSERT_TRUE(set_header_companion_name(db.header, companion_));
    mark_header_changed(db);
    ASSERT_EQ(end_explicit_transaction(db), 0);
    uint8_t header[116] = {};
    put_u32le(header, 0x13764fe6);
    // The companion matches through bytes 16 to 23 of the database header, repeated at 16 and 28.
    // They are taken after the commit, so they are the ones the committed header has. Both length
    // fields hold 116, the size of this header, which is all the file contains.
    std::memcpy(header + 16, db.header + 16, 8);
    put_u32le(header + 24, 116);
    std::memcpy(header + 28, db.header + 16, 8);
    put_u32le(header + 36, 116);
    ASSERT_EQ(close_db_file(db), 0);
    int file = file_open(companion_, file_access::read_write, file_disposition::create_always);
    ASSERT_GE(file, 0);
    ASSERT_EQ(file_write_at(file, header, sizeof header, 0), int64_t(sizeof header));
    file_close(file);
  }

  std::string path_, fresh_, companion_;
  std::string original_;
  std::vector<std::string> original_names_;
};

TEST_F(Defragment, RebuiltDatabaseAnswersEveryQueryAsBefore) {
  const int64_t old_size = int64_t(test::read_file_bytes(path_).size());
  test::trace_capture trace;
  ASSERT_EQ(db_defragment(path_), 0) << trace.text();
  EXPECT_FALSE(file_exists(fresh_));

  db_handle db = db_open_database(path_);
  ASSERT_GE(db, 0);
  EXPECT_EQ(test::dump_database(db), original_);
  std::vector<std::string> names = test::table_names(db);
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(names, original_names_);  // copied newest first: the order turns round
  ASSERT_EQ(db_close_database(db), 0);

  // The header is read from the file after the close, so these checks see what is on disk and not
  // a state in memory.
  const std::string header = read_header(path_);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(header.data());
  EXPECT_EQ(header_journal_start(h), 0);
  EXPECT_FALSE(header_rollback_flag(h));
  EXPECT_EQ(free_range_first(h, 0), 0);  // no free space left over
  EXPECT_EQ(header_overflow_head(h), 0);
  EXPECT_LE(int64_t(test::read_file_bytes(path_).size()), old_size);

  const std::string log = trace.text();
  EXPECT_NE(log.find("info: begin db_defragment('" + path_ + "')"), std::string::npos);
  // The sample has a table without any index. The copy warns about it and goes on, and the run as
  // a whole still ends with ok.
  EXPECT_NE(log.find("info: TABLE loose\r\nwarning: copy_db_objects() : no index 0"),
            std::string::npos);
  EXPECT_NE(log.find("info: 0 records copied"), std::string::npos);  // "empty"
  EXPECT_NE(log.find("info: end db_defragment(" + path_ + ") : ok"), std::string::npos);
}

TEST_F(Defragment, CopyIntoAnotherOpenDatabase) {
  const std::string target = test::scratch_path("target.db");
  ASSERT_EQ(db_create_database(target), 0);
  db_handle source = db_open_database(path_);
  db_handle destination = db_open_database(target);
  ASSERT_GE(source, 0);
  ASSERT_GE(destination, 0);
  ASSERT_EQ(copy_database_contents(source, destination), 0);
  EXPECT_EQ(test::dump_database(destination), original_);
  // A second copy meets the tables it made: the first creation fails.
  test::trace_capture trace;
  // The function itself returns just -1; the code of the call that failed appears in the trace.
  EXPECT_EQ(copy_db_objects(source, destination), -1);
  EXPECT_NE(trace.text().find("error: copy_db_objects() : db_create_table() returned -216"),
            std::string::npos);
  EXPECT_EQ(db_close_database(source), 0);
  EXPECT_EQ(db_close_database(destination), 0);
  test::remove_scratch(target);
}

TEST_F(Defragment, CompanionFileGoesWithTheSource) {
  attach_companion();
  // Shows that the attached file is accepted and adds nothing to the dump, so the same dump can be
  // expected once it is gone.
  ASSERT_EQ(test::dump_database_file(path_), original_);  // opens with its companion
  ASSERT_EQ(db_defragment(path_), 0);
  EXPECT_FALSE(file_exists(companion_));
  const std::string header = read_header(path_);
  EXPECT_TRUE(header_companion_name(reinterpret_cast<const uint8_t*>(header.data())).empty());
  EXPECT_EQ(test::dump_database_file(path_), original_);

  // The rebuilt header names no companion, so one is attached again to see that deletion removes
  // both files.
  attach_companion();
  EXPECT_EQ(db_delete_database(path_), 0);
  EXPECT_FALSE(file_exists(companion_));
  EXPECT_FALSE(file_exists(path_));
  EXPECT_EQ(db_delete_database(path_), db_error_no_such_file);
}

TEST_F(Defragment, RefusalsLeaveTheSourceUntouched) {
  const std::string before = test::read_file_bytes(path_);
  db_handle open_elsewhere = db_open_database(path_);  // shared: no exclusive open
  ASSERT_GE(open_elsewhere, 0);
  test::trace_capture trace;
  // Here too the defragment reports -1 and leaves the cause to the trace, while the deletion
  // returns the specific code.
  EXPECT_EQ(db_defragment(path_), -1);
  EXPECT_EQ(db_delete_database(path_), db_error_file_in_use);
  EXPECT_NE(trace.text().find("intern_db_open_database(" + path_ + ") returned -32"),
            std::string::npos);
  ASSERT_EQ(db_close_database(open_elsewhere), 0);
  EXPECT_EQ(db_defragment(path_ + ".missing"), -1);
  // Compared after the other handle is closed, so the bytes also show that opening and closing
  // alone changed nothing.
  EXPECT_EQ(test::read_file_bytes(path_), before);
  EXPECT_FALSE(file_exists(fresh_));

  // Sound blocks, but no database header: neither deleted nor rebuilt.
  const std::string not_a_database = test::scratch_path("plain.db");
  int file = file_open(not_a_database, file_access::read_write, file_disposition::create_always);
  const uint8_t zeros[512] = {};
  ASSERT_EQ(write_db_block(file, 0, zeros), 0);
  file_close(file);
  EXPECT_EQ(db_delete_database(not_a_database), db_error_bad_magic);
  EXPECT_EQ(db_defragment(not_a_database), -1);
  EXPECT_TRUE(file_exists(not_a_database));
  EXPECT_FALSE(file_exists(not_a_database + ".DFRG"));
  test::remove_scratch(not_a_database);
}

#ifdef TAVRIN_TEST_HOOKS

// A fault hook that fails or ends the process at the n-th step of a kind.
struct step_trap {
  // The tests fill these fields by position, as in {kind, 0, at} to set exit_at, so their order
  // matters.
  const char* kind = "";
  int fail_first = 0;  // the first n steps of the kind fail with -5
  int exit_at = 0;     // the n-th step of the kind ends the process (0: never)
  int fail_at = 0;     // the n-th step of the kind fails with -5 (0: never)
  int seen = 0;
  int total = 0;       // every step of any kind
  static int hook(void* context, const char* step, int64_t) {
    auto* self = static_cast<step_trap*>(context);
    ++self->total;
    if (std::strcmp(step, self->kind) != 0) return 0;
    ++self->seen;
    if (self->exit_at == self->seen) std::_Exit(77);
    // With fail_first at 2, the first and second steps of the kind fail and the third goes
    // through. The count is at least 1 here, so a fail_at of 0 matches nothing.
    return self->seen <= self->fail_first || self->seen == self->fail_at ? -5 : 0;
  }
};

struct trap_installed {
  // Keeps the trap's address, so the trap must outlive this object. The inner blocks in the tests
  // end it before they look at the files, which keeps their own engine calls out of the trap.
  explicit trap_installed(step_trap& trap) { set_db_fault_hook(&step_trap::hook, &trap); }
  ~trap_installed() { set_db_fault_hook(nullptr, nullptr); }
};

TEST_F(Defragment, FailedRenameIsRetried) {
  set_defragment_rename_retry_ms(1);
  // Two renames fail and the third succeeds. The short interval set above keeps the waits between
  // them to a millisecond.
  step_trap trap{"defragment rename", 2};
  test::trace_capture trace;
  {
    trap_installed installed(trap);
    ASSERT_EQ(db_defragment(path_), 0);
  }
  set_defragment_rename_retry_ms(60000);
  const std::string log = trace.text();
  const std::string line = "error: db_defragment() : could not rename(" + fresh_ + "," + path_ +
                           ") (error 5)";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching again just past the first match proves that both failures were logged.
  EXPECT_NE(log.find(line, first + 1), std::string::npos);
  EXPECT_EQ(test::dump_database_file(path_), original_);
}

TEST_F(Defragment, FailedCopyStepKeepsTheSource) {
  const std::string before = test::read_file_bytes(path_);
  // A failure at the first write, early and far into the copy. The run must make at least 400
  // writes, or the last trap would not fire and the defragment would succeed. Each round leaves
  // the source as it was, so the next starts from the same bytes.
  for (int fail_at : {1, 40, 400}) {
    step_trap trap{"write"};
    trap.fail_at = fail_at;
    {
      trap_installed installed(trap);
      EXPECT_EQ(db_defragment(path_), -1) << fail_at;
    }
    EXPECT_EQ(test::read_file_bytes(path_), before) << fail_at;
    EXPECT_FALSE(file_exists(fresh_)) << fail_at;
  }
}

struct defragment_child {
  std::string path;
  step_trap trap;
};

void defragment_in_child(void* context) {
  auto* job = static_cast<defragment_child*>(context);
  set_db_fault_hook(&step_trap::hook, &job->trap);
  // Ends the child at once, so it does not return into the test framework it shares with the
  // parent. The codes 0 and 1 differ from the trap's 77, which tells the parent how the child
  // ended.
  std::_Exit(db_defragment(job->path) == 0 ? 0 : 1);
}

// The process ends at writes and flushes spread over the whole run and at
// each step of the replacement: the path then holds the old file, byte for
// byte, or the complete new one.
TEST_F(Defragment, ProcessKilledAnywhereLeavesOldOrNewDatabase) {
  const std::string pristine = test::scratch_path("pristine.db");
  // The counting run below replaces the file at path_, so the rounds need a separate copy to start
  // from.
  test::copy_file(path_, pristine);
  const std::string before = test::read_file_bytes(path_);

  // With both limits and fail_first at 0 this trap stops nothing; it counts the writes of a
  // complete run.
  step_trap counter{"write"};
  {
    trap_installed installed(counter);
    ASSERT_EQ(db_defragment(path_), 0);
  }
  const int writes = counter.seen;
  ASSERT_GT(writes, 20);

  struct kill_point {
    const char* kind;
    int at;
  };
  std::vector<kill_point> points = {{"defragment copied", 1}, {"defragment rename", 1},
                                    {"defragment renamed", 1}, {"sync", 2}};
  // Spreads the kills over the run: with 400 writes they fall at 100, 200, 300 and 400, the last
  // being the final write.
  for (int i = 1; i <= 4; ++i) points.push_back({"write", writes * i / 4});

  int old_seen = 0, new_seen = 0;
  for (const kill_point& point : points) {
    // A kill can leave a new database at path_ or a partial file at fresh_, so both are reset
    // before the next round.
    test::copy_file(pristine, path_);
    test::remove_scratch(fresh_);
    defragment_child job{path_, step_trap{point.kind, 0, point.at}};
    // Code 77 proves that the trap fired; a step that did not occur would let the child finish
    // with 0 or 1.
    EXPECT_EQ(run_in_child_process(&defragment_in_child, &job), 77) << point.kind << point.at;
    ASSERT_TRUE(file_exists(path_)) << point.kind << " " << point.at;
    // Bytes unlike the old ones must belong to the new file, and the dump below shows that it is
    // complete. A mixture of the two or a damaged file would fail there.
    if (test::read_file_bytes(path_) == before) {
      ++old_seen;
    } else {
      ++new_seen;
    }
    EXPECT_EQ(test::dump_database_file(path_), original_) << point.kind << " " << point.at;
  }
  // Both outcomes have to occur, or the kill points would cover just one side of the replacement.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);  // the kill after the rename finds the new file
  test::remove_scratch(pristine);
}

#endif  // TAVRIN_TEST_HOOKS

}  // namespace
}  // namespace tavrin
