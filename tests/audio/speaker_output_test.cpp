// Speaker outputs over SDL's disk and dummy audio drivers: what is pushed
// is played in order, a write takes at most the free room, the device opens
// with the first non-empty write, and a device that cannot be opened is
// traced and accepts nothing.
#include "audio/speaker_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/audio/audio_driver_fixture.h"

namespace tavrin {
namespace {

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 7 + seed) % 251 + 1);  // never 0
  return bytes;
}

void wait_until_played(speaker_output& speaker) {
  for (wait_deadline d; d.open();) {
    reclaim_speaker_headers(speaker);
    if (speaker.bytes_queued == 0) return;
    sleep_ms(10);
  }
  FAIL() << "the output never played its queue";
}

class SpeakerOutput : public test::AudioDriverTest {
 protected:
  void TearDown() override {
    close_speaker(speaker_);
#ifdef TAVRIN_TEST_HOOKS
    hold_audio_devices_paused(false);
#endif
    test::AudioDriverTest::TearDown();
  }
  speaker_output speaker_;
};

TEST_F(SpeakerOutput, TheDiskFileStartsWithTheBytesPushedInOrder) {
  use_driver("disk");
  open_voice_output(speaker_);
  EXPECT_EQ(speaker_.ring_size, 32000u);  // 2 bytes x 1 channel x 8000 Hz x 2 s
  std::vector<uint8_t> first = pattern(3000, 1), second = pattern(5000, 2);
#ifdef TAVRIN_TEST_HOOKS
  // Both writes are queued before the device plays: a test thread held up
  // between them on a busy machine would let the device run dry in between,
  // and the driver writes silence there.
  hold_audio_devices_paused(true);
#endif
  EXPECT_EQ(speaker_put_buffer(speaker_, uint32_t(first.size()), first.data()), first.size());
  EXPECT_EQ(speaker_put_buffer(speaker_, uint32_t(second.size()), second.data()), second.size());
#ifdef TAVRIN_TEST_HOOKS
  hold_audio_devices_paused(false);
  run_audio_device(speaker_.device, true);
#endif
  wait_until_played(speaker_);
  close_speaker(speaker_);  // the driver's file is complete once closed

  std::string played = file_text(played_path());
  ASSERT_GE(played.size(), first.size() + second.size());
  std::string pushed(first.begin(), first.end());
  pushed.append(second.begin(), second.end());
  EXPECT_EQ(played.substr(0, pushed.size()), pushed);
  // After the queue ran dry the driver wrote silence.
  EXPECT_EQ(played.find_first_not_of('\0', pushed.size()), std::string::npos);
}

TEST_F(SpeakerOutput, AZeroByteWriteOpensNothing) {
  use_driver("disk");
  open_voice_output(speaker_);
  EXPECT_EQ(speaker_put_buffer(speaker_, 0, nullptr), 0u);
  EXPECT_EQ(speaker_.device, no_audio_device);
  EXPECT_FALSE(std::filesystem::exists(played_path()));
  close_speaker(speaker_);
  EXPECT_EQ(speaker_.ring_size, 0u);
}

#ifdef TAVRIN_TEST_HOOKS
// With the device held paused nothing drains, so the free room is exact.
TEST_F(SpeakerOutput, AWriteIsCutToTheFreeRoomAndAFullOutputTakesNothing) {
  use_driver("disk");
  hold_audio_devices_paused(true);
  open_voice_output(speaker_);
  std::vector<uint8_t> big = pattern(40000, 3);
  EXPECT_EQ(speaker_put_buffer(speaker_, 10000, big.data()), 10000u);
  EXPECT_EQ(speaker_put_buffer(speaker_, 40000, big.data()), 22000u);
  EXPECT_EQ(speaker_.bytes_queued, 32000u);
  EXPECT_EQ(speaker_put_buffer(speaker_, 1, big.data()), 0u);
}
#endif

TEST_F(SpeakerOutput, TheDummyDriverOpensAndDrains) {
  use_driver("dummy");
  open_speaker(speaker_, {2, 2, 44100}, -1, 1);
  std::vector<uint8_t> bytes = pattern(8820, 4);
  EXPECT_EQ(speaker_put_buffer(speaker_, uint32_t(bytes.size()), bytes.data()), bytes.size());
  EXPECT_NE(speaker_.device, no_audio_device);
  wait_until_played(speaker_);
  EXPECT_EQ(speaker_put_buffer(speaker_, uint32_t(bytes.size()), bytes.data()), bytes.size());
}

TEST_F(SpeakerOutput, APositionalOutputStartsWith1024BytesOfSilence) {
  use_driver("disk");
  open_positional_output(speaker_);
  EXPECT_EQ(speaker_.ring_size, 529200u);  // 2 x 2 x 44100 x 3
  std::vector<uint8_t> bytes = pattern(4000, 5);
  EXPECT_EQ(speaker_put_buffer(speaker_, uint32_t(bytes.size()), bytes.data()), bytes.size());
  wait_until_played(speaker_);
  close_speaker(speaker_);
  std::string played = file_text(played_path());
  ASSERT_GE(played.size(), 1024u + bytes.size());
  EXPECT_EQ(played.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(played.substr(1024, bytes.size()), std::string(bytes.begin(), bytes.end()));
}

TEST_F(SpeakerOutput, AnOutputThatCannotOpenTracesEveryCallAndAcceptsNothing) {
  use_driver("no-such-driver");
  open_voice_output(speaker_);
  std::vector<uint8_t> bytes = pattern(640, 6);
  EXPECT_EQ(speaker_put_buffer(speaker_, 640, bytes.data()), 0u);
  EXPECT_EQ(speaker_put_buffer(speaker_, 640, bytes.data()), 0u);
  EXPECT_EQ(speaker_.device, no_audio_device);
  std::string trace = file_text(trace_path());
  const std::string line = "error: speaker_put_buffer() : SDL_OpenAudioDevice() returned ";
  size_t first = trace.find(line);
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_NE(trace.find(line, first + 1), std::string::npos) << trace;
}

}  // namespace
}  // namespace tavrin
