// Four servers as processes on loopback, with the links' intervals shortened
// by the test builds' [test] setting: A and B give domain lists (13xxx), C
// polls (14xxx), D neither (15xxx). A logged-in client tells each server the
// others' addresses; the outcome is read from the trace files while they run
// and from the databases once they are stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/format.h"
#include "foundation/time_stamp.h"
#include "linked_servers.h"
#include "loopback_login.h"
#include "platform/udp_socket.h"
#include "server/core/ban_flags.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_parameter.h"
#include "server/core/tables/layout_server_url2.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

struct planted_domain {
  uint32_t id;
  const char16_t* name;
  float traffic;
};

class ServerLinksProcess : public ::testing::Test {
 protected:
  // The servers encipher their files with the built-in page key.
  void SetUp() override { install_default_db_page_cipher(); }
  void TearDown() override {
    if (server_database >= 0) close_server_database();
    remove_db_page_cipher();
    for (linked_server* s : {&a, &b, &c, &d}) {
      s->stop();
      if (!HasFailure()) std::filesystem::remove_all(s->folder);
    }
  }

  // A fresh database with its server id and the given listed domains.
  void plant(linked_server& s, const std::vector<planted_domain>& domains, bool bans = false) {
    ASSERT_EQ(open_server_database(s.database().string()), 0);
    load_server_id();
    std::memcpy(s.id.data(), server_id.data(), 8);
    for (const planted_domain& p : domains) {
      uint8_t row[domain_row_size] = {};
      put_u32le(row + domain_row_id, p.id);
      for (size_t i = 0; p.name[i]; ++i) put_u16le(row + domain_name + 2 * i, p.name[i]);
      row[domain_listed] = 1;
      row[domain_arrival_flag] = 1;
      put_i64le(row + domain_change_time, new_time_stamp());
      put_f32le(row + domain_traffic, p.traffic);
      put_u32le(row + domain_traffic_stamp, get_server_time(288));
      ASSERT_EQ(db_insert(server_tables[table_domain5], row, sizeof row), 0);
    }
    for (uint8_t serial : {0x5A, 0x5B}) {
      if (!bans) break;
      uint8_t ban[ban_row_size] = {};
      std::memset(ban + ban_serial, serial, 16);
      put_i64le(ban + ban_stamp, new_time_stamp());
      put_i64le(ban + ban_expiry, int64_t(1) << 62);
      put_u32le(ban + ban_flags, 2);
      ASSERT_EQ(db_insert(server_tables[table_ban], ban, sizeof ban), 0);
    }
    ASSERT_EQ(close_server_database(), 0);
  }

  // Opens a stopped server's database for the checks that follow.
  void open_database_of(const linked_server& s) {
    ASSERT_FALSE(s.process->running());
    ASSERT_EQ(open_server_database(s.database().string()), 0);
  }

