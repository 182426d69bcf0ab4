/*
 * Tests how lists of server addresses are merged into the server_url2 table, sent to clients, and
 * used to find a server's best address and this server's own host names. Rows are built as raw
 * bytes and turned into 630-byte list entries by the production converter, then handed to the
 * request handler; the outcome is read back from the table and from the jobs recorded by the fake
 * io. A fixed clock makes the age limits exact. Photos named in the rows tie the list to the
 * container table, because a signature that is not stored there is asked of the client.
 */
#include "server/services/url_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "links_fixture.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/server_links.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t client = 3;
// Five-minute stamps around the fixed clock of these tests.
constexpr uint64_t clock_filetime = 134000000000000000ull;
// FILETIME counts 100 ns ticks, so 3000000000 ticks are five minutes. The 1440 stamps used as an
// age limit below are therefore 7200 minutes, or five days.
constexpr uint32_t now5 = uint32_t(clock_filetime / 3000000000ull);
uint64_t fixed_clock() { return clock_filetime; }

// A raw table row whose 16 key bytes all equal one small number, so a test can tell rows apart by
// their first byte. The zeroed array ends the host text, since only its characters are copied in.
struct url_row {
  uint8_t bytes[server_url_row_size] = {};
  url_row(uint8_t key, uint8_t id, const char* host, uint16_t port, uint32_t info_time) {
    std::memset(bytes + server_url_checksum, key, 16);
    std::memset(bytes + server_url_server_id, id, 8);
    std::memcpy(bytes + server_url_host, host, std::strlen(host));
    put_u16le(bytes + server_url_port, port);
    put_u32le(bytes + server_url_info_time, info_time);
  }
  url_row& photo(uint8_t b) {
    std::memset(bytes + server_url_picture, b, 16);
    return *this;
  }
  url_row& with(uint32_t offset, uint32_t value) {
    put_u32le(bytes + offset, value);
    return *this;
  }
};

