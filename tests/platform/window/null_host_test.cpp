#include "platform/window/null_host.h"

#include <gtest/gtest.h>
#include <future>
#include <thread>

#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

TEST(NullHost, ScriptedInputComesOutInOrderAndWakeEndsAWait) {
  null_host host;
  ASSERT_TRUE(host.create_window(320, 200));
  EXPECT_FALSE(host.visible());
  host.show(true);
  EXPECT_TRUE(host.visible());
  EXPECT_EQ(host.client_rect().width(), 320);

  input_record in;
  in.kind = input_kind::text;
  in.text = "x";
  host.push_input(in);
  input_record out;
  ASSERT_TRUE(host.wait_input(out, 0));
  EXPECT_EQ(out.text, "x");
  EXPECT_FALSE(host.wait_input(out, 0));

  std::thread waker([&] { host.wake(); });
  EXPECT_FALSE(host.wait_input(out, wait_ceiling_ms));  // returns at the wake, not at the ceiling
  waker.join();
}

// A message loop looks for input (timeout 0) after checking its queues and
// before it blocks; a wake raised between the two must still end the block.
TEST(NullHost, ALookLeavesTheWakeForTheNextWait) {
  null_host host;
  ASSERT_TRUE(host.create_window(320, 200));
  input_record out;
  host.wake();
  EXPECT_FALSE(host.wait_input(out, 0));
  auto blocked = std::async(std::launch::async, [&] { return host.wait_input(out, wait_ceiling_ms); });
  bool ended = blocked.wait_for(wait_ceiling / 2) == std::future_status::ready;
  host.wake();
  EXPECT_TRUE(ended) << "the wake was lost to the look";
  EXPECT_FALSE(blocked.get());
}

TEST(NullHost, KeepsEveryPresentedFrame) {
  null_host host;
  host.create_window(2, 2);
  const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,  // stride 12: two pixels and padding
                           9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  host.present({first, 2, 2, 12});
  host.present({first, 1, 1, 12});
  std::vector<kept_frame> frames = host.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bgra, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(frames[1].bgra, (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tavrin
