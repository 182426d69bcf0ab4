#include "server/services/server_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/time_stamp.h"
#include "links_fixture.h"
#include "server/core/running_server.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/services/ban_list.h"
#include "server/services/domain_export.h"
#include "server/services/home_servers.h"
#include "server/services/server_trust.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/core/tables/layout_wsbu.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

class ServerLinksTest : public test::LinksDatabaseTest {
 protected:
  void store_peer(uint8_t key, uint8_t id, uint16_t port, uint8_t excluded = 0) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, key, 16);
    std::memset(row + server_url_server_id, id, 8);
    std::memcpy(row + server_url_host, "127.0.0.1", 9);
    put_u16le(row + server_url_port, port);
    row[server_url_listed] = excluded;
    put_u64le(row + server_url_since, 1000u + key);
    put_u64le(row + server_url_home_stamp, 5000u + key);
    ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
  }
  // The job types sent since the last look, with their channels.
  std::vector<std::pair<uint8_t, uint32_t>> sent_types() {
    std::vector<std::pair<uint8_t, uint32_t>> out;
    for (const auto& s : io.sent) out.push_back({s.channel, get_u32le(s.job.data())});
    io.sent.clear();
    return out;
  }
  void store_ban(uint8_t serial, int64_t stamp) {
    uint8_t row[ban_row_size] = {};
    std::memset(row + ban_serial, serial, 16);
    put_i64le(row + ban_stamp, stamp);
    put_i64le(row + ban_expiry, stamp + 1);
    put_u32le(row + ban_flags, 2);
    ASSERT_EQ(db_insert(server_tables[table_ban], row, sizeof row), 0);
  }
};

using sent_list = std::vector<std::pair<uint8_t, uint32_t>>;

// A row is trusted once this server's own poll of it is answered as its
// port owes: a domain list under the row's id on 13xxx, the changed home
// servers on 14xxx; only on the polled connection.
TEST_F(ServerLinksTest, APolledRowIsTrustedOnceItsPollIsAnswered) {
  auto row_of = [](uint8_t key) {
    std::vector<uint8_t> row(server_url_row_size, 0);
    std::memset(row.data() + server_url_checksum, key, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_server_url2], row.data(), row.size(), search_equal,
                          "PRIMARY"),
              0);
    return row;
  };
  auto domain_list = [](uint8_t id) {
    std::vector<uint8_t> job(28, 0);
    put_u32le(job.data(), EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
    std::memset(job.data() + 4, id, 8);
    put_u32le(job.data() + 20, 305);
    return job;
  };
  std::vector<uint8_t> no_home_servers(8, 0);
  put_u32le(no_home_servers.data(), REPLY_TYPE_CHANGED_HOME_SERVERS);
  auto answer_list = [&](uint32_t session, uint8_t id) {
    std::vector<uint8_t> job = domain_list(id);
    treat_event_obtain_export_domain_list(7, session, uint32_t(job.size()), job.data());
  };
  auto answer_home = [&](uint32_t session) {
    treat_reply_changed_home_servers(7, session, uint32_t(no_home_servers.size()),
                                     no_home_servers.data());
  };
  store_peer(1, 0x11, 13500);
  store_peer(2, 0x22, 13600);
  store_peer(3, 0x33, 14500);
  store_peer(4, 0x44, 14600);

  struct answer_case {
    const char* what;
    uint8_t key;
    std::function<void(uint32_t)> answer;
    bool trusted;
  };
  const answer_case cases[] = {
      {"13xxx: a list under the row's id", 1, [&](uint32_t c) { answer_list(c, 0x11); }, true},
      {"13xxx: a list under another id, then the home servers", 2,
       [&](uint32_t c) {
         answer_list(c, 0x99);
         answer_home(c);
       },
       false},
      {"14xxx: the home servers, from another connection", 3,
       [&](uint32_t c) { answer_home(c + 1); }, false},
      {"14xxx: the home servers", 4, [&](uint32_t c) { answer_home(c); }, true},
  };
  for (const answer_case& c : cases) {
    poll_next_peer();
    ASSERT_GE(peer_connection(), 0) << c.what;
    c.answer(uint32_t(peer_connection()));
    EXPECT_EQ(is_trusted_server_row(row_of(c.key).data()), c.trusted) << c.what;
  }
  // The 14xxx row that answered another connection is trusted after its
  // own poll answers, in the next cycle; a restart forgets it all.
  poll_next_peer();  // the cycle ends
  for (int i = 0; i < 3; ++i) poll_next_peer();
  answer_home(uint32_t(peer_connection()));
  EXPECT_TRUE(is_trusted_server_row(row_of(3).data()));
  forget_server_trust();
  EXPECT_FALSE(is_trusted_server_row(row_of(4).data()));
}