  bool has_ban(uint8_t serial) {
    uint8_t row[ban_row_size] = {};
    std::memset(row, serial, 16);
    return db_retrieve(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY") == 0;
  }
  // Whether a monthly record has an hour marked by a keep-alive (every start
  // writes the month's record too, but marks no hour).
  bool has_keep_alive_month() {
    uint8_t row[parameter_record_size] = {};
    put_u32le(row + parameter_kind, 1000000000u);
    uint16_t mode = search_greater_or_equal;
    while (db_retrieve(server_tables[table_parameter], row, sizeof row, mode, "PRIMARY") == 0) {
      mode = search_greater;
      for (uint32_t day = 0; day < 31; ++day)
        if (get_u32le(row + keep_alive_day_words + 4 * day) & 0xFFFFFF00u) return true;
    }
    return false;
  }
  bool read_url_row(const linked_server& of, uint8_t* row) {
    std::vector<uint8_t> key = url_row_of(of, 0);
    std::memcpy(row, key.data(), server_url_row_size);
    return db_retrieve(server_tables[table_server_url2], row, server_url_row_size, search_equal,
                       "PRIMARY") == 0;
  }
  // The domain ids imported from a server.
  std::vector<uint32_t> imported_from(const linked_server& of) {
    std::vector<uint32_t> ids;
    uint8_t row[ext2_dom_row_size] = {};
    std::memcpy(row, of.id.data(), 8);
    uint16_t mode = search_greater_or_equal;
    while (db_retrieve(server_tables[table_ext2_dom], row, sizeof row, mode, "PRIMARY") == 0 &&
           std::memcmp(row, of.id.data(), 8) == 0) {
      mode = search_greater;
      ids.push_back(get_u32le(row + ext2_dom_domain_id));
    }
    return ids;
  }
  bool any_url_row_with_host(const char* host) {
    uint8_t row[server_url_row_size] = {};
    uint16_t mode = search_first;
    while (db_retrieve(server_tables[table_server_url2], row, sizeof row, mode, "PRIMARY") == 0) {
      mode = search_greater;
      if (std::strcmp(reinterpret_cast<char*>(row + server_url_host), host) == 0) return true;
    }
    return false;
  }

  bool started(linked_server& s) {
    return wait_until([&] { return s.trace().find("info: starting channel threads ..") !=
                                   std::string::npos; });
  }

  // Logs in and hands the server the addresses of the others.
  void tell(test::loopback_client& client, const linked_server& s,
            const std::vector<const linked_server*>& others) {
    ASSERT_EQ(client.connect(s.folder.string(), s.port), 0);
    test::response_fields f;
    f.port = s.port;
    ASSERT_FALSE(client.log_in(*account, f).empty()) << s.port;
    client.send(7, url_list_of(others));
  }

  linked_server a, b, c, d;
  std::unique_ptr<test::client_account> account = test::make_client_account(1024);
};

TEST_F(ServerLinksProcess, FourServersFindEachOther) {
  a.prepare("a", free_port(13000, 13500));
  b.prepare("b", free_port(13500, 14000));
  c.prepare("c", free_port(14000, 15000));
  d.prepare("d", free_port(15000, 16000));
  ASSERT_TRUE(a.port && b.port && c.port && d.port);
  plant(a, {{1, u"Alpha", 5.0f}, {2, u"Beta", 3.0f}}, true);
  plant(b, {{1, u"Gamma", 4.0f}});
  plant(c, {});
  plant(d, {});
  for (linked_server* s : {&a, &b, &c, &d}) s->start();
  for (linked_server* s : {&a, &b, &c, &d}) ASSERT_TRUE(started(*s)) << s->folder;

  // A connection that never logs in hands in an address: dropped, not stored.
  test::loopback_client stranger;
  ASSERT_EQ(stranger.connect(a.folder.string(), a.port), 0);
  std::vector<uint8_t> planted = url_list_of({&d});
  std::memset(planted.data() + 8 + server_url_host, 0, 256);
  std::memcpy(planted.data() + 8 + server_url_host, "stranger.example", 16);
  stranger.send(7, planted);
  ASSERT_TRUE(wait_until([&] { return a.trace().find("REQUEST_TYPE_URL_LIST") != std::string::npos; }));

  // B is not told C's address, C not A's: C hears from A alone and refuses
  // its ban list, so A's bans reach B and never C.
  test::loopback_client to_a, to_b, to_c, to_d;
  tell(to_a, a, {&b, &c, &d});
  tell(to_b, b, {&a, &d});
  tell(to_c, c, {&b, &d});
  tell(to_d, d, {&a, &b, &c});

  // A and B import each other's listed domains.
  EXPECT_TRUE(wait_until([&] { return a.trace().find("info: insert domain_id=       1 name=Gamma") != std::string::npos; }));
  EXPECT_TRUE(wait_until([&] {
    std::string t = b.trace();
    return t.find("info: insert domain_id=       1 name=Alpha") != std::string::npos &&
           t.find("info: insert domain_id=       2 name=Beta") != std::string::npos;
  }));
  // C gets the three peer requests of A and refuses the ban list.
  EXPECT_TRUE(wait_until([&] {
    std::string t = c.trace();
    return t.find("REQUEST_TYPE_GET_WEBSITE_UPDATE") != std::string::npos &&
           t.find("REQUEST_TYPE_SEND_BAN_LIST") != std::string::npos &&
           t.find("REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS") != std::string::npos &&
           t.find("ban list from a connection that is no listed server") != std::string::npos;
  }));

  // B's keep-alive has been recorded on A (the handler ended, so its
  // transaction is in the file) before A is stopped below.
  EXPECT_TRUE(wait_until([&] {
    return a.trace().find("end     REQUEST_TYPE_STATISTICS_KEEP_ALIVE") != std::string::npos;
  }));

  // Domain 2 is unlisted on A right after B took a list: A's next list
  // takes it off B.
  std::string from_a = "treat export_domain_list from tavrin_id=" + a.id_text();
  size_t lists = count_of(b.trace(), from_a);
  ASSERT_TRUE(wait_until([&] { return count_of(b.trace(), from_a) > lists; }));
  a.stop();
  open_database_of(a);
  {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, 2);
    ASSERT_EQ(db_retrieve(server_tables[table_domain5], row, sizeof row, search_equal, "primary"), 0);
    row[domain_listed] = 0;
    ASSERT_EQ(db_update(server_tables[table_domain5], row, sizeof row, "primary"), 0);
  }
  ASSERT_EQ(close_server_database(), 0);
  a.start();
  EXPECT_TRUE(wait_until([&] { return b.trace().find("info: delete domain_id=       2 name=Beta") != std::string::npos; }));

