// tests/server/core/core_db_fixture.h: a fresh server database in a folder
// of its own, with a fake server_io whose slots 0..63 are active.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_server_io.h"
#include "platform/system_info.h"
#include "server/core/nearby_avatars.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "tests/support/session_end.h"
#include "trace_capture.h"

namespace tavrin::test {

class CoreDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured_trace_path();
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_core_" + std::string(info->name()) + "_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    for (uint32_t i = 0; i < 64; ++i) io.active[i] = true;
    io.used = 64;
  }
  void TearDown() override {
    end_session_relays();
    if (server_database >= 0) close_server_database();
    std::filesystem::remove_all(folder_);
  }

  // Every relayed session leaves the world's relay and its record is
  // freed, as when its connection ends.
  static void end_session_relays() {
    for (uint32_t s = 0; s < session_count; ++s) {
      if (!nearby_avatar_view().is_relayed(s)) continue;
      run_session_end_step(core_hooks().on_session_dropped, "leave_world_relays", s);
      run_session_end_step(core_hooks().on_session_released, "reset_relay_record", s);
    }
  }

  std::filesystem::path folder_;
  fake_server_io io;
};

}  // namespace tavrin::test
