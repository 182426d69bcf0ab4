// A server process started on a fresh database answers the land requests of
// a scripted client with what its database holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/area_quotas.h"
#include "server/world/free_parcels.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

// Runs a real server process in a folder of its own and talks to it through scripted clients. The
// same database file is also opened directly by the test, so a test alternates: start, ask, stop,
// open_database, close, start again.
class LandOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(folder_, port_);
    // The test process opens the database file itself, so it needs the page cipher installed as
    // well.
    install_default_db_page_cipher();
  }
  void TearDown() override {
    // The server stops first, then a database that a failed test left open is closed, and the
    // cipher goes after that. The folder is removed last, when neither process has its files open.
    stop();
    if (server_database >= 0) close_server_database();
    remove_db_page_cipher();
    std::filesystem::remove_all(folder_);
  }

  // Starts the server and waits for its channel threads.
  void start() {
    ASSERT_TRUE(server_.start());
    // The start counts as complete when this line appears in the trace; connecting earlier could
    // meet a server that is not listening yet.
    ASSERT_TRUE(server_.trace_shows("info: starting channel threads")) << trace();
  }
  void stop() { server_.stop(); }
  // The trace of this start.
  std::string trace() { return server_.trace_of_this_start(); }
  void open_database() {
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  }

  // A logged-in client.
  void log_in(test::loopback_client& client) {
    ASSERT_EQ(client.connect(folder_.string(), port_), 0);
    test::response_fields fields;
    fields.port = port_;
    // Each login hands in a new token and, after the first, names the one
    // the server holds.
    fields.new_token[0] = uint8_t(++logins_);
    fields.token_number = logins_ > 1 ? 0 : 255;
    ASSERT_EQ(client.log_in(*account_, fields).size(), 604u) << trace();
  }
  // The next job of the type on the channel, or empty.
  static std::vector<uint8_t> await(test::loopback_client& client, uint8_t channel,
                                    uint32_t type) {
    // Jobs of other types are read and thrown away, so a caller cannot look for them afterwards.
    // An empty receive means the wait ran out and ends the search; the limit of 200 jobs ends it
    // when unrelated jobs keep coming.
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> job = client.receive(channel, wait_ceiling_ms);
      if (job.empty()) return job;
      if (job.size() >= 4 && get_u32le(job.data()) == type) return job;
    }
    return {};
  }
  static std::vector<uint8_t> free_area_request() {
    std::vector<uint8_t> job(4);
    put_u32le(job.data(), REQUEST_TYPE_GET_FREE_AREA_LIST);
    return job;
  }
  static std::vector<uint8_t> short_info_request(uint8_t x, uint8_t y) {
    std::vector<uint8_t> job(6);
    put_u32le(job.data(), REQUEST_TYPE_AREA_SHORT_INFO_CHANGED);
    job[4] = x;
    job[5] = y;
    return job;
  }
  // A client that is not logged in sends the job: the server drops it.
  void expect_dropped_before_login(uint8_t channel, const std::vector<uint8_t>& job) {
    test::loopback_client client;
    ASSERT_EQ(client.connect(folder_.string(), port_), 0);
    client.send(channel, job);
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    // Receives in short waits until the client sees its connection ended or the deadline passes. A
    // job that arrives meanwhile fails the test, because the server owes no answer before the
    // login.
    while (client.ended == 0 && std::chrono::steady_clock::now() < deadline)
      EXPECT_TRUE(client.receive(channel, 200).empty());
    EXPECT_GT(client.ended, 0u) << "channel " << int(channel);
  }

  // The process id keeps test processes that run at the same time out of each other's folders.
  std::filesystem::path folder_ = std::filesystem::path(testing::TempDir()) /
                                  ("tavrin_land_wire_" + std::to_string(process_id()));
  uint16_t port_ = 0;
  // Declared after folder_, because members are initialised in order of declaration and this one
  // is built from the folder.
  server_process server_{folder_};
  uint32_t logins_ = 0;
  // One account for the whole test, so the login after a restart comes from the account that the
  // database already holds.
  std::unique_ptr<test::client_account> account_ = test::make_client_account(1024);
};

// The published parcels as the database's rows give them, in wire form.
std::vector<uint8_t> parcels_of_database() {
  // Takes the rows through the same grid, search, ordering and record writer as the server's code,
  // so the test compares the answer with the stored rows and not with a second algorithm. Areas
  // without a row keep the grid's initial cell.
  area_grid grid(65536);
  {
    server_transaction transaction;
    for_each_area_row([&](const uint8_t* row) {
      area_grid_cell& c = grid_cell(grid, row[area_quota_x], row[area_quota_y]);
      c.kind = row[area_quota_kind];
      c.domain_id = get_u32le(row + area_quota_domain_id);
    });
  }
  std::vector<free_parcel> parcels = find_free_parcels(grid);
  // Needed for more than the order: it also sets the hour offsets that go into the wire form.
  order_free_parcels(parcels);
  std::vector<uint8_t> wire(parcels.size() * free_parcel_size);
  for (size_t i = 0; i < parcels.size(); ++i)
    write_free_parcel(parcels[i], wire.data() + i * free_parcel_size);
  return wire;
}

