/*
 * Drives the movement relay from the outside: sessions enter, report positions and leave while a
 * fake clock runs, and the tests read back who was sent what and at which tick. The fixture wraps
 * the request handlers and tick tasks, and its collecting step sorts the caught jobs into moves,
 * acknowledgements and departures. The edge cases share one fixture and the relay's global tables,
 * so these are cleared before each case. The container tests apply random or scripted operations
 * and demand the contents and order that simple standard containers give; a last test covers
 * address classification.
 */
#include "server/world/move_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "server/core/sessions.h"
#include "server/world/move_ack_queue.h"
#include "server/world/move_relay_sets.h"
#include "server/world/relay_links.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "tests/server/core/fake_server_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t unit_mm = 1024;  // one relay distance unit

// A move report: x in whole millimetres inside area column `area`.
struct report {
  // A column is 65536 mm wide, because 16 bits of millimetres sit below the area byte. Tests that
  // leave area at 0 may go past that: 499 units are 510976 mm, which runs on into the area byte as
  // column 7. With a nonzero area this must stay below 65536, since the two are joined with OR.
  uint32_t x_mm = 0;
  uint8_t area = 0;
  uint16_t heading = 0;
};

// Builds a whole request, type included; handlers that want only the body are given the address 4
// bytes in. Bytes not set here stay zero, so two reports differ in x and heading alone.
std::vector<uint8_t> move_job(const report& r) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  // The lowest byte holds fractions of a millimetre and stays zero. Area 255 with 65000 mm gives
  // 0xFFFDE800.
  uint32_t x = uint32_t(r.area) << 24 | r.x_mm << 8;
  put_u32le(job.data() + 4, x);
  put_u16le(job.data() + 16, r.heading);
  put_u32le(job.data() + 40, x);  // the camera stands on the avatar
  return job;
}

// The running value has to begin at adler32_start. A receiver acknowledges a move with this sum
// over the whole 38-byte entry, so any change in the entry gives another acknowledgement.
uint32_t checksum_of(const uint8_t* bytes, size_t size) {
  uint32_t value = adler32_start;
  adler32_update(value, bytes, size);
  return value;
}

// One entry of an AVATAR_MOVED event as a receiver sees it.
struct moved_entry {
  // The tick is the fake clock at collection. It equals the send time because tick() collects
  // before the clock moves on.
  uint32_t receiver, mover, x, tick;
  uint16_t heading;
  uint32_t checksum;
};

// The helpers are public because the edge cases are free lambdas that get the fixture by
// reference.
class MoveRelay : public ::testing::Test {
 public:
  void SetUp() override { clear_move_relay(); }
  void TearDown() override {
    clear_move_relay();
    // Session states outlive the fixture as well. Tests using it must keep to slots below 40, or
    // their state leaks into the next test.
    for (uint32_t s = 0; s < 40; ++s) reset_session_state(s);
  }

