// The poller's shared wait: many threads wait on one set at once; a ready
// descriptor wakes them (one at a time when watched once), and a wake stays
// raised for every one of them.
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

// A descriptor watched once is handed to one waiter per readiness: after a
// wait returned it, it stays quiet though still unread, until watch_once
// hands it on; the wake still reaches everyone.
TEST(PollerShared, ADescriptorWatchedOnceGoesToOneWaiterUntilHandedOn) {
  poller set;
  ASSERT_EQ(set.open(), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(set.watch_once(pair[0]), 0);
  int ready = -2;
  EXPECT_EQ(set.wait_shared_for(0, ready), 0);
  EXPECT_EQ(ready, -1);
  std::atomic<int> returned{0};
  std::atomic<int> seen{-2};
  std::thread waiter([&] {
    int d = -2;
    returned += set.wait_shared_for(long_wait_ms, d);
    seen = d;
  });
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  waiter.join();
  EXPECT_EQ(returned.load(), 1);
  EXPECT_EQ(seen.load(), pair[0]);
  EXPECT_EQ(set.wait_shared_for(0, ready), 0);  // unread, yet quiet: the turn is held
  EXPECT_EQ(set.wait_shared(0), 0);
  ASSERT_EQ(set.watch_once(pair[0]), 0);  // handed on while still unread
  EXPECT_EQ(set.wait_shared_for(0, ready), 1);
  EXPECT_EQ(ready, pair[0]);
  EXPECT_EQ(set.wait_shared_for(0, ready), 0);
  char c;
  ASSERT_EQ(::read(pair[0], &c, 1), 1);
  ASSERT_EQ(set.watch_once(pair[0]), 0);  // handed on when read: nothing to report
  EXPECT_EQ(set.wait_shared_for(0, ready), 0);
  set.wake();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set.wait_shared_for(0, ready), 1);
    EXPECT_EQ(ready, -1);
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace tavrin