// Counts the trace lines whose text after the first " : " is exactly 256 characters of map. A
// domain line such as "   2 : Bay" has the same separator but fails on its length.
uint32_t count_map_lines(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  uint32_t n = 0;
  while (std::getline(lines, line)) {
    size_t at = line.find(" : ");
    if (at == std::string::npos) continue;
    std::string picture = line.substr(at + 3);
    // getline cuts at the line feed and leaves the carriage return, which would make the picture
    // 257 characters long.
    if (!picture.empty() && picture.back() == '\r') picture.pop_back();
    if (picture.size() == 256 && picture.find_first_not_of(".uR") == std::string::npos) ++n;
  }
  return n;
}

// Goes through two server starts on one database. The first shows that the free area list equals
// what the rows give; then a rented area is written into the file, and the second start has to
// report it in the trace and in the short infos.
TEST_F(LandOverTheWire, FreshWorldAnswersWhatItsDatabaseHolds) {
  start();
  std::string text = trace();
  EXPECT_NE(text.find("info: begin display_map"), std::string::npos);
  EXPECT_EQ(count_map_lines(text), 256u);
  EXPECT_NE(text.find("nb_rented  = 0  (  0.0%)"), std::string::npos);
  EXPECT_NE(text.find(" areas with "), std::string::npos);
  EXPECT_NE(text.find("info: end display_map"), std::string::npos);

  expect_dropped_before_login(4, free_area_request());
  expect_dropped_before_login(6, short_info_request(0, 0));

  std::vector<uint8_t> listed;
  {
    test::loopback_client client;
    log_in(client);
    client.send(4, free_area_request());
    listed = await(client, 4, EVENT_TYPE_GET_FREE_AREA_LIST);
    ASSERT_GE(listed.size(), 8u);
    // The count at byte 4 has to agree with the length of the job: eight bytes of header and one
    // record per parcel.
    EXPECT_EQ(listed.size(), 8 + size_t(get_u32le(listed.data() + 4)) * free_parcel_size);
  }
  stop();

  // The database the server left: its parcels are the answer; then domain 1
  // rents (0, 0) and the server starts again.
  open_database();
  EXPECT_EQ(std::vector<uint8_t>(listed.begin() + 8, listed.end()), parcels_of_database());
  {
    server_transaction transaction;
    uint8_t row[area_quota_size];
    // The row is read first so that the update changes the domain id and keeps the other fields.
    ASSERT_TRUE(read_area_row(make_area(0, 0), row));
    put_u32le(row + area_quota_domain_id, 1);
    ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
    // The zeroed row also ends the name after its one character.
    uint8_t domain[domain_row_size] = {};
    put_u32le(domain + domain_row_id, 1);
    put_u16le(domain + domain_name, u'B');
    ASSERT_EQ(db_insert(server_tables[table_domain5], domain, sizeof domain), 0);
  }
  struct expected_info {
    uint8_t x, y;
    uint32_t territory;
    area_record row;  // from the database
  };
  // Domain 1 rents (0, 0) alone. Its territory still takes in free land up to a distance of 16, so
  // (0, 16) reports 1 and (0, 17) reports 0.
  std::vector<expected_info> cases = {
      {0, 0, 1, {}},      // rented
      {3, 0, 1, {}},      // free land in its territory
      {0, 16, 1, {}},     // the edge of the territory
      {0, 17, 0, {}},     // just out of it
      {64, 192, 0, {}},   // far away
  };
  {
    server_transaction transaction;
    for (expected_info& e : cases) e.row = get_area_record(make_area(e.x, e.y));
  }
  EXPECT_EQ(cases[0].row.domain_id, 1u);
  // The file is closed before the server process opens it again.
  close_server_database();
  start();
  EXPECT_NE(trace().find("nb_rented  = 1  "), std::string::npos);
  EXPECT_NE(trace().find("   1 : B"), std::string::npos);

  test::loopback_client client;
  log_in(client);
  for (const expected_info& e : cases) {
    SCOPED_TRACE(testing::Message() << int(e.x) << "," << int(e.y));
    client.send(6, short_info_request(e.x, e.y));
    std::vector<uint8_t> info = await(client, 6, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
    ASSERT_EQ(info.size(), 15u);
    EXPECT_EQ(info[4], e.x);
    EXPECT_EQ(info[5], e.y);
    // The domain id and the territory are separate answers: (3, 0) is expected to give the domain
    // id stored in its row and still name domain 1 as its territory.
    EXPECT_EQ(get_u32le(info.data() + 6), e.row.domain_id);
    EXPECT_EQ(get_u32le(info.data() + 10), e.territory);
    EXPECT_EQ(info[14], e.row.kind);
  }
}

}  // namespace
}  // namespace tavrin