// The job is an 8-byte header of type and count followed by 630 bytes per entry; the handler
// checks the size against that count.
std::vector<uint8_t> url_list_job(const std::vector<url_row>& rows) {
  std::vector<uint8_t> job(8 + 630 * rows.size());
  put_u32le(job.data(), REQUEST_TYPE_URL_LIST);
  put_u32le(job.data() + 4, uint32_t(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) url_entry_from_row(rows[i].bytes, job.data() + 8 + 630 * i);
  return job;
}

class UrlListTest : public test::LinksDatabaseTest {
 protected:
  void SetUp() override {
    LinksDatabaseTest::SetUp();
    set_server_clock_source(fixed_clock);
    session_of(client).set_login_state(login_done);
  }
  void TearDown() override {
    set_server_clock_source(nullptr);
    LinksDatabaseTest::TearDown();
  }
  void store(const url_row& r) {
    ASSERT_EQ(db_insert(server_tables[table_server_url2], r.bytes, server_url_row_size), 0);
  }
  // The first 16 bytes are the primary key, so filling them with the key byte is enough to find a
  // row made by url_row.
  bool read(uint8_t key, uint8_t* row) {
    std::memset(row, 0, server_url_row_size);
    std::memset(row, key, 16);
    return db_retrieve(server_tables[table_server_url2], row, server_url_row_size, search_equal,
                       "PRIMARY") == 0;
  }
  // Calls the handler directly. The login check is exercised through the dispatcher instead, in
  // RefusedLists.
  int32_t hand_in(const std::vector<uint8_t>& job, uint32_t session = client) {
    return treat_request_url_list(7, session, uint32_t(job.size()), job.data());
  }
  // Stores a container row of kind 11 with this signature, which makes the photo count as present.
  void store_photo(uint8_t b) {
    std::vector<uint8_t> c(container_row_size, 0);
    c[container_kind] = 11;
    std::memset(c.data() + container_signature, b, 16);
    ASSERT_EQ(db_insert(server_tables[table_container2], c.data(), c.size()), 0);
  }
  // The photo signatures asked of the client, by their first byte.
  std::vector<uint8_t> photos_asked() {
    std::vector<uint8_t> out;
    for (const auto& s : io.sent)
      if (s.channel == 4 && get_u32le(s.job.data()) == EVENT_TYPE_SENDME_PHOTO) out.push_back(s.job[4]);
    return out;
  }
};

TEST_F(UrlListTest, MergeRules) {
  struct merge_case {
    const char* what;
    uint8_t stored_id;         // 0: no stored row
    uint32_t stored_info, stored_direct, stored_cycle;
    uint8_t entry_id;
    uint32_t entry_info;
    bool replaced;
  };
  // The current cycle is 0 here, so 0xFFFFFFFF is the cycle before it and 0xFFFFFFFE two before,
  // far enough back for an entry to replace the row. An entry must also be newer than both stored
  // times: 120 beats the row's 100 but not the direct list's 150. A changed server id overrides
  // the polling guard, but a row with this server's id 0xAA stays as it is.
  const merge_case cases[] = {
      {"new address is inserted", 0, 0, 0, 0, 0x11, 100, true},
      {"newer information replaces", 0x11, 100, 0, 0xFFFFFFFEu, 0x11, 101, true},
      {"not newer than the row", 0x11, 100, 0, 0xFFFFFFFEu, 0x11, 100, false},
      {"not newer than the direct list", 0x11, 100, 150, 0xFFFFFFFEu, 0x11, 120, false},
      {"polled this cycle", 0x11, 100, 0, 0, 0x11, 200, false},
      {"polled last cycle", 0x11, 100, 0, 0xFFFFFFFFu, 0x11, 200, false},
      {"polled, but the id changed", 0x11, 100, 0, 0, 0x22, 200, true},
      {"a row of this server", 0xAA, 100, 0, 0xFFFFFFFEu, 0x11, 200, false},
  };
  uint8_t key = 1;
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case stores nothing, so its entry takes the insert path.
    if (c.stored_id) {
      url_row r(key, c.stored_id, "old.example", 13001, c.stored_info);
      r.with(server_url_direct_time, c.stored_direct).with(server_url_cycle_seen, c.stored_cycle);
      put_u64le(r.bytes + server_url_since, 777);
      put_u32le(r.bytes + server_url_message_counter, 9);
      store(r);
    }
    url_row e(key, c.entry_id, "new.example", 13002, c.entry_info);
    put_u32le(e.bytes + server_url_message_counter, 5);  // never carried
    ASSERT_EQ(hand_in(url_list_job({e})), 0);
    uint8_t row[server_url_row_size];
    ASSERT_TRUE(read(key, row));
    std::string host(reinterpret_cast<char*>(row + server_url_host));
    EXPECT_EQ(host, c.replaced ? "new.example" : "old.example");
    if (c.replaced && c.stored_id) {
      EXPECT_EQ(get_u32le(row + server_url_message_counter), 9u);
      // The since value belongs to the server behind the address: it survives as 777 while the id
      // is the same and starts again at 0 when another id takes the address over.
      EXPECT_EQ(get_u64le(row + server_url_since), c.stored_id == c.entry_id ? 777u : 0u);
      EXPECT_EQ(row[server_url_server_id], c.entry_id);
    }
    ++key;
  }
}

TEST_F(UrlListTest, OwnIdIsSkippedButItsPhotoChecked) {
  store_photo(0x51);
  url_row own(1, 0xAA, "me.example", 13000, 100);
  url_row stored(2, 0x11, "x.example", 13001, 100);
  ASSERT_EQ(hand_in(url_list_job({own.photo(0x50), stored.photo(0x51)})), 0);
  uint8_t row[server_url_row_size];
  EXPECT_FALSE(read(1, row));
  EXPECT_TRUE(read(2, row));
  // The missing photo is asked for, the stored one only touched.
  EXPECT_EQ(photos_asked(), std::vector<uint8_t>{0x50});
}

