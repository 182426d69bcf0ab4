// Three scripted clients on a server process: moves reach the nearest
// receiver first, are acknowledged, are sent again 3 s later when the
// receiver does not acknowledge them, and a client that leaves is
// announced to the others on channel 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using clock_type = std::chrono::steady_clock;

uint32_t adler_of(const uint8_t* bytes, size_t size) {
  uint32_t value = adler32_start;
  adler32_update(value, bytes, size);
  return value;
}

// x of a report: area column and millimetres inside it.
uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

std::vector<uint8_t> move_request(uint32_t x, uint16_t heading) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u16le(job.data() + 16, heading);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

struct arrival {
  uint16_t mover_id;
  uint32_t x;
  clock_type::time_point at;
};

class MoveRelayOverTheWire : public WorldOverTheWire {
 protected:
  // Receives channel-0 jobs for the time given, or until an entry with x
  // arrives; acknowledges every entry when asked. The entries seen, in
  // order.
  static std::vector<arrival> pump(test::world_client& client, uint32_t ms, bool acknowledge,
                                   uint32_t until_x = 0, std::vector<uint32_t>* acks = nullptr) {
    std::vector<arrival> seen;
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    while (clock_type::now() < deadline) {
      std::vector<uint8_t> job = client.receive(0, 20);
      if (job.size() < 4) continue;
      uint32_t type = get_u32le(job.data());
      if (type == EVENT_TYPE_MY_AVATAR_MOVE_ACK && acks) acks->push_back(get_u32le(job.data() + 4));
      if (type != EVENT_TYPE_AVATAR_MOVED) continue;
      std::vector<uint8_t> ack(4, 0);
      put_u32le(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
      bool found = false;
      for (size_t at = 4; at + 38 <= job.size(); at += 38) {
        const uint8_t* e = job.data() + at;
        seen.push_back({get_u16le(e), get_u32le(e + 2), clock_type::now()});
        found |= until_x != 0 && get_u32le(e + 2) == until_x;
        ack.resize(ack.size() + 6);
        put_u16le(ack.data() + ack.size() - 6, get_u16le(e));
        put_u32le(ack.data() + ack.size() - 4, adler_of(e, 38));
      }
      if (acknowledge) client.send(0, ack);
      if (found) break;
    }
    return seen;
  }
  static const arrival* find_x(const std::vector<arrival>& seen, uint32_t x) {
    for (const arrival& a : seen)
      if (a.x == x) return &a;
    return nullptr;
  }

  std::unique_ptr<test::client_account> third_account_ = test::make_client_account(1024);
  test::world_client a_, b_, c_;
};

TEST_F(MoveRelayOverTheWire, NearestFirstAcknowledgedResentAndAnnouncedOnLeave) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  log_in(c_, *third_account_);
  // A and B 10 m apart; C 30 areas away (about 1920 units: 1.9 s of delay).
  uint32_t a0 = x_of(first_x, 1000), b0 = x_of(first_x, 11000), c0 = x_of(first_x + 30, 1000);
  b_.send(0, move_request(b0, 1));
  c_.send(0, move_request(c0, 1));
  std::vector<uint8_t> first_report = move_request(a0, 1);
  a_.send(0, first_report);
  std::vector<uint32_t> a_acks;
  pump(a_, 1500, true, 0, &a_acks);
  pump(b_, 100, true);
  pump(c_, 3000, true, a0);
  // A is acknowledged once for its last report, about 1 s after it.
  ASSERT_EQ(a_acks.size(), 1u);
  EXPECT_EQ(a_acks[0], adler_of(first_report.data() + 4, 48));

  // A moves: B has it at once, C not before 1.2 s, then later.
  uint32_t a1 = x_of(first_x, 2000);
  auto sent_at = clock_type::now();
  a_.send(0, move_request(a1, 2));
  std::vector<arrival> at_b = pump(b_, wait_ceiling_ms, true, a1);
  const arrival* b_got = find_x(at_b, a1);
  ASSERT_NE(b_got, nullptr) << server_.trace_of_this_start();
  uint16_t a_id = b_got->mover_id;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      sent_at + std::chrono::milliseconds(1200) - clock_type::now());
  std::vector<arrival> early_c = pump(c_, uint32_t(std::max<int64_t>(0, left.count())), true, a1);
  EXPECT_EQ(find_x(early_c, a1), nullptr);
  std::vector<arrival> late_c = pump(c_, wait_ceiling_ms, true, a1);
  const arrival* c_got = find_x(late_c, a1);
  ASSERT_NE(c_got, nullptr);
  EXPECT_LT(b_got->at, c_got->at);

  // B does not acknowledge A's next move: it comes again about 3 s later,
  // and not again once acknowledged.
  uint32_t a2 = x_of(first_x, 3000);
  a_.send(0, move_request(a2, 3));
  std::vector<arrival> unacknowledged = pump(b_, wait_ceiling_ms, false, a2);
  const arrival* once = find_x(unacknowledged, a2);
  ASSERT_NE(once, nullptr);
  auto first_at = once->at;
  std::vector<arrival> again = pump(b_, 2500, false);
  EXPECT_EQ(find_x(again, a2), nullptr);
  again = pump(b_, wait_ceiling_ms, true, a2);
  const arrival* twice = find_x(again, a2);
  ASSERT_NE(twice, nullptr);
  EXPECT_GE(twice->at - first_at, std::chrono::milliseconds(2900));
  EXPECT_EQ(find_x(pump(b_, 3500, true), a2), nullptr);

  // A leaves: B and C hear it on channel 3.
  std::vector<uint8_t> leave(21, 0);
  put_u32le(leave.data(), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  std::memcpy(leave.data() + 5, move_request(a2, 3).data() + 4, 16);
  a_.send(0, leave);
  for (test::world_client* other : {&b_, &c_}) {
    std::vector<uint8_t> gone = other->receive_type(3, EVENT_TYPE_AVATAR_DISCONNECTED);
    ASSERT_EQ(gone.size(), 6u) << server_.trace_of_this_start();
    EXPECT_EQ(get_u16le(gone.data() + 4), a_id);
  }
}

}  // namespace
}  // namespace tavrin
