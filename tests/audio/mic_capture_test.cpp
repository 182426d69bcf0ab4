// The microphone recorder over SDL's disk driver, which records from a raw
// file that the test writes: the file's samples come back in order, in whole
// 40 ms buffers; audio beyond the 3 s bound is dropped oldest first; a
// device that cannot be opened is traced and reported.
#include "audio/mic_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "tests/audio/audio_driver_fixture.h"

namespace tavrin {
namespace {

class MicCapture : public test::AudioDriverTest {
 protected:
  void TearDown() override {
    free_mic_capture(mic_);
    test::AudioDriverTest::TearDown();
  }
  // Samples numbered from 1: sample i holds i, so that a delivered byte
  // tells its place in the file.
  void write_recording(uint32_t samples) {
    std::string bytes(samples * 2, '\0');
    for (uint32_t i = 0; i < samples; ++i) put_u16le(reinterpret_cast<uint8_t*>(&bytes[i * 2]), uint16_t(i + 1));
    std::ofstream(recorded_path(), std::ios::binary) << bytes;
  }
  static uint16_t sample_at(const std::vector<uint8_t>& bytes, size_t i) { return get_u16le(&bytes[i * 2]); }

  mic_capture mic_;
};

TEST_F(MicCapture, CollectsTheRecordedSamplesInOrderInWholeBuffers) {
  use_driver("disk");
  const uint32_t samples = 320 * 12;
  write_recording(samples);
  create_mic_capture(mic_, microphone_voice_format, 0, microphone_voice_seconds);
  EXPECT_EQ(mic_.buffer_bytes, 640u);
  EXPECT_EQ(mic_.queue_limit, 48000u);
  ASSERT_EQ(micro_start_recording(mic_), 0);

  std::vector<uint8_t> got;
  uint8_t buffer[4000];
  bool first_step = true;
  for (wait_deadline d; d.open() && got.size() < samples * 2;) {
    // One buffer, then whatever is ready; both come in whole buffers.
    uint32_t n = collect_microphone(mic_, first_step ? 640 : sizeof buffer, buffer);
    EXPECT_EQ(n % 640, 0u);
    if (n > 0) first_step = false;
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) sleep_ms(5);
  }
  ASSERT_GE(got.size(), samples * 2);
  for (uint32_t i = 0; i < samples; ++i) ASSERT_EQ(sample_at(got, i), i + 1) << "sample " << i;
}

TEST_F(MicCapture, APartialTakeKeepsItsPlaceInTheBuffer) {
  use_driver("disk");
  write_recording(320 * 4);
  create_mic_capture(mic_, microphone_voice_format, -1, microphone_voice_seconds);
  ASSERT_EQ(micro_start_recording(mic_), 0);
  std::vector<uint8_t> got;
  uint8_t buffer[100];
  for (wait_deadline d; d.open() && got.size() < 1280;) {
    uint32_t n = collect_microphone(mic_, 100, buffer);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) sleep_ms(5);
  }
  ASSERT_GE(got.size(), 1280u);
  for (uint32_t i = 0; i < 640; ++i) ASSERT_EQ(sample_at(got, i), i + 1);
}

// Four seconds recorded while nobody collects (then the recording stops,
// so that the queue holds still): what is taken first begins at the first
// whole buffer within the last 3 s.
TEST_F(MicCapture, AudioBeyondThreeSecondsIsDroppedOldestFirst) {
  use_driver("disk");
  write_recording(8000 * 8);
  create_mic_capture(mic_, microphone_voice_format, 0, microphone_voice_seconds);
  ASSERT_EQ(micro_start_recording(mic_), 0);
  const uint32_t four_seconds = 8000 * 2 * 4;
  for (wait_deadline d; d.open() && queued_audio_bytes(mic_.device) < four_seconds;) sleep_ms(20);
  stop_mic_capture(mic_);
  const uint32_t queued = queued_audio_bytes(mic_.device);
  ASSERT_GE(queued, four_seconds);
  std::vector<uint8_t> got(640);
  ASSERT_EQ(collect_microphone(mic_, 640, got.data()), 640u);
  const uint32_t dropped = (queued - mic_.queue_limit + 639) / 640 * 640;
  for (uint32_t i = 0; i < 320; ++i) ASSERT_EQ(sample_at(got, i), dropped / 2 + i + 1) << "sample " << i;
  EXPECT_EQ(queued_audio_bytes(mic_.device), queued - dropped - 640);
}

TEST_F(MicCapture, AStoppedRecorderHandsOutWhatWasRecordedThenClosesItsDevice) {
  use_driver("disk");
  write_recording(320 * 3);
  create_mic_capture(mic_, microphone_voice_format, 0, microphone_voice_seconds);
  ASSERT_EQ(micro_start_recording(mic_), 0);
  for (wait_deadline d; d.open() && queued_audio_bytes(mic_.device) < 1280;) sleep_ms(5);
  stop_mic_capture(mic_);
  EXPECT_EQ(mic_.recording, 0);
  uint8_t buffer[640 * 8];
  uint32_t n = collect_microphone(mic_, sizeof buffer, buffer);
  EXPECT_GE(n, 1280u);
  EXPECT_EQ(n % 640, 0u);
  EXPECT_EQ(mic_.device, no_audio_device);
  EXPECT_EQ(collect_microphone(mic_, sizeof buffer, buffer), 0u);
  free_mic_capture(mic_);
  EXPECT_EQ(mic_.buffer_bytes, 0u);
}

TEST_F(MicCapture, ADeviceThatCannotOpenIsTracedAndReported) {
  use_driver("disk");
  create_mic_capture(mic_, microphone_voice_format, 9, microphone_voice_seconds);
  EXPECT_EQ(micro_start_recording(mic_), -1);
  EXPECT_EQ(mic_.recording, 0);
  uint8_t buffer[640];
  EXPECT_EQ(collect_microphone(mic_, 640, buffer), 0u);
  EXPECT_NE(file_text(trace_path()).find("error: micro_start_recording() : SDL_OpenAudioDevice() returned "),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin
