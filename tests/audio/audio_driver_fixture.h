// tests/audio/audio_driver_fixture.h: a test in its own temporary folder
// with SDL's audio driver chosen by the test ("disk" writes what is played
// to a file there and records from a file there; "dummy" plays into
// nothing) and the trace open in the folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/trace.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin::test {

class AudioDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavrin_sound_" + std::to_string(process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("SDL_DISKAUDIOFILE", played_path().c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILEIN", recorded_path().c_str(), 1);
    open_trace(trace_path(), trace_size_limit, true, true, true);
  }
  void TearDown() override {
    stop_audio_subsystem();
    process_trace().close();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::unsetenv("SDL_DISKAUDIOFILEIN");
    std::filesystem::remove_all(folder_);
  }

  void use_driver(const char* name) { ::setenv("SDL_AUDIODRIVER", name, 1); }
  std::string played_path() const { return (folder_ / "played.raw").string(); }
  std::string recorded_path() const { return (folder_ / "recorded.raw").string(); }
  std::string trace_path() const { return (folder_ / "tavrin.tra").string(); }

  std::string file_text(const std::string& path) const {
    std::string text;
    read_whole_file(path, text);
    return text;
  }

  std::filesystem::path folder_;
};

}  // namespace tavrin::test
