/*
 * Tests messages between servers and the exchange of home-server lists, using recorded network
 * calls, a settable clock and rows in the server tables. Incoming jobs mostly go straight to their
 * handlers, and the outcome is read from script events, trace text or stored rows. Outgoing
 * messages start from a direct send or from the queue that the tick empties, and show up in io
 * with the connections opened and the close delays set. take_script_events() and sent_messages()
 * empty what they return, so a check sees only what happened since the previous call.
 */
#include "server/services/intertavrin_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "messages_fixture.h"
#include "server/core/server_transaction.h"
#include "server/services/home_servers.h"
#include "server/services/intertavrin_queue.h"
#include "server/services/server_links.h"
#include "server/services/url_list.h"

namespace tavrin {
namespace {

// Each byte is repeated to fill an 8-byte server id. SetUp stores an address row for peer but none
// for stranger.
constexpr uint8_t own = 0xAA, peer = 0xBB, stranger = 0xCC;
constexpr uint16_t peer_port = 13500;
// The case table in ReceivingRules writes connection 5 as a plain number, so the two must change
// together.
constexpr uint32_t peer_connection_number = 5, other_connection = 6;
constexpr uint32_t target_object = 77;

class IntertavrinMessagesTest : public test::MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    store_server(peer, peer_port, 1);
    // A sender is checked against the connection its message came on. Connection 5 comes from the
    // port in peer's row and connection 6 from 14444, so only 5 may speak for peer.
    connect_from(peer_connection_number, peer_port);
    connect_from(other_connection, 14444);
    store_script_item(target_object, 1, "listener");
  }
  int32_t receive(uint32_t connection, const std::vector<uint8_t>& job) {
    return treat_request_intertavrin_message(6, connection, uint32_t(job.size()), job.data());
  }
  // A script message from the peer to the target object.
  static std::vector<uint8_t> from_peer(uint32_t number, uint8_t sender = peer,
                                        uint8_t target = own, size_t units = 2) {
    // units counts 16-bit characters: the default of 2 gives 4 bytes of text and a job of 82 + 2 x
    // 2 = 86 bytes.
    return message_job(number, sender, 9, 0x42, target, target_object, "x",
                       std::vector<uint8_t>(units * 2, 0x61));
  }
};

TEST_F(IntertavrinMessagesTest, ReceivingRules) {
  struct arrival {
    uint32_t connection;
    std::vector<uint8_t> job;
  };
  std::vector<uint8_t> short_job = from_peer(3);
  // The job is now 85 bytes long while its length field still calls for 86.
  short_job.pop_back();
  // The size agrees with the length, 82 + 2 x 1025 = 2132 bytes, so only the limit on the length
  // can refuse this job.
  std::vector<uint8_t> long_text = from_peer(3, peer, own, 1025);
  // A repeated number is dropped without a trace, unlike the refusals. Number 6 is still delivered
  // after 7, so accepting only numbers above the highest one seen would lose it. In the last row
  // the wrongly sent message must not use up number 3, or the real one would be dropped as a
  // repeat.
  struct case_row {
    const char* name;
    std::vector<arrival> arrivals;
    size_t delivered;
    bool traced;
  } cases[] = {
      {"the same number twice", {{5, from_peer(4)}, {5, from_peer(4)}}, 1, false},
      {"numbers 5, 7, 6", {{5, from_peer(5)}, {5, from_peer(7)}, {5, from_peer(6)}}, 3, false},
      {"a sender without a row", {{5, from_peer(3, stranger)}}, 0, true},
      {"another target", {{5, from_peer(3, peer, stranger)}}, 0, true},
      {"a length above 1024", {{5, long_text}}, 0, true},
      {"a size other than 82 + 2 x length", {{5, short_job}}, 0, true},
      {"the sender named from another connection, then from its own",
       {{other_connection, from_peer(3)}, {5, from_peer(3)}}, 1, true},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t row[server_url_row_size];
    read_server_row(1, row);
    // The cases share one peer row and several use number 3, so what was received in one case must
    // not influence the next.
    put_u32le(row + server_url_last_received, 0);
    ASSERT_EQ(db_update(server_tables[table_server_url2], row, sizeof row, "PRIMARY"), 0);
    test::trace_capture trace;
    // The handler returns 0 for refused messages too, so a refusal shows only in the trace and in
    // the missing event.
    for (const arrival& a : c.arrivals) EXPECT_EQ(receive(a.connection, a.job), 0);
    std::vector<test::queued_script_event> events = take_script_events();
    EXPECT_EQ(events.size(), c.delivered);
    EXPECT_EQ(trace.text().find("intertavrin message refused") != std::string::npos, c.traced);
    for (const auto& e : events) {
      EXPECT_EQ(e.object_id, target_object);
      EXPECT_EQ(e.event, script_event_tavrin_message_received);
      ASSERT_EQ(e.data.size(), tavrin_message_event_size);
      EXPECT_EQ(e.data[2086], peer);  // the sender
      EXPECT_EQ(get_u32le(e.data.data() + 16), 9u);
    }
  }
  // Accepted messages get the receiving close delay.
  EXPECT_FALSE(io.closes.empty());
  // The last case ended with an accepted message on connection 5, so its delay is the newest
  // entry. It is longer than the 50000 set after sending.
  EXPECT_EQ(io.closes.back(), (std::pair<uint32_t, uint32_t>{peer_connection_number, 60000}));
}