TEST_F(ServerLinksTest, ExportCycleVisitsEachPeerOnceThenEnds) {
  store_peer(1, 0x11, 13500);
  store_peer(2, 0x22, 14500);
  store_peer(3, 0x33, 13001, 1);  // an own address
  store_peer(4, 0x44, 15500);     // polls nobody: never connected to
  uint8_t page[wsbu_row_size] = {};
  put_i64le(page + wsbu_nr, 42);
  ASSERT_EQ(db_insert(server_tables[table_wsbu], page, sizeof page), 0);

  poll_next_peer();
  ASSERT_EQ(io.connects.size(), 1u);
  EXPECT_EQ(io.connects[0].second, 13500);
  EXPECT_EQ(io.connects[0].first, make_ipv4_mapped(127, 0, 0, 1));
  EXPECT_EQ(peer_connection(), 100);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& ask = io.sent[0].job;
  ASSERT_EQ(ask.size(), 24u);
  EXPECT_EQ(get_u32le(ask.data()), uint32_t(REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST));
  EXPECT_EQ(get_u64le(ask.data() + 4), 1001u);
  EXPECT_EQ(get_u32le(ask.data() + 12), 305u);
  EXPECT_EQ(ask[16], 0x11);
  EXPECT_EQ(sent_types(), (sent_list{{7, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST}}));

  // A peer on 14xxx gets the three requests at once (no ban list: none
  // stored), and the old peer connection is dropped.
  poll_next_peer();
  EXPECT_EQ(peer_connection(), 101);
  ASSERT_EQ(io.disconnects.size(), 1u);
  EXPECT_EQ(io.disconnects[0], (std::pair<uint32_t, bool>{100, false}));
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(get_i64le(io.sent[0].job.data() + 4), 42);
  EXPECT_EQ(get_u64le(io.sent[1].job.data() + 4), 5002u);
  EXPECT_EQ(sent_types(), (sent_list{{7, REQUEST_TYPE_GET_WEBSITE_UPDATE},
                                     {7, REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS}}));
  ASSERT_EQ(io.closes.size(), 1u);
  EXPECT_EQ(io.closes[0], (std::pair<uint32_t, uint32_t>{101, 300000}));

  // The own address and the 15xxx peer are passed over: the cycle ends.
  EXPECT_EQ(export_cycle_number(), 0u);
  poll_next_peer();
  EXPECT_EQ(export_cycle_number(), 1u);
  EXPECT_EQ(io.connects.size(), 2u);
  EXPECT_TRUE(io.sent.empty());
  // And starts again with the first row.
  poll_next_peer();
  ASSERT_EQ(io.connects.size(), 3u);
  EXPECT_EQ(io.connects[2].second, 13500);
  EXPECT_TRUE(peer_seen_recently(0));
  EXPECT_TRUE(peer_seen_recently(1));
  EXPECT_FALSE(peer_seen_recently(2));
}

TEST_F(ServerLinksTest, PollIntervalFollowsTheLastCycle) {
  store_peer(4, 0x44, 15500);  // every step ends a cycle
  // A server on 15000 never steps.
  load_own_host_names(15000);
  io.now = 2000000;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 0u);
  load_own_host_names(14999);
  io.now = 900000;  // not longer than the interval since tick 0
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 0u);
  io.now = 900001;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 1u);
  // A website page arrives in the next cycle: 15 minutes to its end ...
  note_peer_website_change();
  io.now += 900000;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 1u);
  io.now += 1;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 2u);
  // ... then 5 minutes, until a cycle passes without one.
  io.now += 300001;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 3u);
  io.now += 300001;
  poll_peer_domain_lists();
  EXPECT_EQ(export_cycle_number(), 3u);
}

