// The talk control over a fake clock (the times passed in), the real
// preferences in a temporary INVENTORY.DB and SDL's disk driver recording
// from a file: push-to-talk and toggle presses, the deadlines, the choice of
// the microphone and the fall-back to device 0.
#include "audio/voice/talk_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/core/preferences.h"
#include "client/core/talk_key.h"
#include "audio/voice/voice_state.h"
#include "database/page_cipher.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "platform/audio.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {
namespace {

constexpr uint32_t t0 = 1000000;  // the fake clock's first reading

class TalkControl : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavrin_talk_" + std::to_string(process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    install_default_db_page_cipher();
    ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
    preferences = preferences_start_values();
    load_preferences((folder_ / "preferences.dat").string());
    const std::string recording = (folder_ / "recorded.raw").string();
    std::ofstream(recording, std::ios::binary) << std::string(64000, '\x11');
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", recording.c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", (folder_ / "played.raw").string().c_str(), 1);
    open_trace((folder_ / "tavrin.tra").string(), trace_size_limit, true, true, true);
    voice_state() = client_voice_state{};
  }
  void TearDown() override {
    free_mic_capture(voice_recorder());
    voice_state() = client_voice_state{};
    stop_audio_subsystem();
    process_trace().close();
    close_inventory_database();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILEIN");
    ::unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(folder_);
  }

  void set_toggle_mode(bool toggles) { preferences[preference::talk_mode] = toggles ? 1 : 0; }
  static bool recording() { return voice_state().recording != 0; }
  static uint32_t deadline() { return voice_state().recording_deadline; }
  // The device choice as stored in INVENTORY.DB.
  static uint32_t saved_microphone() {
    const preferences_block in_memory = preferences;
    load_preferences();
    uint32_t saved = preference_u32(preference::microphone_device);
    preferences = in_memory;
    return saved;
  }

  std::filesystem::path folder_;
};

TEST_F(TalkControl, PushToTalkRecordsWhileTheKeyIsDown) {
  set_toggle_mode(false);
  update_microphone_at(1, t0);
  ASSERT_TRUE(recording());
  EXPECT_NE(voice_recorder().device, no_audio_device);
  EXPECT_EQ(voice_state().start_flag, 1);
  EXPECT_EQ(voice_state().trailing_silence, 0);
  EXPECT_EQ(deadline(), t0 + push_recording_ms);
  // Repeated press reports within 250 ms keep the deadline.
  update_microphone_at(1, t0 + 100);
  update_microphone_at(1, t0 + 350);
  EXPECT_EQ(deadline(), t0 + push_recording_ms);
  // A press more than 250 ms after the previous report gives a new one.
  update_microphone_at(1, t0 + 601);
  EXPECT_EQ(deadline(), t0 + 601 + push_recording_ms);
  update_microphone_at(0, t0 + 700);
  EXPECT_FALSE(recording());
  EXPECT_EQ(voice_recorder().buffer_bytes, 0u);  // freed
  EXPECT_EQ(voice_state().trailing_silence, silent_frames_after_stop);
  // A release while not recording changes nothing.
  update_microphone_at(0, t0 + 800);
  EXPECT_EQ(voice_state().trailing_silence, silent_frames_after_stop);
}

TEST_F(TalkControl, ToggleStartsOnAPressAndStopsOnTheNextPressAfterARelease) {
  set_toggle_mode(true);
  update_microphone_at(1, t0);
  ASSERT_TRUE(recording());
  EXPECT_EQ(deadline(), t0 + toggle_recording_ms);
  // Held: the press reports repeat and nothing more happens, even past 1 s
  // from the first press, since each report moves the last press time.
  for (uint32_t t = t0 + 500; t <= t0 + 3000; t += 500) update_microphone_at(1, t);
  EXPECT_TRUE(recording());
  EXPECT_EQ(deadline(), t0 + toggle_recording_ms);
  update_microphone_at(0, t0 + 3100);
  EXPECT_TRUE(recording());
  update_microphone_at(1, t0 + 3200);
  EXPECT_FALSE(recording());
  EXPECT_EQ(voice_state().trailing_silence, silent_frames_after_stop);
  // A press more than 1 s after the last report starts again.
  update_microphone_at(1, t0 + 4300);
  EXPECT_TRUE(recording());
  EXPECT_EQ(deadline(), t0 + 4300 + toggle_recording_ms);
}