TEST_F(IntertavrinMessagesTest, ServerOnHighPortIgnoresOthersButHandlesItsOwn) {
  // With this port the server drops a message that ReceivingRules would deliver, and the handler
  // still returns 0.
  load_own_host_names(15000);
  EXPECT_EQ(receive(peer_connection_number, from_peer(1)), 0);
  EXPECT_TRUE(take_script_events().empty());
  server_transaction transaction;
  // The length argument of the send counts 16-bit units, so these 4 bytes go with a length of 2.
  std::vector<uint8_t> name = name32("x"), text(4, 0x61);
  EXPECT_EQ(send_intertavrin_message(sig(1).data(), 9, id(own).data(), target_object,
                                     name.data(), 2, text.data()),
            0);
  // A message to the server's own id becomes a script event directly and needs no connection.
  std::vector<test::queued_script_event> events = take_script_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data[2086], own);
  // Sending to another server returns 0 although nothing is opened or sent, so the caller cannot
  // tell from the result.
  EXPECT_EQ(send_intertavrin_message(sig(1).data(), 9, id(peer).data(), target_object,
                                     name.data(), 2, text.data()),
            0);
  EXPECT_TRUE(io.connects.empty());
  EXPECT_TRUE(sent_messages().empty());
}

TEST_F(IntertavrinMessagesTest, SendingNumbersAndCachesConnections) {
  server_transaction transaction;
  std::vector<uint8_t> name = name32("app"), text(6, 0x11);
  auto send = [&](uint8_t target) {
    return send_intertavrin_message(sig(0x42).data(), 0, id(target).data(), 3, name.data(), 3,
                                    text.data());
  };
  ASSERT_EQ(send(peer), 0);
  ASSERT_EQ(send(peer), 0);
  std::vector<test::sent_message> sent = sent_messages();
  ASSERT_EQ(sent.size(), 2u);
  // The second message reuses the cached connection. The first connection opened gets number 100
  // and the next one 101, which is how the checks below tell them apart.
  EXPECT_EQ(io.connects.size(), 1u);
  EXPECT_EQ(io.connects[0].second, peer_port);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].connection, 100u);
    EXPECT_EQ(sent[i].number, i + 1);
    EXPECT_EQ(sent[i].sender, own);
    EXPECT_EQ(sent[i].target, peer);
    EXPECT_EQ(sent[i].kind, 3u);
    EXPECT_EQ(sent[i].length, 3u);
    EXPECT_EQ(sent[i].text, text);
  }
  // The close delay of 50000 is longer than the 40000 for which the cache offers a connection, so
  // a reused connection still has time left before it closes.
  EXPECT_EQ(io.closes.back(), (std::pair<uint32_t, uint32_t>{100, 50000}));

  // 40 s after the last message the entry has expired: a new connection.
  io.now += 40001;
  ASSERT_EQ(send(peer), 0);
  EXPECT_EQ(io.connects.size(), 2u);
  EXPECT_EQ(sent_messages().at(0).connection, 101u);
  // A lost connection leaves the cache at once.
  forget_message_connection(101);
  ASSERT_EQ(send(peer), 0);
  EXPECT_EQ(io.connects.size(), 3u);
  // Numbers 1 to 3 went out over two earlier connections and the count goes on, so it belongs to
  // the target server and not to the connection. Starting again at 1 would risk the receiver
  // taking new messages for repeats.
  EXPECT_EQ(sent_messages().at(0).number, 4u);
  // No row, or no connection: -1 and nothing sent.
  EXPECT_EQ(send(stranger), -1);
  // The cached connection has to expire first, or the send would reuse it and never reach the
  // failing connect.
  io.now += 50000;
  io.next_connection = -1;
  EXPECT_EQ(send(peer), -1);
  EXPECT_TRUE(sent_messages().empty());
}

