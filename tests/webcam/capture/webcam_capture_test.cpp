// The capture's frame slots, fed directly and through the capture thread with
// the synthetic camera, and the real camera interface probed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "foundation/trace.h"
#include "tests/webcam/capture/synthetic_camera.h"
#include "webcam/capture/webcam_capture.h"

namespace tavrin {
namespace {

// Waits for `done`, one millisecond at a time, for at most about two minutes.
template <class Condition>
bool wait_until(Condition done) {
  // 120000 sleeps of one millisecond make the two minutes; a sleep may run longer, so the real
  // limit can lie above that.
  for (int i = 0; i < 120000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more check after the last sleep, so a condition that came true during it still counts.
  return done();
}

// Sets the capture's fields by hand to what a running 64 x 36 capture holds, with no capture
// thread. Frames go in through store_capture_frame, and since nothing drains the message queue,
// the read requests can be counted.
class CaptureSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    capture.state = 1;
    capture.width = 64;
    capture.height = 36;
    capture.frame_bytes = 64 * 4 * 36;
  }
  void TearDown() override { capture.state = -1; }

  bool store(uint32_t number, uint32_t width = 64, uint32_t height = 36) {
    // The pixels live in a member while store_capture_frame reads them through a pointer. The next
    // call replaces them, so a slot that still shows its old number holds its own copy.
    frame_pixels = synthetic_bgrx_frame(width, height, number);
    camera_stream_format format{camera_pixels::bgrx, width, height, width * 4};
    return store_capture_frame(capture, format, {frame_pixels.data(), frame_pixels.size()});
  }
  // The frame number that the synthetic camera wrote into a picture.
  static uint32_t number_in(const rgba_image& picture) {
    // Row 1, column width / 2 + 4, which is 36 in a 64-wide picture. The bar covers columns 8 n
    // mod 64 and the one after, so frame 4 has it at 32 and 33 and it misses column 36 for every
    // n.
    const uint8_t* p = &picture.pixels[(picture.width / 2 + 4) * 4 + picture.width * 4];
    // The slots hold RGBA, so the camera's blue, the low byte of the number, is at index 2.
    return uint32_t(p[2]) | uint32_t(p[1]) << 8;
  }
  size_t read_requests() {
    // The lock is needed because the queue is shared with the capture thread when one runs.
    std::lock_guard<std::mutex> hold(capture.message_lock);
    return capture.messages.size();
  }

