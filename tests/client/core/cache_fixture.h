// A temporary folder with INVENTORY.DB open, for the tests of the client's
// cache and INVENTORY.DB records; closes and removes everything at the end.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/core/cache_database.h"
#include "database/page_cipher.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/support/file_text.h"

namespace tavrin {

// A derived fixture that overrides SetUp() or TearDown() has to call these versions as well: its
// own opening comes after this SetUp(), its own closing before this TearDown().
class CacheFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_cache_" + std::to_string(process_id()));
    // A folder left by an earlier run with the same process id would bring its old rows into this
    // test.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(open_inventory_database(path("INVENTORY.DB")), 0);
  }
  void TearDown() override {
    // Files are closed before the folder is removed, because Windows refuses to delete an open
    // file.
    process_trace().close();
    close_cache_database();
    close_inventory_database();
    std::filesystem::remove_all(folder_);
  }
  std::string path(const char* name) const { return (folder_ / name).string(); }
  std::string cache_path() const { return path("client-cache.db"); }
  void start_trace() { open_trace(path("trace.txt"), trace_size_limit, false, false, false); }
  // Closing comes first so that the whole text is on disk when it is read.
  std::string stop_trace() {
    process_trace().close();
    std::string text = read_text(folder_ / "trace.txt");
    std::filesystem::remove(folder_ / "trace.txt");
    return text;
  }
  std::filesystem::path folder_;
};

}  // namespace tavrin