  // A stops answering: B's rows of A expire within two export cycles, by
  // the third poll of A at the latest.
  a.stop();
  std::string polls_of_a =
      "info: request export_domain_list from (host=127.0.0.1, port=" + std::to_string(a.port) + ")";
  size_t polls = count_of(b.trace(), polls_of_a);
  EXPECT_TRUE(wait_until([&] { return count_of(b.trace(), polls_of_a) >= polls + 4; }));

  for (linked_server* s : {&a, &b, &c, &d}) {
    EXPECT_TRUE(s == &a || s->running()) << s->folder;
    s->stop();
  }
  // D polls nobody and nobody contacts it.
  std::string port_of_d = "port=" + std::to_string(d.port) + ")";
  for (linked_server* s : {&a, &b, &c, &d})
    EXPECT_EQ(s->trace().find(port_of_d), std::string::npos) << s->folder;
  std::string trace_d = d.trace();
  EXPECT_EQ(trace_d.find("request export_domain_list"), std::string::npos);
  EXPECT_EQ(trace_d.find("REQUEST_TYPE_STATISTICS_KEEP_ALIVE"), std::string::npos);
  EXPECT_EQ(trace_d.find("REQUEST_TYPE_GET_WEBSITE_UPDATE"), std::string::npos);
  // C is a 14xxx server: never asked for its list.
  EXPECT_EQ(c.trace().find("REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST"), std::string::npos);

  open_database_of(a);
  EXPECT_EQ(imported_from(b), std::vector<uint32_t>{1});
  uint8_t row[server_url_row_size];
  ASSERT_TRUE(read_url_row(b, row));
  EXPECT_EQ(get_u16le(row + server_url_domain_name), u'G');
  EXPECT_NE(get_u64le(row + server_url_since), 0u);
  EXPECT_NE(get_u32le(row + server_url_direct_time), 0u);
  EXPECT_TRUE(has_keep_alive_month());
  EXPECT_FALSE(any_url_row_with_host("stranger.example"));
  ASSERT_EQ(close_server_database(), 0);

  open_database_of(b);
  EXPECT_TRUE(imported_from(a).empty());
  ASSERT_TRUE(read_url_row(a, row));
  EXPECT_EQ(get_u64le(row + server_url_since), 0u);
  EXPECT_TRUE(has_keep_alive_month());
  EXPECT_TRUE(has_ban(0x5A));
  EXPECT_TRUE(has_ban(0x5B));
  ASSERT_EQ(close_server_database(), 0);

