// Two servers as processes on loopback with the links' intervals shortened:
// A polls (14xxx) and B gives domain lists (13xxx). A's home-server rows
// reach B through the export cycle; a user who drops B from his home servers
// at a login on A has his app rows on B forgotten by A's message, while a
// message that names A as its sender from another port changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "linked_servers.h"
#include "loopback_login.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_appfo.h"
#include "server/core/tables/layout_appif.h"
#include "server/core/tables/layout_rhs.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint8_t planted_user = 0x77, other_user = 0x99;

class HomeServersProcess : public LinkedServerPair {
 protected:
  void plant_home_servers(uint8_t user, int64_t stamp, const linked_server& s1,
                          const linked_server& s2) {
    uint8_t row[home_servers_row_size] = {};
    std::memset(row + home_servers_user, user, 16);
    put_i64le(row + home_servers_time, stamp);
    std::memcpy(row + home_servers_list, s1.id.data(), 8);
    std::memcpy(row + home_servers_list + 8, s2.id.data(), 8);
    ASSERT_EQ(db_insert(server_tables[table_rhs], row, sizeof row), 0);
  }
  void plant_app_rows(const uint8_t user[16]) {
    uint8_t info[app_info_row_size] = {};
    std::memcpy(info + app_info_user, user, 16);
    std::memcpy(info + app_info_app, "chat", 4);
    put_i64le(info + app_info_time, new_time_stamp());
    put_u32le(info + app_info_status, 1);
    ASSERT_EQ(db_insert(server_tables[table_appif], info, sizeof info), 0);
    uint8_t follower[app_follower_row_size] = {};
    std::memcpy(follower + app_follower_user, user, 16);
    std::memset(follower + app_follower_par, 0x31, 16);
    std::memcpy(follower + app_follower_app, "chat", 4);
    put_i64le(follower + app_follower_time, new_time_stamp());
    ASSERT_EQ(db_insert(server_tables[table_appfo], follower, sizeof follower), 0);
  }
  size_t app_rows_of(const uint8_t user[16]) {
    size_t n = 0;
    uint8_t info[app_info_row_size] = {};
    std::memcpy(info, user, 16);
    n += db_retrieve(server_tables[table_appif], info, sizeof info, search_greater_or_equal,
                     "user") == 0 &&
         std::memcmp(info, user, 16) == 0;
    uint8_t follower[app_follower_row_size] = {};
    std::memcpy(follower, user, 16);
    n += db_retrieve(server_tables[table_appfo], follower, sizeof follower,
                     search_greater_or_equal, "user") == 0 &&
         std::memcmp(follower, user, 16) == 0;
    return n;
  }
  // Logs in with the home servers and hands the server the others' addresses.
  void log_in(test::loopback_client& client, const linked_server& s,
              const std::vector<const linked_server*>& homes,
              const std::vector<const linked_server*>& others) {
    ASSERT_EQ(client.connect(s.folder.string(), s.port), 0);
    test::response_fields f;
    f.port = s.port;
    f.new_token[0] = ++logins;  // each login brings a token of its own
    for (size_t i = 0; i < homes.size(); ++i)
      std::memcpy(f.home_servers + 8 * i, homes[i]->id.data(), 8);
    ASSERT_FALSE(client.log_in(*account, f).empty()) << s.port;
    if (!others.empty()) client.send(7, url_list_of(others));
  }

  uint8_t logins = 0;
};

