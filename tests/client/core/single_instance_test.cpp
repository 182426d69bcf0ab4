/*
 * Checks the file that marks the first running instance and the test for whether a process id
 * belongs to this program. Holding the file writes the id into it and locks it; closing it deletes
 * it.
 */
#include "client/core/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/raise_request.h"
#include "platform/system_info.h"

namespace tavrin {
namespace {

TEST(SingleInstance, TheFileHoldsTheProcessIdAndGoesAtClose) {
  std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tavrin_instance_" + std::to_string(process_id()));
  std::filesystem::create_directories(folder);
  std::string path = (folder / "tavrin_occurence.tmp").string();
  ASSERT_EQ(hold_single_instance(path), instance_check::first);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, std::to_string(process_id()));
  // Another open of the file cannot lock it; the holder is this very
  // program, which is then asked to come forward.
  int other = file_open(path, file_access::read_write, file_disposition::open_always);
  ASSERT_GE(other, 0);
  // A nonzero result means the lock was refused. That it is refused within one process shows the
  // lock belongs to the open file, not to the process.
  EXPECT_NE(file_lock_range(other, 0, 0, true, false), 0);
  file_close(other);
  close_single_instance_file();
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(folder);
}

TEST(SingleInstance, OnlyProcessesOfThisProgramAreSignalled) {
  EXPECT_TRUE(process_runs_this_program(process_id()));
  EXPECT_FALSE(process_runs_this_program(1)) << "init runs another program";
  // To kill(), 0 and negative numbers mean process groups, so they must not pass as a process.
  EXPECT_FALSE(process_runs_this_program(0));
  EXPECT_FALSE(process_runs_this_program(-5));
}

}  // namespace
}  // namespace tavrin