  // Logs the session in and marks it active before it enters. Entering is enough to link it and
  // schedule sends both ways; no move is needed first.
  void join(uint32_t slot, report r = {}) {
    session_of(slot).set_login_state(login_done);
    io.active[slot] = true;
    std::vector<uint8_t> job = move_job(r);
    enter_move_relay(slot, job.data() + 4);
  }
  void hide(uint32_t slot) { session_of(slot).set_u8(session_admin_flags + admin_flag_hidden, 1); }
  // Goes through the job dispatcher rather than calling the handler, so the result is that of a
  // real request: 0 when accepted, -1 when the session is refused.
  int32_t move(uint32_t slot, report r) {
    return test::dispatched_result(slot, move_job(r));
  }
  // Runs the three tasks as the channel-0 tick does, then collects what
  // was sent.
  void tick() {
    refresh_one_session();
    send_due_avatar_moves();
    send_avatar_move_acks();
    // Must run before the clock advances, since collect() stamps what it finds with io.now.
    collect();
  }
  // Ticks every 16 ms up to the time given.
  void run_until(uint32_t t) {
    // The signed difference keeps this right across the counter's wrap: from 0xFFFFFFF0 to 0x10 it
    // is 32. The last step is shortened so that a tick falls exactly on t; 500 ms take 31 steps of
    // 16 and one of 4. If t is not ahead, no tick runs.
    while (int32_t(t - io.now) > 0) {
      io.now += std::min<uint32_t>(16, t - io.now);
      tick();
    }
  }
  void collect() {
    for (const test::sent_job& j : io.sent) {
      uint32_t type = get_u32le(j.job.data());
      if (type == EVENT_TYPE_AVATAR_MOVED) {
        EXPECT_EQ((j.job.size() - 4) % 38, 0u);
        // Entries of 38 bytes follow the 4-byte type without a count, so the job's size alone
        // tells how many there are.
        for (size_t at = 4; at < j.job.size(); at += 38) {
          const uint8_t* e = j.job.data() + at;
          // The low ten bits of the session id are the slot; x starts at byte 2 of the entry and
          // the heading at byte 14.
          moved.push_back({j.session, uint32_t(get_u16le(e) & 0x3FF), get_u32le(e + 2), io.now,
                           get_u16le(e + 14), checksum_of(e, 38)});
        }
        event_sizes.push_back(uint32_t(j.job.size()));
      } else if (type == EVENT_TYPE_MY_AVATAR_MOVE_ACK) {
        acks.push_back({j.session, io.now});
      } else if (type == EVENT_TYPE_AVATAR_DISCONNECTED) {
        EXPECT_EQ(j.channel, 3);
        departures.push_back({j.session, get_u16le(j.job.data() + 4)});
      }
    }
    // Jobs left here would be counted again, with a later tick, by the next collection.
    io.sent.clear();
  }
  std::vector<moved_entry> moved_to(uint32_t receiver, uint32_t mover) const {
    std::vector<moved_entry> out;
    for (const moved_entry& e : moved)
      if (e.receiver == receiver && e.mover == mover) out.push_back(e);
    return out;
  }
  // An acknowledgement entry is 6 bytes, a 16-bit session id and a 32-bit checksum, so 10 bytes
  // with the type carry exactly one. The size given here includes the type, while the handler gets
  // the size of the body.
  void acknowledge(uint32_t receiver, uint32_t mover, uint32_t checksum, uint32_t size = 10) {
    std::vector<uint8_t> job(size, 0);
    put_u32le(job.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
    if (size >= 10) {
      put_u16le(job.data() + 4, session_id(mover));
      put_u32le(job.data() + 6, checksum);
    }
    treat_request_avatar_move_ack(0, receiver, size - 4, job.data() + 4);
  }
  // True while the relay still waits for this receiver to acknowledge the mover. The tick found
  // with it is not needed.
  bool unacknowledged(uint32_t receiver, uint32_t mover) {
    uint32_t tick;
    return relay_tables().unacknowledged_moves.find(receiver, mover, tick);
  }
  bool pending(uint32_t receiver, uint32_t mover) {
    uint32_t tick;
    return relay_tables().pending_move_sends.find(receiver, mover, tick);
  }
  // The due of a pending send; 0 when none is pending.
  uint32_t pending_tick(uint32_t receiver, uint32_t mover) {
    uint32_t tick = 0;
    return relay_tables().pending_move_sends.find(receiver, mover, tick) ? tick : 0;
  }
  // Reads the entry for one session in the other's neighbour list. Each side keeps its own entry,
  // so tests look at both directions. The distances expected below are whole units plus one: 0 mm
  // gives 1, 249 units give 250.
  uint32_t link_distance(uint32_t of, uint32_t in) {
    return relay_links().record(in).neighbours.distance_of(of);
  }

  test::fake_server_io io;
  std::vector<moved_entry> moved;
  std::vector<uint32_t> event_sizes;
  std::vector<std::pair<uint32_t, uint32_t>> acks;        // {slot, tick}
  std::vector<std::pair<uint32_t, uint16_t>> departures;  // {to, session id}
};

struct relay_case {
  const char* name;
  std::function<void(MoveRelay&)> run;
};

// A failed ASSERT returns from its own lambda only, so the cases after it still run.
const relay_case edge_cases[] = {
    {"a 50 ms mover 500 units away: the first due holds, the latest move goes",
     [](MoveRelay& t) {
       // Times are counted from the current clock because earlier cases have already moved it.
       uint32_t start = t.io.now;
       t.join(1, {0});
       // One millimetre short of 500 units gives 499 whole units plus one, and the delay is one
       // millisecond per unit, so the first send is due at start + 500.
       t.join(2, {500 * unit_mm - 1});  // view distance 500
       for (uint32_t i = 1; i <= 9; ++i) {
         t.run_until(start + 50 * i);
         EXPECT_TRUE(t.moved_to(2, 1).empty()) << i;
         // The nine reports bring the mover only 90 mm closer, which leaves the distance at 500.
         // If each report pushed the due back, nothing would have been sent by start + 500.
         ASSERT_EQ(t.move(1, {i * 10, 0, uint16_t(i)}), 0);
       }
       t.run_until(start + 500);
       auto got = t.moved_to(2, 1);
       ASSERT_EQ(got.size(), 1u);
       EXPECT_EQ(got[0].tick, start + 500);
       EXPECT_EQ(got[0].heading, 9);
       EXPECT_EQ(got[0].x, 90u << 8);
     }},
    {"a jump of 251 units refreshes the links at once, of 250 queues a refresh",
     [](MoveRelay& t) {
       t.join(1);
       t.join(2);
       ASSERT_EQ(t.link_distance(1, 2), 1u);
       // The comparison is with the place of the last refresh. At 250 the link keeps its old
       // distance until the next tick's refresh task reaches the session.
       t.move(1, {249 * unit_mm});  // relay distance 250
       EXPECT_EQ(t.link_distance(1, 2), 1u);
       t.tick();  // task 1 refreshes it
       EXPECT_EQ(t.link_distance(1, 2), 250u);
       t.move(1, {499 * unit_mm});  // 250 units further, relay distance 251
       EXPECT_EQ(t.link_distance(1, 2), 500u);
       EXPECT_EQ(t.link_distance(2, 1), 500u);
     }},
    {"an acknowledgement of an older entry leaves the wait: resent 3000 ms after the last send",
     [](MoveRelay& t) {
       t.join(1);
       t.join(2, {10 * unit_mm});
       // At 10 units the delay is 11 ms, so the single tick at 16 ms already sends.
       t.run_until(t.io.now + 16);
       auto first = t.moved_to(2, 1);
       ASSERT_EQ(first.size(), 1u);
       t.move(1, {100});
       t.run_until(t.io.now + 32);
       auto second = t.moved_to(2, 1);
       ASSERT_EQ(second.size(), 2u);
       uint32_t last_send = second[1].tick;
       // This checksum belongs to the first entry, but the relay now waits for the second, so the
       // wait must stand.
       t.acknowledge(2, 1, first[0].checksum);
       EXPECT_TRUE(t.unacknowledged(2, 1));
       // One millisecond before the resend is due, a tick runs and must send nothing; the next
       // call lands on the due itself.
       t.run_until(last_send + 2999);
       EXPECT_EQ(t.moved_to(2, 1).size(), 2u);
       t.run_until(last_send + 3000);
       auto third = t.moved_to(2, 1);
       ASSERT_EQ(third.size(), 3u);
       EXPECT_EQ(third[2].tick, last_send + 3000);
       EXPECT_EQ(third[2].x, 100u << 8);
       t.acknowledge(2, 1, third[2].checksum);
       EXPECT_FALSE(t.unacknowledged(2, 1));
     }},
    {"a hidden session is never relayed, its sends are consumed, it still receives",
     [](MoveRelay& t) {
       t.join(1);
       t.join(2);
       // Session 1 is hidden after joining, so a send about it is already pending. That send has
       // to be used up without leaving a wait for an acknowledgement, which would otherwise cause
       // resends.
       t.hide(1);
       t.move(1, {50});
       t.move(2, {60});
       t.run_until(t.io.now + 100);
       EXPECT_TRUE(t.moved_to(2, 1).empty());
       EXPECT_FALSE(t.pending(2, 1));
       EXPECT_FALSE(t.unacknowledged(2, 1));
       EXPECT_EQ(t.moved_to(1, 2).size(), 1u);
     }},
    {"a 500 ms reporter is acknowledged once, 1000 ms after its last report",
     [](MoveRelay& t) {
       t.join(1);
       uint32_t last = 0;
       // Reports come 500 ms apart and each replaces the queued acknowledgement with one due 1000
       // ms later, so none comes due while the session keeps reporting.
       for (int i = 0; i < 5; ++i) {
         t.move(1, {uint32_t(i)});
         last = t.io.now;
         t.run_until(t.io.now + 500);
       }
       EXPECT_TRUE(t.acks.empty());
       t.run_until(last + 999);
       EXPECT_TRUE(t.acks.empty());
       t.run_until(last + 1000);
       ASSERT_EQ(t.acks.size(), 1u);
       EXPECT_EQ(t.acks[0].second, last + 1000);
       // Runs well past the due to show that the acknowledgement is not repeated.
       t.run_until(last + 3000);
       EXPECT_EQ(t.acks.size(), 1u);
     }},
    {"acknowledgements of 4 and 9 bytes carry no entry, of 10 bytes one",
     [](MoveRelay& t) {
       t.join(1);
       t.join(2);
       t.run_until(t.io.now + 16);
       auto got = t.moved_to(2, 1);
       ASSERT_EQ(got.size(), 1u);
       t.acknowledge(2, 1, got[0].checksum, 4);
       EXPECT_TRUE(t.unacknowledged(2, 1));
       std::vector<uint8_t> nine(9, 0);
       put_u32le(nine.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
       put_u16le(nine.data() + 4, session_id(1));
       put_u32le(nine.data() + 5, got[0].checksum);  // cut short: no whole entry
       // The body is 5 bytes, one short of an entry, and must be ignored rather than read past its
       // end.
       treat_request_avatar_move_ack(0, 2, 5, nine.data() + 4);
       EXPECT_TRUE(t.unacknowledged(2, 1));
       t.acknowledge(2, 1, got[0].checksum, 10);
       EXPECT_FALSE(t.unacknowledged(2, 1));
     }},
    {"the first session has no links, the second is linked with it",
     [](MoveRelay& t) {
       // -1 stands for an empty relay.
       EXPECT_EQ(relay_tables().last_entered_slot, -1);
       t.join(5);
       EXPECT_TRUE(relay_links().record(5).neighbours.empty());
       EXPECT_EQ(relay_tables().last_entered_slot, 5);
       t.join(7, {3 * unit_mm});
       EXPECT_EQ(relay_tables().last_entered_slot, 7);
       EXPECT_EQ(t.link_distance(7, 5), 4u);
       EXPECT_EQ(t.link_distance(5, 7), 4u);
       EXPECT_TRUE(t.pending(5, 7) && t.pending(7, 5));
     }},
    {"a leave is announced on channel 3 to every linked session",
     [](MoveRelay& t) {
       for (uint32_t s : {1u, 2u, 3u}) t.join(s);
       leave_move_relay(2);
       t.tick();
       EXPECT_EQ(t.departures, (std::vector<std::pair<uint32_t, uint16_t>>{
                                   {1, session_id(2)}, {3, session_id(2)}}));
       // The record stays in the left state until reset_relay_record frees it; leaving alone does
       // not make it free.
       EXPECT_EQ(relay_record(2).state, uint32_t(relay_left));
       EXPECT_EQ(relay_tables().last_entered_slot, 3);
       EXPECT_FALSE(relay_links().record(1).neighbours.contains(2));
       EXPECT_FALSE(t.pending(1, 2) || t.pending(2, 1));
       reset_relay_record(2);
       EXPECT_EQ(relay_record(2).state, uint32_t(relay_free));
       leave_move_relay(1);
       leave_move_relay(3);
       // Once the last entered session has left and no other remains, the value falls back to -1.
       EXPECT_EQ(relay_tables().last_entered_slot, -1);
     }},
    {"both sides of the seam at column 255 are near",
     [](MoveRelay& t) {
       // The columns form a ring: from 65000 mm in column 255 it is 536 mm to the seam and 500
       // more to session 2. That is one whole unit, hence distance 2.
       t.join(1, {65000, 255});
       t.join(2, {500, 0});
       EXPECT_EQ(t.link_distance(1, 2), 2u);  // 1036 mm
       EXPECT_TRUE(relay_links().appearance_bit(1, 2));
     }},
    {"a report changes no due that has come; after the wrap the old dues are lowered",
     [](MoveRelay& t) {
       // Starts shortly before the wrap, so the dues lie at 0xFFFF01F4.
       t.io.now = 0xFFFF0000u;
       t.join(1, {0});
       t.join(2, {500 * unit_mm - 1});  // view distance 500 both ways
       EXPECT_EQ(t.pending_tick(2, 1), 0xFFFF0000u + 500);
       t.io.now += 600;  // both dues have come, nothing was sent yet
       t.move(1, {10});
       EXPECT_EQ(t.pending_tick(2, 1), 0xFFFF0000u + 500);
       EXPECT_EQ(t.pending_tick(1, 2), 0xFFFF0000u + 500);
       // As a plain number 0xFFFF01F4 is larger than 0x100, so the due counts as still ahead and
       // the new one, 0x2F4, is lower and replaces it.
       t.io.now = 0x100;  // past the wrap the old dues lie ahead
       t.move(1, {20});
       EXPECT_EQ(t.pending_tick(2, 1), 0x100u + 500);
       EXPECT_EQ(t.pending_tick(1, 2), 0x100u + 500);
       t.io.now = 0x100 + 400;
       // At distance 100 the new due would be 0x100 + 400 + 100, the very tick already set, so
       // neither due moves.
       t.move(1, {400 * unit_mm});  // a jump to 100 units from 2
       EXPECT_EQ(t.pending_tick(2, 1), 0x100u + 500);
       EXPECT_EQ(t.pending_tick(1, 2), 0x100u + 500);
       t.io.now = 0x100 + 500;
       t.move(1, {400 * unit_mm + 1});  // the dues have come: unchanged
       EXPECT_EQ(t.pending_tick(2, 1), 0x100u + 500);
       t.tick();
       auto got = t.moved_to(2, 1);
       ASSERT_EQ(got.size(), 1u);
       // The due was kept but the position was not: what goes out is the place at the time of
       // sending.
       EXPECT_EQ(got[0].x, (400 * unit_mm + 1) << 8);
       EXPECT_EQ(t.moved_to(1, 2).size(), 1u);
     }},
    {"a leave takes its pairs away; a session entering again is scheduled with the rest",
     [](MoveRelay& t) {
       uint32_t start = t.io.now;
       // The sessions stand at 10, 20 and 30 units, so 1 and 2 are at distance 11, and their sends
       // fall due at start + 11.
       for (uint32_t s : {1u, 2u, 3u}) t.join(s, {s * 10 * unit_mm});
       t.io.now += 1000;
       leave_move_relay(3);
       reset_relay_record(3);
       const pair_tick_set& pending = relay_tables().pending_move_sends;
       // Only the pairs with session 2 remain, one in each direction.
       EXPECT_EQ(pending.count_as_receiver(1), 1u);
       EXPECT_EQ(pending.count_as_subject(1), 1u);
       t.move(1, {10 * unit_mm + 5});
       EXPECT_EQ(t.pending_tick(2, 1), start + 11);
       EXPECT_FALSE(t.pending(3, 1) || t.pending(1, 3));
       t.join(3, {10 * unit_mm});  // on 1's place
       // Session 3 now stands 5 mm from session 1, which is distance 1, so its due is one
       // millisecond after entering at start + 1000.
       EXPECT_EQ(t.pending_tick(3, 1), start + 1001);
       t.move(1, {10 * unit_mm + 6});
       EXPECT_EQ(t.pending_tick(3, 1), start + 1001);
       EXPECT_EQ(t.pending_tick(2, 1), start + 11);
       t.io.now += 1;
       t.tick();
       EXPECT_EQ(t.moved_to(2, 1).size(), 1u);
       EXPECT_EQ(t.moved_to(3, 1).size(), 1u);
       // Session 3 receives the report made after it entered, not the position it was first
       // scheduled with.
       EXPECT_EQ(t.moved_to(3, 1)[0].x, (10 * unit_mm + 6) << 8);
     }},
    {"a jump towards a receiver brings forward a due that has not come",
     [](MoveRelay& t) {
       uint32_t start = t.io.now;
       t.join(1, {0});
       t.join(2, {500 * unit_mm - 1});
       t.io.now += 100;
       // The new due is start + 100 + 100, earlier than the start + 500 set on entering, so it
       // wins.
       t.move(1, {400 * unit_mm});  // 100 units from 2
       EXPECT_EQ(t.pending_tick(2, 1), start + 200);
       EXPECT_EQ(t.pending_tick(1, 2), start + 200);
       t.run_until(start + 200);
       ASSERT_EQ(t.moved_to(2, 1).size(), 1u);
       EXPECT_EQ(t.moved_to(2, 1)[0].tick, start + 200);
     }},
    {"a tick stops after more than 1024 bytes; the rest goes first next tick",
     [](MoveRelay& t) {
       // All stand on one spot at distance 1, so each receiver has 29 movers due at the same tick
       // and the order falls to the receiver.
       for (uint32_t s = 0; s < 30; ++s) t.join(s);
       t.run_until(t.io.now + 1);
       // Receiver 0's movers in events of 13, 13 and 3 entries, then stop.
       EXPECT_EQ(t.event_sizes, (std::vector<uint32_t>{498, 498, 118}));
       t.event_sizes.clear();
       t.run_until(t.io.now + 16);
       EXPECT_EQ(t.event_sizes, (std::vector<uint32_t>{498, 498, 118}));
       ASSERT_EQ(t.moved.size(), 58u);
       EXPECT_EQ(t.moved[29].receiver, 1u);  // receiver 1 next, none of 2 yet
       EXPECT_EQ(t.moved.back().receiver, 1u);
     }},
};

TEST_F(MoveRelay, EdgeCases) {
  // SetUp runs once for the whole table, so everything a case may leave behind is cleared here.
  // The clock is not set back.
  for (const relay_case& c : edge_cases) {
    SCOPED_TRACE(c.name);
    clear_move_relay();
    for (uint32_t s = 0; s < 40; ++s) reset_session_state(s);
    moved.clear();
    acks.clear();
    departures.clear();
    event_sizes.clear();
    io.sent.clear();
    c.run(*this);
  }
}

// Dues on both sides of the counter's wrap must be sent in time, neither missed nor early.
// Distances are 25 between 1 and 2 and 80 between 2 and 3.
TEST_F(MoveRelay, TheTickCounterWraps) {
  io.now = 0xFFFFFFE0u;
  join(1);
  join(2, {24 * unit_mm});      // due 0xFFFFFFF9 both ways
  join(3, {(24 + 79) * unit_mm});  // due 0xFFFFFFE0 + 80 = 0x30 from 2
  move(1, {1});                 // acknowledged at 0x3C8
  // Entries are ordered by plain tick, so 0xFFFFFFF9 sorts behind 0x30 although it came due 39 ms
  // ago. A walk that stopped at the first entry not yet due would miss it.
  io.now = 0x20;                // past the wrap: the whole set is walked
  tick();
  EXPECT_EQ(moved_to(2, 1).size(), 1u);
  EXPECT_EQ(moved_to(1, 2).size(), 1u);
  EXPECT_TRUE(moved_to(3, 2).empty());
  run_until(0x30);
  EXPECT_EQ(moved_to(3, 2).size(), 1u);
  EXPECT_TRUE(acks.empty());
  run_until(0x3C8);
  EXPECT_EQ(acks.size(), 1u);
}

TEST_F(MoveRelay, RequestsCheckTheSession) {
  EXPECT_EQ(move(9, {}), -1);  // not logged in
  join(9);
  EXPECT_EQ(move(9, {}), 0);
  // After the type come one byte for the reason and then the position, unaligned from byte 5.
  uint8_t job[21] = {};
  put_u32le(job, REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  job[4] = 7;
  put_u32le(job + 5, 0x01020304);
  // The handler returns -1 here as well as for a session outside the relay, so only the stored
  // fields show whether the request was taken.
  EXPECT_EQ(treat_request_client_disconnects_now(0, 9, job), -1);
  EXPECT_EQ(session_of(9).u8(session_left_on_request), 1);
  EXPECT_EQ(session_of(9).u8(session_leave_reason), 7);
  uint32_t place[3];
  get_avatar_position(9, place);
  EXPECT_EQ(place[0], 0x01020304u);
  // Not in the relay: nothing is written.
  session_of(10).set_login_state(login_done);
  EXPECT_EQ(treat_request_client_disconnects_now(0, 10, job), -1);
  EXPECT_EQ(session_of(10).u8(session_left_on_request), 0);
}

using pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The relay's sets against a plain transcription (std::set by key and by
// (value, key)) under random operations: same contents, same orders.
TEST(MoveRelaySets, PairTicksKeepBothOrders) {
  // Eight slots give just 64 keys, so inserts, overwrites and erases often meet a key already
  // present.
  pair_tick_set ours;
  std::map<uint32_t, uint32_t> by_key;
  std::set<std::pair<uint32_t, uint32_t>> by_value;
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    uint32_t key = pair_key(random() % 8, random() % 8);
    // About a quarter of the ticks lie just below the wrap. The set orders them as plain numbers,
    // so these come last.
    uint32_t tick = random() % 16 + (random() % 4 == 0 ? 0xFFFFFFF0u : 0);
    switch (random() % 3) {
      case 0: {
        bool fresh = !by_key.count(key);
        // insert must refuse a key it already holds and keep the old tick; assign overwrites.
        EXPECT_EQ(ours.insert(key, tick), fresh);
        if (fresh) by_key[key] = tick, by_value.insert({tick, key});
        break;
      }
      case 1:
        // The old pair must go before by_key changes, because its tick is needed to find it.
        if (by_key.count(key)) by_value.erase({by_key[key], key});
        by_key[key] = tick;
        by_value.insert({tick, key});
        ours.assign(key, tick);
        break;
      default:
        EXPECT_EQ(ours.erase(key), by_key.count(key) == 1);
        if (by_key.count(key)) by_value.erase({by_key[key], key}), by_key.erase(key);
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  for (uint64_t e : ours.by_tick())
    walked.push_back({pair_tick_set::entry_tick(e), pair_tick_set::entry_key(e)});
  EXPECT_EQ(walked, pairs(by_value.begin(), by_value.end()));
  for (auto [key, tick] : by_key) {
    uint32_t a = 0, b = 0;
    // The same pair is looked up from the receiver's side and from the subject's side; both must
    // give the latest tick.
    ASSERT_TRUE(ours.find(key_receiver(key), key_subject(key), a));
    ASSERT_TRUE(ours.find_by_subject(key_receiver(key), key_subject(key), b));
    EXPECT_EQ(a, tick);
    EXPECT_EQ(b, tick);
  }
  // Per slot: counts as receiver and subject, and a tick bound that never
  // claims less than the largest tick, exact after a rescan.
  for (uint32_t slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    uint32_t as_receiver = 0, as_subject = 0, largest = 0;
    for (auto [key, tick] : by_key) {
      // A pair whose receiver and subject are the same slot counts once in each role.
      if (key_receiver(key) != slot && key_subject(key) != slot) continue;
      as_receiver += key_receiver(key) == slot;
      as_subject += key_subject(key) == slot;
      largest = std::max(largest, tick);
    }
    EXPECT_EQ(ours.count_as_receiver(slot), as_receiver);
    EXPECT_EQ(ours.count_as_subject(slot), as_subject);
    // An erase may leave the bound too high, so before the rescan only the lower side can be
    // tested. The check on largest keeps the subtraction from wrapping at 0.
    if (largest > 0) { EXPECT_FALSE(ours.ticks_at_most(slot, largest - 1)); }
    ours.rescan_tick_bounds(slot);
    EXPECT_TRUE(ours.ticks_at_most(slot, largest));
    if (largest > 0) { EXPECT_FALSE(ours.ticks_at_most(slot, largest - 1)); }
  }
  ours.clear();
  EXPECT_EQ(ours.count_as_receiver(3), 0u);
  EXPECT_TRUE(ours.ticks_at_most(3, 0));
}

// Six distances over forty sessions give many ties, which must be ordered by session.
TEST(MoveRelaySets, NeighboursKeepBothOrders) {
  auto ours = std::make_unique<neighbour_set>();
  std::map<uint32_t, uint32_t> by_session;
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    uint32_t s = random() % 40, d = random() % 6 + 1;
    switch (random() % 3) {
      case 0: EXPECT_EQ(ours->insert(s, d), by_session.emplace(s, d).second); break;
      case 1:
        // update changes only a session already present and must not add one.
        EXPECT_EQ(ours->update(s, d), by_session.count(s) == 1);
        if (by_session.count(s)) by_session[s] = d;
        break;
      default: EXPECT_EQ(ours->erase(s), by_session.erase(s) == 1);
    }
    // Comparing the whole order at intervals also catches a fault that later operations would
    // cover up.
    if (i % 97 == 0) {
      std::set<std::pair<uint32_t, uint32_t>> by_distance;
      for (auto [k, v] : by_session) by_distance.insert({v, k});
      ASSERT_EQ(ours->by_distance(), pairs(by_distance.begin(), by_distance.end()));
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  ours->for_each_by_session([&](uint32_t s, uint32_t d) { walked.push_back({s, d}); });
  EXPECT_EQ(walked, pairs(by_session.begin(), by_session.end()));
  EXPECT_EQ(ours->size(), by_session.size());
}

TEST(MoveRelaySets, RefreshQueueIsFirstInFirstOut) {
  refresh_queue_set q;
  EXPECT_TRUE(q.insert(5));
  EXPECT_TRUE(q.insert(3));
  // A repeated insert is refused and keeps the first place, so 5 still comes out before 9.
  EXPECT_FALSE(q.insert(5));
  EXPECT_TRUE(q.insert(9));
  EXPECT_TRUE(q.erase(3));
  uint32_t slot;
  std::vector<uint32_t> order;
  while (q.pop_first(slot)) order.push_back(slot);
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 9}));
}

// The acknowledgement queue against a plain list in arrival order, over
// enough reports to wrap its array many times: same events, same order.
TEST(MoveRelaySets, AcknowledgementQueueKeepsArrivalOrder) {
  // send_due is not given this object, yet its jobs are read from it below, so it must exist
  // before the queue sends.
  test::fake_server_io io;
  auto ours = std::make_unique<move_ack_queue>();
  std::vector<move_ack_queue::entry> plain;
  std::vector<std::pair<uint32_t, uint32_t>> expected;  // {slot, checksum}
  std::mt19937 random(5);
  uint32_t now = 0xFFFF0000u;  // runs across the wrap of the tick counter
  for (int i = 0; i < 30000; ++i) {
    uint32_t slot = random() % 1024;
    switch (random() % 8) {
      case 0:
        // Dropping a slot that has nothing queued must change nothing.
        ours->drop(slot);
        for (size_t k = 0; k < plain.size(); ++k)
          if (plain[k].slot == slot) {
            plain.erase(plain.begin() + long(k));
            break;
          }
        break;
      case 1:
        now += random() % 400;
        ours->send_due(EVENT_TYPE_MY_AVATAR_MOVE_ACK, now);
        // The clock only moves forward and each due is 1000 ms after its report, so arrival order
        // is also due order and looking at the front is enough.
        while (!plain.empty() && tick_has_come(now, plain.front().due)) {
          expected.push_back({plain.front().slot, plain.front().checksum});
          plain.erase(plain.begin());
        }
        break;
      default: {
        // The step number makes each report's checksum unique, so the events sent show which
        // report was acknowledged.
        uint32_t checksum = uint32_t(i);
        // A slot has at most one entry, and a new report moves it to the back with its new due.
        ours->replace(slot, checksum, now + 1000);
        for (size_t k = 0; k < plain.size(); ++k)
          if (plain[k].slot == slot) {
            plain.erase(plain.begin() + long(k));
            break;
          }
        plain.push_back({slot, checksum, now + 1000});
      }
    }
    ASSERT_EQ(ours->size(), plain.size());
  }
  for (size_t k = 0; k < plain.size(); k += 97) {
    EXPECT_EQ(ours->at(uint32_t(k)).slot, plain[k].slot);
    EXPECT_EQ(ours->at(uint32_t(k)).checksum, plain[k].checksum);
  }
  std::vector<std::pair<uint32_t, uint32_t>> sent;
  for (const test::sent_job& j : io.sent) {
    ASSERT_EQ(j.job.size(), 8u);
    EXPECT_EQ(j.channel, 0);
    sent.push_back({j.session, get_u32le(j.job.data() + 4)});
  }
  EXPECT_EQ(sent, expected);
  // Guards against a run in which both lists match because hardly anything was sent.
  EXPECT_GT(expected.size(), 5000u);
}

// A true result means outside; loopback and the private IPv4 ranges count as local, even in their
// IPv6-mapped form.
TEST(RelayQueries, AddressesOutsideTheLocalNetwork) {
  struct {
    net_address address;
    bool outside;
  } cases[] = {{make_ipv4_mapped(127, 0, 0, 1), false}, {make_ipv4_mapped(192, 168, 1, 2), false},
               {make_ipv4_mapped(10, 1, 1, 1), false},  {make_ipv4_mapped(8, 8, 8, 8), true}};
  for (auto& c : cases) EXPECT_EQ(classify_address(c.address.bytes), c.outside);
}

}  // namespace
}  // namespace tavrin
