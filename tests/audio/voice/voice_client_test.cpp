// The client's voice over a fake transport and clock, the real preferences
// in a temporary INVENTORY.DB and SDL's disk driver (recording from a file
// of constant samples, playing into a file): the frames sent after the
// start and after a stop, the received stream at the preferred volumes,
// the voice levels, malformed jobs, and the release.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/voice/talk_control.h"
#include "audio/voice/voice_levels.h"
#include "audio/voice/voice_module.h"
#include "audio/voice/voice_play.h"
#include "audio/voice/voice_send.h"
#include "audio/voice/voice_state.h"
#include "client/core/client_events.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "platform/audio.h"
#include "platform/system_info.h"
#include "tests/audio/voice_packets.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t t0 = 1000000;
// Both the connection registered in SetUp and the one the tests dispatch received jobs from.
constexpr uint32_t server_connection_number = 5;
// The recording holds nothing but 0x11 bytes, so each 16-bit sample reads 0x1111 (4369) in either
// byte order and wherever a frame begins in the file.
constexpr int16_t recorded_sample = 0x1111;
constexpr uint16_t own_id = 1027;

class VoiceClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; a folder left by an earlier run with the
    // same name is removed first.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavrin_voice_" + std::to_string(process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    install_default_db_page_cipher();
    // A fatal failure here makes gtest skip the test body but still run TearDown, so TearDown has
    // to cope with a half-finished setup.
    ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
    preferences = preferences_start_values();
    load_preferences((folder_ / "preferences.dat").string());
    // Mode 0 is push-to-talk: update_microphone_at(1, ...) starts the recording and (0, ...) stops
    // it, which the tests below rely on.
    preferences[preference::talk_mode] = 0;
    const std::string recording = (folder_ / "recorded.raw").string();
    // 64000 bytes are 32000 samples, or 100 frames of 320.
    std::ofstream(recording, std::ios::binary) << std::string(64000, '\x11');
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", recording.c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", played().c_str(), 1);
    open_trace((folder_ / "tavrin.tra").string(), trace_size_limit, true, true, true);
    // The voice state is shared by the whole process, so each test begins from a fresh one.
    voice_state() = client_voice_state{};
    set_client_io(&io);
    set_server_connection(int32_t(server_connection_number), server_place{});
    own_session_id = own_id;
    // Drops events still queued from before, so that levels() counts this test's events alone.
    take_client_events();
  }
  void TearDown() override {
    // The release comes before the state is overwritten, because the state holds the encoder and
    // the record of the open output that the release needs.
    release_client_voice();
    voice_state() = client_voice_state{};
    bind_voice_module({});
    // io is a member of the fixture and dies with it, so the client must let go of the pointer
    // here.
    set_client_io(nullptr);
    set_server_connection(-1, server_place{});
    stop_audio_subsystem();
    // The trace and the database have their files in folder_, so both are closed before the folder
    // is removed.
    process_trace().close();
    close_inventory_database();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILEIN");
    ::unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(folder_);
  }

  std::string played() const { return (folder_ / "played.raw").string(); }
  // The list is cumulative over the test and includes silent frames; tests compare its size with
  // an earlier size or a running total.
  std::vector<std::vector<uint8_t>> sent() const { return io.jobs_of(REQUEST_TYPE_VOICE_DATA); }

  // The voice levels posted so far: {session id, level}.
  static std::vector<std::pair<uint16_t, int32_t>> levels() {
    std::vector<std::pair<uint16_t, int32_t>> out;
    // Taking the events empties the queue, so each call gives the levels posted since the previous
    // one; events of other kinds are discarded with them.
    for (const client_event& e : take_client_events())
      if (e.kind == client_event_voice_level) out.push_back({e.session, get_i32le(e.data.data())});
    return out;
  }

  // Steps until `count` frames were sent (the microphone fills in real time).
  void send_until(size_t count) {
    // The count is checked before each step, so no step is made once it is reached. The wait
    // ceiling ends the loop if the microphone never delivers.
    for (wait_deadline d; d.open() && sent().size() < count;) {
      send_voice_frame_at(t0);
      if (sent().size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal failure leaves this helper but not the test that called it.
    ASSERT_EQ(sent().size(), count);
  }

  // A received job is the type at 0, the sequence number at 4, the packet length at 8 and the
  // packet from 12: a 40-byte packet makes a 52-byte job.
  static std::vector<uint8_t> data_job(uint32_t seq, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> job(12 + packet.size());
    put_u32le(job.data(), EVENT_TYPE_VOICE_DATA);
    put_u32le(job.data() + 4, seq);
    put_u32le(job.data() + 8, uint32_t(packet.size()));
    std::copy(packet.begin(), packet.end(), job.begin() + 12);
    return job;
  }

  std::filesystem::path folder_;
  fake_client_io io;
};

TEST_F(VoiceClient, TheFirstSecondIsSilentThenTheHeldAudioFollowsAndAStopEndsWithFiftySilentFrames) {
  init_voice();
  update_microphone_at(1, t0);
  for (uint32_t i = 0; i < silent_frames_after_init; ++i) send_voice_frame_at(t0);
  ASSERT_EQ(sent().size(), silent_frames_after_init) << "silence goes at once, whatever the microphone holds";
  // While recording, a silent frame also posts the own level, as 0, so there is one event per
  // frame sent.
  EXPECT_EQ(levels(), (std::vector<std::pair<uint16_t, int32_t>>(silent_frames_after_init, {own_id, 0})));
  send_until(silent_frames_after_init + 3);
  // The constant recording makes the expected level the sample value itself.
  EXPECT_EQ(levels(), (std::vector<std::pair<uint16_t, int32_t>>(3, {own_id, recorded_sample})));
  std::vector<std::vector<uint8_t>> jobs = sent();
  for (uint32_t i = 0; i < jobs.size(); ++i) {
    // A sent job has the counter at 4, the start flag at 8, the packet length at 12 and the packet
    // from 16. The counter runs on without a gap from the silent frames into the recorded ones.
    EXPECT_EQ(get_u32le(jobs[i].data() + 4), i);
    EXPECT_EQ(jobs[i][8], i == 0 ? 1 : 0) << "the start flag on the first frame only";
    uint32_t length = get_u32le(jobs[i].data() + 12);
    EXPECT_LE(length, 100u);
    EXPECT_EQ(jobs[i].size(), 16u + length);
  }
  // The talk key goes up: 50 silent frames, then nothing.
  update_microphone_at(0, t0 + 5000);
  const size_t before = sent().size();
  // Ten steps more than the trailing silence needs, to show that sending then ceases.
  for (int i = 0; i < 60; ++i) send_voice_frame_at(t0 + 5000);
  EXPECT_EQ(sent().size(), before + silent_frames_after_stop);
  EXPECT_TRUE(levels().empty()) << "no own level while not recording";
  // Counters begin at 0, so the last of n jobs carries n - 1.
  EXPECT_EQ(get_u32le(sent().back().data() + 4), before + silent_frames_after_stop - 1);
}

TEST_F(VoiceClient, NothingIsSentWhereVoiceIsNotAllowedOrBeforeTheStart) {
  // The recording begins before init_voice and is not started again below; the frame at the end
  // goes out without a second press.
  update_microphone_at(1, t0);
  send_voice_frame_at(t0);
  EXPECT_TRUE(sent().empty()) << "before init_voice";
  init_voice();
  voice_allowed = 0;
  send_voice_frame_at(t0);
  voice_allowed = 1;
  EXPECT_TRUE(sent().empty());
  send_voice_frame_at(t0);
  EXPECT_EQ(sent().size(), 1u);
}

TEST(VoicePlayVolume, IsTheSquareOfVoiceTimesMasterCappedAtTenfold) {
  struct row {
    uint32_t voice, master;
    int32_t v;
  };
  // The volume is a percentage: p = voice x master / 100, then p x p / 100, at most 1000. For 300
  // and 50, p is 150 and the result 225; for 5000 and 100 it would be 250000, so the cap gives
  // 1000.
  const row rows[] = {{100, 100, 100}, {300, 100, 900}, {0, 100, 0}, {300, 50, 225}, {100, 0, 0}, {5000, 100, 1000}};
  for (const row& r : rows) EXPECT_EQ(voice_play_volume(r.voice, r.master), r.v) << r.voice << " " << r.master;
  int16_t frame[voice_frame_samples] = {1000, -1000, 4000, -4000, 32767};
  // 900 percent multiplies by 9: 4000 becomes 36000, beyond the 16-bit range, and is held at
  // 32767.
  scale_voice_frame(frame, 900);
  EXPECT_EQ(frame[0], 9000);
  EXPECT_EQ(frame[1], -9000);
  EXPECT_EQ(frame[2], 32767) << "clamped";
  EXPECT_EQ(frame[3], -32768) << "clamped";
  int16_t same[voice_frame_samples] = {1234, -77};
  scale_voice_frame(same, 100);
  EXPECT_EQ(same[0], 1234);
  EXPECT_EQ(same[1], -77);
}

TEST_F(VoiceClient, TheReceivedStreamAdvancesAtVolumeZeroAndPlaysOnceTheVolumeIsUp) {
  // Dispatched jobs reach the voice handlers through the calls bound here, so the test covers the
  // way from the job to the ring.
  bind_voice_module(client_voice_calls());
  std::vector<std::vector<uint8_t>> packets = test::voice_packets(6);
  for (uint32_t seq = 0; seq < 6; ++seq)
    ASSERT_EQ(dispatch_client_job(0, server_connection_number, data_job(seq, packets[seq])),
              client_job_outcome::handled);
  set_preference_u32(preference::microphone_volume, 0);
  // The muted steps must still consume frames 0 to 2. If the cursor stood still, raising the
  // volume would play old audio from frame 0 instead of frame 3.
  for (int i = 0; i < 3; ++i) play_voice_frame();
  EXPECT_EQ(voice_state().received_cursor, 3u);
  EXPECT_EQ(voice_state().output_opened, 0);
  set_preference_u32(preference::microphone_volume, 100);
  play_voice_frame();
  EXPECT_EQ(voice_state().received_cursor, 4u);
  EXPECT_EQ(voice_state().output_opened, 1);
  // The release closes the output and empties the ring.
  release_client_voice();
  EXPECT_EQ(voice_state().output_opened, 0);
  EXPECT_EQ(voice_state().received.initialised, 0);
  play_voice_frame();
  EXPECT_EQ(voice_state().output_opened, 0) << "nothing left to play";
}

TEST_F(VoiceClient, DetailsPostOneLevelPerEntryAndMalformedJobsAreDropped) {
  bind_voice_module(client_voice_calls());
  // The count is written as given, independent of the entries, and extra appends zero bytes, so a
  // row can make the count and the size disagree.
  auto detail = [](std::vector<std::pair<uint16_t, int16_t>> entries, uint32_t count, uint32_t extra = 0) {
    std::vector<uint8_t> job(8 + 4 * entries.size() + extra, 0);
    put_u32le(job.data(), EVENT_TYPE_VOICE_DATA_DETAIL);
    put_u32le(job.data() + 4, count);
    for (size_t i = 0; i < entries.size(); ++i) {
      put_u16le(job.data() + 8 + 4 * i, entries[i].first);
      // The level is a signed 16-bit value: -3 is stored as 0xFFFD and must come back as -3 in the
      // 32-bit event.
      put_u16le(job.data() + 10 + 4 * i, uint16_t(entries[i].second));
    }
    return job;
  };
  struct row {
    const char* what;
    std::vector<uint8_t> job;
    std::vector<std::pair<uint16_t, int32_t>> posted;
  };
  // The row with count 101 has 8 + 404 bytes, exactly the size for 101 entries, so the limit of
  // 100 is what refuses it. The two rows after it break the size rule: 13 bytes where 12 are due,
  // and 12 where 16 are due.
  const row rows[] = {
      {"two entries in order", detail({{2049, 900}, {7, -3}}, 2), {{2049, 900}, {7, -3}}},
      {"count 0", detail({}, 0), {}},
      {"count above 100", detail({}, 101, 404), {}},
      {"size not 8 + 4 x count", detail({{1, 1}}, 1, 1), {}},
      {"count beyond the size", detail({{1, 1}}, 2), {}},
  };
  for (const row& r : rows) {
    // A dropped job still counts as handled; the drop shows in the missing levels.
    EXPECT_EQ(dispatch_client_job(0, server_connection_number, r.job), client_job_outcome::handled) << r.what;
    EXPECT_EQ(levels(), r.posted) << r.what;
  }
  std::vector<uint8_t> packet(40, 0x55);
  // The length field agrees with the 101 bytes present, so the job is refused for its length limit
  // and not for a mismatch.
  std::vector<uint8_t> too_long = data_job(0, std::vector<uint8_t>(101, 1));
  std::vector<uint8_t> cut = data_job(0, packet);
  // The length field still says 40 while 39 packet bytes remain.
  cut.pop_back();
  // The third job is cut to 8 bytes and ends before its length field, which must not be read.
  for (const std::vector<uint8_t>& job : {too_long, cut, std::vector<uint8_t>(too_long.begin(), too_long.begin() + 8)}) {
    EXPECT_EQ(dispatch_client_job(0, server_connection_number, job), client_job_outcome::handled);
    EXPECT_EQ(voice_state().received.initialised, 0) << job.size() << " bytes reached the ring";
  }
}

TEST_F(VoiceClient, AReleaseEndsTheRecordingAndTheNextStartBeginsAfresh) {
  init_voice();
  update_microphone_at(1, t0);
  for (int i = 0; i < 4; ++i) send_voice_frame_at(t0);
  release_client_voice();
  EXPECT_EQ(voice_state().voice_initialised, 0);
  EXPECT_EQ(voice_state().recording, 0);
  EXPECT_EQ(voice_state().trailing_silence, 0);
  EXPECT_EQ(voice_state().encoder, nullptr);
  // A step after the release must send nothing, so the total stays at 4.
  send_voice_frame_at(t0);
  EXPECT_EQ(sent().size(), 4u);
  // The fake transport keeps the four old jobs, so the first frame of the new start is the fifth
  // in the list, with counter 0 rather than 4.
  init_voice();
  update_microphone_at(1, t0 + 1000);
  send_voice_frame_at(t0 + 1000);
  ASSERT_EQ(sent().size(), 5u);
  EXPECT_EQ(get_u32le(sent().back().data() + 4), 0u) << "the counter starts again";
}

}  // namespace
}  // namespace tavrin