TEST_F(IntertavrinMessagesTest, TheTickSendsTheQueue) {
  app_message_record record;
  std::memset(record.target_server_id, peer, 8);
  record.kind = 9;
  std::memset(record.user, 0x42, 16);
  queue_intertavrin_message(record);
  {
    // The tick runs inside a transaction, which ends with this block before the results are read.
    server_transaction transaction;
    send_queued_messages_and_timeouts();
  }
  std::vector<test::sent_message> sent = sent_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 9u);
  EXPECT_EQ(sent[0].object, 0u);
  EXPECT_EQ(sent[0].user, 0x42);
  // The tick has taken the record off the queue, so the next tick will not send it again.
  EXPECT_TRUE(take_intertavrin_messages().empty());
}

TEST_F(IntertavrinMessagesTest, ScriptMessageToObjectZeroReachesItemsByName) {
  // Only items 10 and 11 may get the message. Item 12 shows that the whole name must match and not
  // just its beginning, 13 is not running, and 14 has the right name and state but a last argument
  // of 2.
  store_script_item(10, 1, "door");
  store_script_item(11, 2, "door");
  store_script_item(12, 1, "doorbell");
  store_script_item(13, 1, "door", item_state_not_running);
  store_script_item(14, 1, "door", item_state_running, 2);
  server_transaction transaction;
  std::vector<uint8_t> name = name32("door"), text = {'h', 0, 'i', 0};
  ASSERT_EQ(send_intertavrin_message(sig(0x42).data(), 9, id(own).data(), 0, name.data(), 2,
                                     text.data()),
            0);
  std::vector<test::queued_script_event> events = take_script_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].object_id, 10u);
  EXPECT_EQ(events[1].object_id, 11u);
  for (const auto& e : events) {
    EXPECT_EQ(e.event, script_event_tavrin_message_received);
    EXPECT_EQ(e.data[0], 0x42);
    // The text starts at 22 and has room for 1024 units, or 2048 bytes, so the next field is at
    // 2070 and the sending server's id 16 bytes later at 2086, however short the text is.
    EXPECT_EQ(get_u16le(e.data.data() + 20), 2u);
    EXPECT_EQ(e.data[22], 'h');
    EXPECT_EQ(e.data[24], 'i');
    EXPECT_EQ(e.data[2070], 0x42);
    EXPECT_EQ(e.data[2086], own);
  }
}

class HomeServersTest : public test::MessagesTest {};