TEST_F(ServerLinksTest, KeepAlivesGoToDomainListPeersFiveSecondsApart) {
  store_peer(1, 0x11, 13500);
  store_peer(2, 0x22, 13600);
  store_peer(3, 0x33, 14500);
  store_peer(4, 0x44, 13700, 1);
  store_peer(5, 0x55, 13800);
  const uint32_t start = io.now;
  auto step_at = [&](uint32_t t) {
    io.now = t;
    poll_peer_keep_alive();
  };
  step_at(start);
  step_at(start + 4999);
  step_at(start + 5000);
  step_at(start + 10000);
  step_at(start + 15000);  // no further peer: the next cycle is due 50 minutes after the first
  ASSERT_EQ(io.connects.size(), 3u);
  EXPECT_EQ(io.connects[0].second, 13500);
  EXPECT_EQ(io.connects[1].second, 13600);
  EXPECT_EQ(io.connects[2].second, 13800);
  for (const auto& s : io.sent) {
    EXPECT_EQ(s.channel, 1);
    ASSERT_EQ(s.job.size(), 12u);
    EXPECT_EQ(get_u32le(s.job.data()), uint32_t(REQUEST_TYPE_STATISTICS_KEEP_ALIVE));
  }
  ASSERT_EQ(io.closes.size(), 3u);
  EXPECT_EQ(io.closes[0], (std::pair<uint32_t, uint32_t>{100, 0}));
  // Each keep-alive connection replaces the last.
  EXPECT_EQ(io.disconnects.size(), 2u);
  step_at(start + 3000000 - 1);
  EXPECT_EQ(io.connects.size(), 3u);
  step_at(start + 3000000);
  ASSERT_EQ(io.connects.size(), 4u);
  EXPECT_EQ(io.connects[3].second, 13500);
  // A lost keep-alive connection is forgotten; another session is not.
  forget_keep_alive_connection(7);
  EXPECT_EQ(io.disconnects.size(), 3u);
  forget_keep_alive_connection(103);
  EXPECT_EQ(io.disconnects.size(), 4u);
  forget_keep_alive_connection(103);
  EXPECT_EQ(io.disconnects.size(), 4u);
  // A server on 15000 sends none.
  load_own_host_names(15000);
  step_at(start + 3005000);
  EXPECT_EQ(io.connects.size(), 4u);
}

TEST_F(ServerLinksTest, PeerConnectionIsForgottenWhenLost) {
  store_peer(1, 0x11, 13500);
  poll_next_peer();
  ASSERT_EQ(peer_connection(), 100);
  forget_peer_connection(5);
  EXPECT_EQ(peer_connection(), 100);
  forget_peer_connection(100);
  EXPECT_EQ(peer_connection(), -1);
  EXPECT_EQ(io.disconnects.back(), (std::pair<uint32_t, bool>{100, false}));
  // A host that does not resolve or a refused connection leaves none.
  io.next_connection = -1;
  poll_next_peer();  // ends the cycle
  poll_next_peer();
  EXPECT_EQ(peer_connection(), -1);
}

TEST_F(ServerLinksTest, BanListSendsCurrentBansAndDropsOldOnes) {
  {
    server_transaction t;
    send_ban_list(9);
  }
  EXPECT_TRUE(io.sent.empty());
  int64_t now = new_time_stamp();
  store_ban(0x01, now - 316224000000000 - 10000000);  // older than 366 days
  store_ban(0x02, now - 10);
  store_ban(0x03, now - 316224000000000 + 600000000);  // one minute younger than that
  {
    server_transaction t;
    send_ban_list(9);
  }
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& job = io.sent[0].job;
  EXPECT_EQ(io.sent[0].channel, 7);
  EXPECT_EQ(io.sent[0].session, 9u);
  ASSERT_EQ(job.size(), 24u + 2 * 36);
  EXPECT_EQ(get_u32le(job.data()), uint32_t(REQUEST_TYPE_SEND_BAN_LIST));
  EXPECT_EQ(get_u32le(job.data() + 20), 2u);
  EXPECT_EQ(job[24], 0x02);
  EXPECT_EQ(job[24 + 36], 0x03);
  uint8_t digest[16];
  md5(job.data() + 24, 72, digest);
  EXPECT_EQ(std::memcmp(digest, job.data() + 4, 16), 0);
  uint8_t row[ban_row_size] = {};
  std::memset(row, 0x01, 16);
  EXPECT_NE(db_retrieve(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY"), 0);
}

TEST_F(ServerLinksTest, TestIntervalsAreDividedOnlyByTheSetting) {
  EXPECT_EQ(link_interval_ms(900000), 900000u);
  EXPECT_EQ(link_close_delay_ms(60000), 60000u);
  server_settings s;
  s.link_interval_divisor = 300;
  set_running_server(s, false);
  EXPECT_EQ(link_interval_ms(900000), 3000u);
  EXPECT_EQ(link_close_delay_ms(300000), 2000u);
  EXPECT_EQ(link_close_delay_ms(0), 0u);
  set_running_server(server_settings{}, false);
}

}  // namespace
}  // namespace tavrin