  open_database_of(c);
  EXPECT_FALSE(has_keep_alive_month());
  EXPECT_FALSE(has_ban(0x5A));
  EXPECT_FALSE(read_url_row(a, row));
  EXPECT_EQ(imported_from(b), std::vector<uint32_t>{1});
  ASSERT_EQ(close_server_database(), 0);
}

// A user who names his own address as a listed server gets no trust from
// it: his ban list is refused. A server on 14xxx that A polls and that
// answers is trusted, and its ban list is taken.
TEST_F(ServerLinksProcess, OnlyServersThatAnswerAPollSendBanLists) {
  a.prepare("trust_a", free_port(13000, 14000));
  c.prepare("trust_c", free_port(14000, 15000));
  const uint16_t attacker_port = free_port(40000, 41000);
  ASSERT_TRUE(a.port && c.port && attacker_port);
  plant(a, {});
  plant(c, {}, true);
  for (linked_server* s : {&a, &c}) s->start();
  for (linked_server* s : {&a, &c}) ASSERT_TRUE(started(*s)) << s->folder;

  // The attacker lists his own address and port, then sends a ban list
  // refusing the victim's computer.
  test::loopback_client attacker;
  ASSERT_EQ(attacker.connect(a.folder.string(), a.port, attacker_port), 0);
  test::response_fields fields;
  fields.port = a.port;
  fields.serial[0] = 0x60;
  fields.new_token[0] = 3;
  ASSERT_FALSE(attacker.log_in(*account, fields, 30000).empty());
  linked_server self;
  self.port = attacker_port;
  self.id.fill(0x66);
  attacker.send(7, url_list_of({&self}));
  const uint8_t victim_serial[16] = {0x5E};
  std::vector<uint8_t> bans(24 + 36, 0);
  put_u32le(bans.data(), REQUEST_TYPE_SEND_BAN_LIST);
  put_u32le(bans.data() + 20, 1);
  std::memcpy(bans.data() + 24, victim_serial, 16);
  put_i64le(bans.data() + 24 + 16, new_time_stamp());
  put_i64le(bans.data() + 24 + 24, int64_t(1) << 62);
  put_u32le(bans.data() + 24 + 32, ban_refused);
  md5(bans.data() + 24, 36, bans.data() + 4);
  attacker.send(7, bans);
  ASSERT_TRUE(wait_until([&] {
    return a.trace().find("ban list from a connection that is no listed server") !=
           std::string::npos;
  }, 180)) << a.trace();
  test::loopback_client victim;
  ASSERT_EQ(victim.connect(a.folder.string(), a.port), 0);
  test::response_fields victim_fields;
  victim_fields.port = a.port;
  victim_fields.new_token[0] = 2;
  EXPECT_FALSE(victim.log_in(*account, victim_fields, 30000).empty());

  // A and C learn each other's address; A's poll of C is answered with the
  // changed home servers, and C's ban list is taken after that.
  test::loopback_client to_a, to_c;
  tell(to_a, a, {&c});
  tell(to_c, c, {&a});
  const std::string answered = "end     REPLY_TYPE_CHANGED_HOME_SERVERS";
  ASSERT_TRUE(wait_until([&] { return a.trace().find(answered) != std::string::npos; }, 180));
  const size_t trusted_at = a.trace().find(answered);
  EXPECT_TRUE(wait_until([&] {
    return a.trace().find("end     REQUEST_TYPE_SEND_BAN_LIST", trusted_at) != std::string::npos;
  }, 180));
  a.stop();
  c.stop();
  open_database_of(a);
  EXPECT_TRUE(has_ban(0x5A));
  EXPECT_TRUE(has_ban(0x5B));
  uint8_t row[ban_row_size] = {};
  std::memcpy(row, victim_serial, 16);
  EXPECT_NE(db_retrieve(server_tables[table_ban], row, sizeof row, search_equal, "PRIMARY"), 0);
  ASSERT_EQ(close_server_database(), 0);
}

}  // namespace
}  // namespace tavrin