TEST_F(UrlListTest, RefusedLists) {
  url_row r(1, 0x11, "x.example", 13001, 100);
  std::vector<uint8_t> job = url_list_job({r});
  // No login: nothing stored, disconnect.
  EXPECT_EQ(test::dispatched_result(client + 1, job), -1);
  // Sizes that do not fit the count.
  std::vector<uint8_t> cut(job.begin(), job.end() - 1);
  EXPECT_EQ(hand_in(cut), -1);
  // Seven bytes do not even hold the type and the count.
  std::vector<uint8_t> short_job(job.begin(), job.begin() + 7);
  EXPECT_EQ(hand_in(short_job), -1);
  // The count now claims two entries, 1268 bytes, while the job still has 638.
  put_u32le(job.data() + 4, 2);
  EXPECT_EQ(hand_in(job), -1);
  uint8_t row[server_url_row_size];
  EXPECT_FALSE(read(1, row));
  // 2000 entries are taken, 2001 refused whole.
  std::vector<url_row> many;
  for (uint32_t i = 0; i < 2001; ++i) {
    url_row m(0, 0x11, "m.example", 13001, 100);
    // Overwrites the first key bytes with a running number, since one repeated byte could not give
    // 2001 different keys.
    put_u32le(m.bytes, i + 1);
    many.push_back(m);
  }
  EXPECT_EQ(hand_in(url_list_job(many)), -1);
  EXPECT_FALSE(read(1, row));
  many.pop_back();
  EXPECT_EQ(hand_in(url_list_job(many)), 0);
  url_row probe(0, 0, "", 0, 0);
  // Looks up the 2000th entry by its numbered key, which shows that the list was stored to its
  // end.
  put_u32le(probe.bytes, 2000);
  uint8_t last[server_url_row_size] = {};
  std::memcpy(last, probe.bytes, 16);
  EXPECT_EQ(db_retrieve(server_tables[table_server_url2], last, sizeof last, search_equal, "PRIMARY"), 0);
  EXPECT_EQ(hand_in(url_list_job({})), 0);
}

TEST_F(UrlListTest, LoginListSendsFreshDomainListServersAndPrunesStaleRows) {
  // One stamp past the limit: a row 1440 stamps old is still sent, one 1441 old is stale.
  uint32_t stale = now5 - 1441;
  store(url_row(1, 0x11, "fresh.example", 13001, now5 - 1440).photo(0x61));
  // Fresh, but its port 14001 lies outside the 13xxx ports of the rows that are sent. It also
  // stays in the table.
  store(url_row(2, 0x22, "poller.example", 14001, now5));        // never sent
  store(url_row(3, 0x33, "stale.example", 13003, stale));        // deleted
  // Stale but seen directly, and the only such row of its server: kept.
  store(url_row(4, 0x44, "direct.example", 13004, stale).with(server_url_direct_time, now5 - 10));
  // Stale, seen directly, but a second directly seen row exists: deleted.
  store(url_row(5, 0x55, "twin-a.example", 13005, stale).with(server_url_direct_time, now5));
  store(url_row(6, 0x55, "twin-b.example", 13006, now5).with(server_url_direct_time, now5));
  send_event_url_list(client);
  ASSERT_EQ(io.sent.back().channel, 7);
  const std::vector<uint8_t>& job = io.sent.back().job;
  ASSERT_EQ(get_u32le(job.data()), uint32_t(EVENT_TYPE_URL_LIST));
  // Rows 1 and 6 remain: 2 is on the wrong port, 3 and 5 are deleted, and 4 is kept in the table
  // but too old to send.
  ASSERT_EQ(get_u32le(job.data() + 4), 2u);
  ASSERT_EQ(job.size(), 8u + 2 * 630);
  EXPECT_EQ(job[8], 1);
  EXPECT_EQ(job[8 + 630], 6);
  EXPECT_EQ(job[8 + 610], 0x61);  // the photo follows the port and texts directly
  EXPECT_EQ(photos_asked(), std::vector<uint8_t>{0x61});
  uint8_t row[server_url_row_size];
  EXPECT_TRUE(read(2, row));
  EXPECT_FALSE(read(3, row));
  EXPECT_TRUE(read(4, row));
  EXPECT_FALSE(read(5, row));
  EXPECT_TRUE(read(6, row));
  // A server on 15000 or above sends an empty list, photos still checked.
  io.sent.clear();
  load_own_host_names(15000);
  send_event_url_list(client);
  // The two jobs are the repeated request for photo 0x61 and, last, a list of only the 8-byte
  // header.
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent.back().job.size(), 8u);
}