TEST_F(TalkControl, AToggledRecordingEndsAfterThirtyMinutes) {
  set_toggle_mode(true);
  update_microphone_at(1, t0);
  stop_recording_past_deadline(t0 + toggle_recording_ms);
  EXPECT_TRUE(recording());
  stop_recording_past_deadline(t0 + toggle_recording_ms + 1);
  EXPECT_FALSE(recording());
}

// A key held past the 5-minute deadline: each voice step stops the
// recording and the next press report starts it again under the old
// deadline, until a report comes more than 250 ms after the previous one.
TEST_F(TalkControl, AKeyHeldPastFiveMinutes) {
  set_toggle_mode(false);
  const uint32_t d = t0 + push_recording_ms;
  uint32_t t = t0;
  for (; t < d; t += 100) update_microphone_at(1, t);  // the key repeats every 100 ms
  EXPECT_EQ(deadline(), d);
  stop_recording_past_deadline(d + 1);
  EXPECT_FALSE(recording());
  update_microphone_at(1, t);
  EXPECT_TRUE(recording());
  EXPECT_EQ(deadline(), d);
  stop_recording_past_deadline(t + 10);
  EXPECT_FALSE(recording());
  update_microphone_at(1, t + 251);
  EXPECT_TRUE(recording());
  EXPECT_EQ(deadline(), t + 251 + push_recording_ms);
  stop_recording_past_deadline(t + 300);
  EXPECT_TRUE(recording());
}

TEST_F(TalkControl, SelectingTheDeviceInUseChangesNothing) {
  set_toggle_mode(true);
  update_microphone_at(1, t0);
  const audio_device device = voice_recorder().device;
  set_preference_u32(preference::microphone_device, 3);  // unsaved, to see that nothing is saved
  select_microphone(0);
  EXPECT_TRUE(recording());
  EXPECT_EQ(voice_recorder().device, device);
  EXPECT_EQ(saved_microphone(), 0u);
  EXPECT_EQ(preference_u32(preference::microphone_device), 3u);
}

TEST_F(TalkControl, SelectingWhileNotRecordingOnlyChangesTheDevice) {
  select_microphone(4);
  EXPECT_EQ(voice_state().microphone_device, 4);
  EXPECT_FALSE(recording());
  EXPECT_EQ(preference_u32(preference::microphone_device), 0u);
}

// The disk driver has one capture device (0): device 2 cannot open, so the
// choice falls back to 0 and is saved; the next press records from 0.
TEST_F(TalkControl, ADeviceThatFailsResetsTheChoiceToZero) {
  set_toggle_mode(false);
  set_preference_u32(preference::microphone_device, 2);
  save_preferences();
  select_microphone(2);
  update_microphone_at(1, t0);
  EXPECT_FALSE(recording());
  EXPECT_EQ(voice_state().microphone_device, 0);
  EXPECT_EQ(preference_u32(preference::microphone_device), 0u);
  EXPECT_EQ(saved_microphone(), 0u);
  std::string trace;
  read_whole_file((folder_ / "tavrin.tra").string(), trace);
  EXPECT_NE(trace.find("error: micro_start_recording() : SDL_OpenAudioDevice() returned "), std::string::npos);
  update_microphone_at(1, t0 + 20);
  EXPECT_TRUE(recording());
}

// Moving a running recording to another device saves the choice first;
// here that device fails, so the recording ends on the fall-back.
TEST_F(TalkControl, SelectingAnotherDeviceWhileRecordingRestartsOnIt) {
  set_toggle_mode(true);
  update_microphone_at(1, t0);
  ASSERT_TRUE(recording());
  select_microphone(1);
  EXPECT_FALSE(recording());
  EXPECT_EQ(voice_state().microphone_device, 0);
  EXPECT_EQ(saved_microphone(), 0u);
}

TEST_F(TalkControl, TheTalkKeyReachesTheBoundHandler) {
  set_toggle_mode(false);
  report_talk_key(1);  // nothing bound yet
  EXPECT_FALSE(recording());
  bind_talk_key_handler(update_microphone);
  report_talk_key(1);
  EXPECT_TRUE(recording());
  report_talk_key(0);
  EXPECT_FALSE(recording());
  bind_talk_key_handler(nullptr);
}

}  // namespace
}  // namespace tavrin
