// The poller's shared wait: many threads wait on one set at once; a ready
// descriptor wakes them, and a wake stays raised for every one of them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/poller.h"

namespace tavrin {
namespace {

constexpr uint32_t long_wait_ms = 120000;  // a ceiling; every wait below ends long before

TEST(PollerShared, OneWakeReturnsEveryWaiterAndStaysRaised) {
  poller set;
  ASSERT_EQ(set.open(), 0);
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i)
    waiters.emplace_back([&] { returned += set.wait_shared(long_wait_ms); });
  set.wake();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(returned.load(), 6);
  // Still raised: a later shared wait returns at once with 1.
  EXPECT_EQ(set.wait_shared(long_wait_ms), 1);
  // The single-thread wait clears it.
  EXPECT_EQ(set.wait(long_wait_ms), 1);
  EXPECT_EQ(set.wait_shared(0), 0);
}

TEST(PollerShared, AReadableDescriptorReturnsAWaiterUntilItIsRead) {
  poller set;
  ASSERT_EQ(set.open(), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(set.watch(pair[0], false), 0);
  EXPECT_EQ(set.wait_shared(0), 0);
  std::atomic<int> returned{0};
  std::thread waiter([&] { returned += set.wait_shared(long_wait_ms); });
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  waiter.join();
  EXPECT_EQ(returned.load(), 1);
  EXPECT_EQ(set.wait_shared(0), 1);  // level-triggered: still unread
  char c;
  ASSERT_EQ(::read(pair[0], &c, 1), 1);
  EXPECT_EQ(set.wait_shared(0), 0);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace tavrin