  webcam_capture capture;
  std::vector<uint8_t> frame_pixels;
};

TEST_F(CaptureSlots, TheLatestFrameIsTakenAndAskingForItPostsExactlyOneRead) {
  const rgba_image* image = nullptr;
  // A start value other than -1 shows that a failed acquire writes the slot itself. Callers rely
  // on this to release without checking first.
  int32_t slot = 7;
  EXPECT_EQ(acquire_capture_frame(capture, image, slot), -1) << "nothing stored yet";
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(image, nullptr);

  ASSERT_TRUE(store(0));
  ASSERT_EQ(acquire_capture_frame(capture, image, slot), 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(number_in(*image), 0u);
  EXPECT_EQ(read_requests(), 1u);
  int32_t again = -1;
  EXPECT_EQ(acquire_capture_frame(capture, image, again), 0);
  EXPECT_EQ(again, slot);
  EXPECT_EQ(read_requests(), 1u) << "the second consumer finds the read already asked for";
  // References are counted per acquire, not per slot, so each of the two needs its own release.
  EXPECT_EQ(capture.slot_refs[slot], 2);
  release_capture_frame(capture, slot);
  release_capture_frame(capture, again);
  // With four slots, 4 is the first index past the end.
  release_capture_frame(capture, 4);   // ignored
  release_capture_frame(capture, -1);  // ignored
  EXPECT_EQ(capture.slot_refs[slot], 0);
  EXPECT_EQ(capture.state.load(), 1);
}

TEST_F(CaptureSlots, AReferencedSlotIsNeverOverwrittenAndAnUntakenFrameIsReplacedInPlace) {
  const rgba_image* image = nullptr;
  int32_t held[4] = {-1, -1, -1, -1};
  ASSERT_TRUE(store(0));
  ASSERT_EQ(acquire_capture_frame(capture, image, held[0]), 0);
  ASSERT_TRUE(store(1));
  uint32_t untaken_slot = capture.latest;
  ASSERT_TRUE(store(2));
  EXPECT_EQ(capture.latest, untaken_slot) << "frame 2 replaced the untaken frame 1 in its slot";
  // The replaced frame 1 used up a number too, so this acquire gives 2 and the consumer sees a
  // gap.
  ASSERT_EQ(acquire_capture_frame(capture, image, held[1]), 2);
  EXPECT_EQ(number_in(*image), 2u);
  ASSERT_TRUE(store(3));
  ASSERT_EQ(acquire_capture_frame(capture, image, held[2]), 3);
  ASSERT_TRUE(store(4));
  ASSERT_EQ(acquire_capture_frame(capture, image, held[3]), 4);

  // Every slot is held: the next frame is dropped and slot 0 keeps frame 0.
  EXPECT_FALSE(store(5));
  // A dropped frame takes no number, unlike a replaced one. So the frame stored next as store(6)
  // is number 5, though its pixels say 6.
  EXPECT_EQ(capture.frame_number, 4);
  EXPECT_EQ(number_in(capture.slot_image[held[0]]), 0u);
  EXPECT_EQ(capture.dropped_frames, 1u);

  release_capture_frame(capture, held[0]);
  EXPECT_TRUE(store(6));
  ASSERT_EQ(acquire_capture_frame(capture, image, held[0]), 5);
  EXPECT_EQ(number_in(*image), 6u);
  for (int32_t slot : held) release_capture_frame(capture, slot);
  for (int32_t refs : capture.slot_refs) EXPECT_EQ(refs, 0);
}

TEST_F(CaptureSlots, FrameNumbersWrapFrom2147483647ToZero) {
  ASSERT_TRUE(store(0));
  // Set directly, as counting up would take two thousand million stores. The number must wrap to
  // zero and not go negative, because acquire_capture_frame returns -1 for no frame.
  capture.frame_number = 2147483646;
  ASSERT_TRUE(store(1));
  EXPECT_EQ(capture.frame_number, 2147483647);
  ASSERT_TRUE(store(2));
  EXPECT_EQ(capture.frame_number, 0);
}

TEST_F(CaptureSlots, TheRequestedSizeIsScaledToOnlyWhenTheCameraDeliversAnother) {
  ASSERT_TRUE(store(0));
  EXPECT_EQ(capture.scaling_passes, 0u);
  // Twice the requested size each way, so the slot must receive a picture scaled to 64 x 36, which
  // is 9216 bytes.
  ASSERT_TRUE(store(1, 128, 72));
  EXPECT_EQ(capture.scaling_passes, 1u);
  const rgba_image* image = nullptr;
  int32_t slot = -1;
  ASSERT_EQ(acquire_capture_frame(capture, image, slot), 1);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 36u);
  EXPECT_EQ(image->pixels.size(), capture.frame_bytes);
  release_capture_frame(capture, slot);
}

class CaptureThread : public ::testing::Test {
 protected:
  void SetUp() override {
    synthetic_setup.served = 0;
    synthetic_setup.gone_after_one = false;
    set_camera_opener(open_synthetic_camera);
  }
  void TearDown() override {
    // Stopped before the opener changes. A test may have stopped the capture already, so a second
    // stop has to do no harm.
    stop_webcam_capture(capture);
    set_camera_opener(nullptr);
  }
  webcam_capture capture;
};

TEST_F(CaptureThread, TheThreadReadsOneFramePerRequest) {
  // The synthetic opener accepts only the bare name, so the second start succeeds only if the
  // prefix is removed before the opener is called.
  for (const char16_t* name : {u"Synthetic bars", u"DS:Synthetic bars"}) {
    synthetic_setup.served = 0;
    ASSERT_EQ(start_webcam_capture(capture, name, 64, 36), 0);
    EXPECT_EQ(capture.state.load(), 1);
    int32_t last = -1;
    for (int round = 0; round < 5; ++round) {
      const rgba_image* image = nullptr;
      int32_t slot = -1, number = -1;
      ASSERT_TRUE(wait_until([&] {
        // Acquire hands out the latest frame even when it was seen before. An old one is released
        // at once and asked for again; a new one stays held until the end of the round.
        number = acquire_capture_frame(capture, image, slot);
        if (number > last) return true;
        release_capture_frame(capture, slot);
        return false;
      }));
      // No number is skipped, because the next frame is read only after an acquire asks for it.
      EXPECT_EQ(number, last + 1);
      last = number;
      release_capture_frame(capture, slot);
    }
    stop_webcam_capture(capture);
    EXPECT_EQ(capture.state.load(), -1);
    // Five frames taken, plus the one read that the last acquire asked for.
    EXPECT_LE(synthetic_setup.served.load(), 6u) << "frames are read on demand";
  }
}

TEST_F(CaptureThread, ACameraThatDisappearsEndsTheCapture) {
  synthetic_setup.gone_after_one = true;
  ASSERT_EQ(start_webcam_capture(capture, u"Synthetic bars", 64, 36), 0);
  const rgba_image* image = nullptr;
  int32_t slot = -1;
  // Taking frame 0 also asks for the next read, and that read is the one the camera answers with
  // gone.
  ASSERT_TRUE(wait_until([&] {
    int32_t number = acquire_capture_frame(capture, image, slot);
    release_capture_frame(capture, slot);
    return number >= 0;
  }));
  ASSERT_TRUE(wait_until([&] { return capture.state.load() == -1; }));
  // Frame 0 was stored, but an ended capture no longer hands it out.
  EXPECT_EQ(acquire_capture_frame(capture, image, slot), -1);
}

TEST_F(CaptureThread, StartingAndStoppingAHundredTimesWithTwoConsumersLeavesNoSlotHeld) {
  std::atomic<bool> done{false};
  auto consume = [&] {
    while (!done) {
      const rgba_image* image = nullptr;
      int32_t slot = -1;
      if (acquire_capture_frame(capture, image, slot) >= 0) {
        // The volatile read keeps the compiler from dropping the access to the held slot's pixels,
        // which must stay valid while starts and stops go on.
        volatile uint8_t first = image->pixels[0];
        (void)first;
      }
      // Also runs after a failed acquire, when the slot is -1 and the release is ignored.
      release_capture_frame(capture, slot);
      std::this_thread::yield();
    }
  };
  std::thread first(consume), second(consume);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(start_webcam_capture(capture, u"Synthetic bars", 32, 18), 0);
    stop_webcam_capture(capture);
  }
  // Both consumers must have finished before the counts are read without a lock.
  done = true;
  first.join();
  second.join();
  for (int32_t refs : capture.slot_refs) EXPECT_EQ(refs, 0);
}