TEST_F(UrlListTest, BestAddressByFamily) {
  const uint8_t id[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  uint8_t row[server_url_row_size];
  // No rows: false and a zeroed row.
  std::memset(row, 0xEE, sizeof row);
  EXPECT_FALSE(find_best_server_url(id, 0, row));
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[server_url_row_size - 1], 0);
  // A row without information time is never chosen.
  store(url_row(1, 0x11, "zero.example", 13001, 0));
  EXPECT_FALSE(find_best_server_url(id, 1, row));
  // Only IPv6: every mode gives it.
  store(url_row(2, 0x11, "[2001:db8::1]", 13001, 50));
  // Modes 1 and 2 are preferences, not filters: mode 1 still returns the IPv6 row while the server
  // has no usable IPv4 one.
  for (uint32_t mode : {0u, 1u, 2u}) {
    ASSERT_TRUE(find_best_server_url(id, mode, row)) << mode;
    EXPECT_EQ(row[0], 2) << mode;
  }
  // Two IPv4 rows, the newer wins in its family; mode 0 takes the newest.
  store(url_row(3, 0x11, "10.0.0.3", 13001, 40));
  store(url_row(4, 0x11, "10.0.0.4", 13001, 45));
  store(url_row(5, 0x22, "10.0.0.5", 13001, 99));  // another server
  // Mode 1 picks the newer IPv4 row (45 over 40) and mode 2 the IPv6 row. Modes 0 and 7 ignore the
  // family and take time 50. Row 5 has the highest time, 99, but another server's id.
  const std::pair<uint32_t, uint8_t> expected[] = {{1, 4}, {2, 2}, {0, 2}, {7, 2}};
  for (auto [mode, key] : expected) {
    ASSERT_TRUE(find_best_server_url(id, mode, row)) << mode;
    EXPECT_EQ(row[0], key) << mode;
  }
  // At 60 this IPv4 row passes the IPv6 row's 50, so mode 0 moves to it.
  store(url_row(6, 0x11, "10.0.0.6", 13001, 60));
  ASSERT_TRUE(find_best_server_url(id, 0, row));
  EXPECT_EQ(row[0], 6);
}

TEST_F(UrlListTest, OwnHostNamesComeFromTheOwnRows) {
  // Loopback names and port 13000 are what holds before any own row is loaded.
  EXPECT_EQ(own_host_name(false), "127.0.0.1");
  EXPECT_EQ(own_host_name(true), "[::1]");
  EXPECT_EQ(own_server_port(), 13000);
  store(url_row(1, 0xAA, "me.example", 13000, 10));
  // The names come from the row with id 0xAA, but the port is the argument: 13500, not the row's
  // 13000.
  load_own_host_names(13500);
  EXPECT_EQ(own_host_name(false), "me.example");
  EXPECT_EQ(own_host_name(true), "me.example");  // the fall-back to the other family
  EXPECT_EQ(own_server_port(), 13500);
  uint8_t host[256] = "[2001:db8::7]";
  // Sets the name of one family and replaces the port, which both families share.
  set_own_host_name(true, host, 13007);
  EXPECT_EQ(own_host_name(true), "[2001:db8::7]");
  EXPECT_EQ(own_server_port(), 13007);
}

}  // namespace
}  // namespace tavrin