TEST_F(HomeServersProcess, HomeServersSpreadAndDroppedHomesForgetTheirApps) {
  a.prepare("home_a", free_port(14000, 15000));
  b.prepare("home_b", free_port(13000, 14000));
  ASSERT_TRUE(a.port && b.port);
  open_and_take_id(b);
  plant_app_rows(account->sig);
  uint8_t other[16];
  std::memset(other, other_user, 16);
  plant_app_rows(other);
  ASSERT_EQ(close_server_database(), 0);
  open_and_take_id(a);
  int64_t planted_stamp = new_time_stamp() - 864000000000ll;
  plant_home_servers(planted_user, planted_stamp, a, b);
  ASSERT_EQ(close_server_database(), 0);
  a.start();
  b.start();
  ASSERT_TRUE(started(a));
  ASSERT_TRUE(started(b));

  // B learns A's address, then the user logs in to A with homes {A, B}
  // and tells A B's address; a second login with {A} drops B.
  test::loopback_client to_b, first, second;
  log_in(to_b, b, {}, {&a});
  log_in(first, a, {&a, &b}, {&b});
  ASSERT_TRUE(wait_until([&] { return a.trace().find("end     REQUEST_TYPE_URL_LIST") != std::string::npos; }));
  // A's message is taken once B trusts A: B's poll of A has been answered.
  ASSERT_TRUE(wait_until([&] { return b.trace().find("end     REPLY_TYPE_CHANGED_HOME_SERVERS") != std::string::npos; }));
  log_in(second, a, {&a}, {});
  EXPECT_TRUE(wait_until([&] { return b.trace().find("end     REQUEST_TYPE_INTERTAVRIN_MESSAGE") != std::string::npos; }));

  // The test process names A as the sender from its own port.
  test::loopback_client forger;
  ASSERT_EQ(forger.connect(b.folder.string(), b.port), 0);
  std::vector<uint8_t> job(82, 0);
  put_u32le(job.data(), REQUEST_TYPE_INTERTAVRIN_MESSAGE);
  put_u32le(job.data() + 4, 1000);
  std::memcpy(job.data() + 8, a.id.data(), 8);
  std::memcpy(job.data() + 20, other, 16);
  std::memcpy(job.data() + 36, b.id.data(), 8);
  put_u32le(job.data() + 44, 1);
  forger.send(6, job);
  EXPECT_TRUE(wait_until([&] { return b.trace().find("intertavrin message refused") != std::string::npos; }));

  // B's export cycle asks A for its changed home servers, twice more.
  size_t replies = count_of(b.trace(), "end     REPLY_TYPE_CHANGED_HOME_SERVERS");
  EXPECT_TRUE(wait_until([&] { return count_of(b.trace(), "end     REPLY_TYPE_CHANGED_HOME_SERVERS") >= replies + 2; }));
  a.stop();
  b.stop();

  ASSERT_EQ(open_server_database(b.database().string()), 0);
  EXPECT_EQ(app_rows_of(account->sig), 0u);
  EXPECT_EQ(app_rows_of(other), 2u);
  uint8_t rhs[home_servers_row_size] = {};
  std::memset(rhs, planted_user, 16);
  ASSERT_EQ(db_retrieve(server_tables[table_rhs], rhs, sizeof rhs, search_equal, "user"), 0);
  EXPECT_EQ(get_i64le(rhs + home_servers_time), planted_stamp);
  EXPECT_EQ(std::memcmp(rhs + home_servers_list + 8, b.id.data(), 8), 0);
  // B's home stamp of A is the newest stamp it took from A.
  int64_t newest = 0;
  std::memset(rhs, 0, sizeof rhs);
  uint16_t mode = search_first;
  while (db_retrieve(server_tables[table_rhs], rhs, sizeof rhs, mode, "dtf") == 0) {
    mode = search_greater;
    newest = std::max(newest, get_i64le(rhs + home_servers_time));
  }
  std::vector<uint8_t> key = url_row_of(a, 0);
  uint8_t url[server_url_row_size];
  std::memcpy(url, key.data(), sizeof url);
  ASSERT_EQ(db_retrieve(server_tables[table_server_url2], url, sizeof url, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(get_i64le(url + server_url_home_stamp), newest);
  EXPECT_GE(newest, planted_stamp);
  ASSERT_EQ(close_server_database(), 0);
}

}  // namespace
}  // namespace tavrin