TEST(CaptureDevices, TheMachineListsOnlyCapturingNodesAndAnUnknownNameFails) {
  capture_device_name names[16];
  uint32_t count = list_capture_devices(16, names);
  std::vector<camera_node> nodes = list_camera_nodes();
  EXPECT_EQ(count, std::min<size_t>(nodes.size(), 16));
  for (uint32_t i = 0; i < count; ++i) EXPECT_NE(names[i][0], u'\0');
  EXPECT_EQ(list_capture_devices(0, names), 0u);

  // The process id keeps test processes running side by side out of each other's folder.
  std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tavrin_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  open_trace((folder / "tavrin.tra").string(), trace_size_limit, true, true, true);
  set_camera_opener(nullptr);
  webcam_capture capture;
  EXPECT_EQ(start_webcam_capture(capture, u"No camera has this name", 640, 360), -1);
  EXPECT_EQ(capture.state.load(), -1);
  // Closed before the file is read, so that the error line is in it.
  process_trace().close();
  std::ifstream file(folder / "tavrin.tra");
  std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find("error: start_webcam_capture (No camera has this name) : no capture device of that name"),
            std::string::npos)
      << trace;
  std::filesystem::remove_all(folder);
}

TEST(CaptureDevices, AStoredDirectShowNameIsLookedUpWithoutItsPrefix) {
  EXPECT_EQ(camera_lookup_name(u"DS:USB Camera"), u"USB Camera");
  EXPECT_EQ(camera_lookup_name(u"USB Camera"), u"USB Camera");
  // Without the colon it is not the prefix, and the name stays whole.
  EXPECT_EQ(camera_lookup_name(u"DS"), u"DS");
}

}  // namespace
}  // namespace tavrin
