// Sends from other threads: each returns only after the window's procedure
// ran it, in each sender's order, while the window posts to itself.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/sync.h"
#include "tests/support/winsys_harness.h"
#include "winsys/held_locks.h"

namespace tavrin {
namespace {

constexpr int sender_count = 4;
constexpr int sends_each = 500;

TEST(CrossThreadSend, EverySendReturnsAfterItsProcedureRanInSenderOrder) {
  null_host host;
  host.create_window(320, 200);
  window_system system(host);
  // Starts at -1 so that sequence 0 passes the "last + 1" test.
  int last_seen[sender_count];
  std::fill(std::begin(last_seen), std::end(last_seen), -1);
  int handled[sender_count] = {};  // window thread only
  int out_of_order = 0;
  int self_posts = 0;
  window_handle main = system.create_main_window(
      [&](window_system& ws, window_handle w, uint32_t m, uint64_t wparam, int64_t lparam) -> int64_t {
        if (m == msg_user + 1) {
          int sender = int(wparam), sequence = int(lparam);
          if (sequence != last_seen[sender] + 1) ++out_of_order;
          last_seen[sender] = sequence;
          ++handled[sender];
          // Each handled send adds a post to the same window, so posted and sent messages mix in
          // the loop.
          ws.post(w, msg_user + 2, 0, 0);
          // This sender's running count is the reply: send number i must get i + 1, so a reply
          // given early or meant for another send counts as wrong.
          return int64_t(handled[sender]);
        }
        if (m == msg_user + 2) {
          ++self_posts;
          return 0;
        }
        return ws.default_procedure(w, m, wparam, lparam);
      });
  ASSERT_NE(main, 0u);

  std::atomic<int> wrong_results{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < sender_count; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < sends_each; ++i)
        if (system.send(main, msg_user + 1, uint64_t(s), i) != i + 1) ++wrong_results;
      // The increment is atomic, so exactly one sender sees 4, and by then all sends have
      // returned; quitting sooner would leave a sender waiting on a loop that has ended.
      if (++finished == sender_count) system.post_quit(0);
    });
  queued_message message;
  while (system.get_message(message)) system.dispatch(message);
  for (std::thread& t : senders) t.join();
  // Runs self-posts still queued when the loop ended, so that the count can reach 4 * 500 = 2000.
  system.drain();

  EXPECT_EQ(wrong_results.load(), 0);
  EXPECT_EQ(out_of_order, 0);
  for (int s = 0; s < sender_count; ++s) EXPECT_EQ(handled[s], sends_each);
  EXPECT_EQ(self_posts, sender_count * sends_each);
}

TEST(CrossThreadSend, PostsToAClosedWindowAreDroppedAndNeverReachItsSlotsNextWindow) {
  winsys_harness h;
  window_handle a = h.open("a", {10, 10, 50, 50});
  h.drain();
  // Queued while a is still open, then a is destroyed before the message is dispatched. The later
  // post uses the stale handle and must be refused at once.
  h.system.post(a, msg_user + 1, 0, 1);
  h.system.destroy_window(a);
  window_handle b = h.open("b", {10, 10, 50, 50});
  EXPECT_NE(a, b);
  EXPECT_FALSE(h.system.post(a, msg_user + 1, 0, 2));
  h.log.clear();
  h.drain();
  for (const std::string& line : h.log) EXPECT_EQ(line.find("user+1"), std::string::npos) << line;
}

#ifdef TAVRIN_TEST_HOOKS
TEST(CrossThreadSendDeathTest, SendingUnderAClientLockStopsNamingIt) {
  // This style runs the death test in a freshly started process, which matters because the
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        null_host host;
        host.create_window(64, 64);
        window_system system(host);
        window_handle main = system.create_main_window(nullptr);
        critical_section banner;
        std::thread sender([&] {
          named_lock_guard hold(banner, "banner lock");
          system.send(main, msg_user, 0, 0);
        });
        sender.join();
      },
      "banner lock");
}
#endif

}  // namespace
}  // namespace tavrin