TEST_F(HomeServersTest, ChangedHomeServersAreAskedAfterTheStampAndMergedByStamp) {
  // base lies 1000000000 before now, so small offsets from it still give stamps in the past.
  const int64_t base = int64_t(test::fake_filetime) - 1000000000;
  store_home_servers(0x01, {0xAA}, base + 10);
  store_home_servers(0x02, {0xAA, 0xBB}, base + 20);
  store_home_servers(0x03, {0xBB}, base + 30);
  // Older than the lifetime by the distance from base to now, so this row must be neither reported
  // nor kept.
  store_home_servers(0x05, {0xBB}, base - home_servers_lifetime);
  uint8_t ask[12];
  put_u32le(ask, REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS);
  // The stamp falls between two rows: the one at base + 10 is left out, those at + 20 and + 30 are
  // returned.
  put_u64le(ask + 4, uint64_t(base + 15));
  EXPECT_EQ(treat_request_ask_changed_home_servers(7, 3, ask), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  std::vector<uint8_t> reply = io.sent[0].job;
  io.sent.clear();
  // An entry takes 56 bytes: 16 for the user, 8 for the stamp and 32 for home server ids of 8
  // bytes each. With the 8-byte header, two entries make 120.
  ASSERT_EQ(reply.size(), 8u + 2 * 56);
  EXPECT_EQ(get_u32le(reply.data()), REPLY_TYPE_CHANGED_HOME_SERVERS);
  EXPECT_EQ(get_u32le(reply.data() + 4), 2u);
  EXPECT_EQ(reply[8], 0x02);
  EXPECT_EQ(reply[8 + 56], 0x03);

  // The polled peer answers: an older entry is skipped, a newer one and a
  // new user are stored, a stamp in the future is stored as now, and the
  // peer's home stamp becomes the newest.
  store_server(0xDD, 14500, 9);
  // An answer is accepted only on the connection that the poll uses, so the poll has to come
  // first.
  poll_next_peer();
  int32_t connection = peer_connection();
  ASSERT_GE(connection, 0);
  int64_t now = int64_t(test::fake_filetime);
  std::vector<uint8_t> answer(8 + 3 * 56, 0);
  put_u32le(answer.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  put_u32le(answer.data() + 4, 3);
  // The stamps decide: 0x01 at + 5 loses to its stored + 10, 0x03 at + 40 beats its + 30, and 0x04
  // has no row yet.
  struct { uint8_t user; int64_t stamp; uint8_t home; } entries[] = {
      {0x01, base + 5, 0xEE}, {0x03, base + 40, 0xEE}, {0x04, now + 1000000000, 0xEE}};
  for (int i = 0; i < 3; ++i) {
    uint8_t* e = answer.data() + 8 + 56 * i;
    std::memset(e, entries[i].user, 16);
    put_i64le(e + 16, entries[i].stamp);
    std::memset(e + 24, entries[i].home, 8);
  }
  // From another connection, or with a wrong size: refused.
  EXPECT_EQ(test::dispatched_result(uint32_t(connection) + 1, answer), -1);
  // One byte short of the 8 + 3 x 56 = 176 that a count of 3 calls for. Neither refusal may end
  // the poll, since the same answer is accepted right after.
  EXPECT_EQ(treat_reply_changed_home_servers(7, uint32_t(connection), uint32_t(answer.size()) - 1,
                                             answer.data()),
            -1);
  ASSERT_EQ(treat_reply_changed_home_servers(7, uint32_t(connection), uint32_t(answer.size()),
                                             answer.data()),
            0);
  auto home_of = [](uint8_t user, int64_t& stamp) {
    // The user bytes alone serve as the key; the lookup then fills the buffer with the row it
    // finds.
    uint8_t row[home_servers_row_size] = {};
    std::memset(row, user, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_rhs], row, sizeof row, search_equal, "user"), 0);
    stamp = get_i64le(row + home_servers_time);
    return row[home_servers_list];
  };
  int64_t stamp = 0;
  EXPECT_EQ(home_of(0x01, stamp), 0xAA);
  EXPECT_EQ(home_of(0x03, stamp), 0xEE);
  EXPECT_EQ(stamp, base + 40);
  EXPECT_EQ(home_of(0x04, stamp), 0xEE);
  // Checked as a range: the stored time may be a little later than the now read above, but must
  // stay below the claimed one.
  EXPECT_GE(stamp, now);
  EXPECT_LT(stamp, now + 1000000000);
  // A row unchanged for 365 days is gone.
  uint8_t old[home_servers_row_size] = {};
  std::memset(old, 0x05, 16);
  EXPECT_NE(db_retrieve(server_tables[table_rhs], old, sizeof old, search_equal, "user"), 0);
  uint8_t row[server_url_row_size];
  read_server_row(9, row);
  // stamp still holds the value of 0x04, the last row read. The peer's row takes this corrected
  // time, because keeping the claimed future one could make later asks pass over changes made
  // before it.
  EXPECT_EQ(get_i64le(row + server_url_home_stamp), stamp);
}

}  // namespace
}  // namespace tavrin
