// A test abandoned in the middle of its database work (a failed assertion
// in a helper) must not leave the global lock to the next test: a forked
// child, which cannot take a lock held by its parent's thread, would hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "database/database.h"
#include "database/global_lock.h"
#include "platform/child_process.h"
#include "tests/database/db_test_support.h"

namespace tavrin {
namespace {

void use_a_database(void* context) {
  const std::string& path = *static_cast<const std::string*>(context);
  db_handle db = db_open_database(path);
  int rc = db < 0 ? db : db_begin_transaction(db);
  if (rc == 0) rc = db_end_transaction(db);
  std::_Exit(rc == 0 ? 0 : 1);
}

TEST(AbandonedLock, IsReleasedSoThatAForkedChildCanWork) {
  const std::string path = test::scratch_path("lock.db");
  ASSERT_EQ(db_create_database(path), 0);
  // What a transaction abandoned by a failed helper leaves behind.
  take_db_global_lock();
  take_db_global_lock();
  EXPECT_EQ(test::release_abandoned_global_lock("AbandonedLock"), 2);
  EXPECT_EQ(test::release_abandoned_global_lock("AbandonedLock"), 0);
  EXPECT_EQ(run_in_child_process(use_a_database, const_cast<std::string*>(&path)), 0);
  test::remove_scratch(path);
}

}  // namespace
}  // namespace tavrin
