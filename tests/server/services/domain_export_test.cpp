/*
 * Tests both sides of the exchange of domain lists between servers, and the expiry of imported
 * domains, against a test database and a clock that stands still. On the sending side a test
 * stores domains, asks for a list and reads the bytes of the answer. On the receiving side it
 * builds a list as a peer would, passes it through the dispatcher and reads the resulting rows
 * back. A peer has to be polled before its list is received, since the dispatcher admits the
 * polled connection only. Ids, row keys and pictures are one repeated byte, so checking a single
 * byte identifies them.
 */
#include "server/services/domain_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "links_fixture.h"
#include "server/core/server_clock.h"
#include "server/services/server_links.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint64_t clock_filetime = 134000000000000000ull;
// The clock counts 100 ns ticks, so 3000000000 of them are five minutes; the division drops the
// period in progress and gives 44666666.
constexpr uint32_t now5 = uint32_t(clock_filetime / 3000000000ull);
uint64_t fixed_clock() { return clock_filetime; }

// The columns that the list test varies; store_domain fills in the others. The two listed bytes
// and `blocked` decide whether a domain is exported at all, `changed` whether its details go
// along.
struct domain_spec {
  uint32_t id;
  uint8_t listed_a, listed_b, blocked;
  int64_t changed;
  float traffic;
};

// One list entry as a peer sends it.
struct entry_spec {
  uint32_t id;
  float traffic;
  uint64_t changed;
  // When false, export_list leaves the entry zero from byte 16 on, so name, photo and flag_c have
  // no effect.
  bool details;
  char16_t name = u'D';
  uint8_t photo = 0;
  uint8_t flag_c = 0;
};

// Builds a 28-byte header followed by 356 bytes per entry: two entries start at 28 and 384, and
// the job ends at 740. Count and size agree and the entries keep the order given, so a test of a
// wrong size or count has to alter the bytes afterwards.
std::vector<uint8_t> export_list(uint8_t server, uint64_t time, const std::vector<entry_spec>& es) {
  std::vector<uint8_t> job(28 + 356 * es.size(), 0);
  put_u32le(job.data(), EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
  std::memset(job.data() + 4, server, 8);
  put_u64le(job.data() + 12, time);
  put_u32le(job.data() + 20, 305);
  put_u32le(job.data() + 24, uint32_t(es.size()));
  for (size_t i = 0; i < es.size(); ++i) {
    uint8_t* e = job.data() + 28 + 356 * i;
    put_u32le(e, es[i].id);
    put_f32le(e + 4, es[i].traffic);
    put_u64le(e + 8, es[i].changed);
    if (!es[i].details) continue;
    // Byte 16 announces the details. The texts start at 20 and 84, and the 16 picture bytes at 340
    // end the entry at 356.
    e[16] = 1;
    e[19] = es[i].flag_c;
    put_u16le(e + 20, es[i].name);
    put_u16le(e + 84, u'T');
    std::memset(e + 340, es[i].photo, 16);
  }
  return job;
}

class DomainExportTest : public test::LinksDatabaseTest {
 protected:
  void SetUp() override {
    LinksDatabaseTest::SetUp();
    // Has to be in place before rows are stored, because store_domain stamps its row with the
    // server time.
    set_server_clock_source(fixed_clock);
  }
  void TearDown() override {
    // The clock source is set through a free function and outlives the fixture, so it is taken
    // back here; later tests would otherwise run on the fixed time.
    set_server_clock_source(nullptr);
    LinksDatabaseTest::TearDown();
  }
  // Derives name and picture from the id, so a test can tell whose details it reads: domain 2 is
  // named 'c' and has picture bytes 0x32.
  void store_domain(const domain_spec& d) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, d.id);
    put_u16le(row + domain_name, u'a' + char16_t(d.id));
    row[domain_listed] = d.listed_a;
    row[domain_arrival_flag] = d.listed_b;
    row[domain_blocked] = d.blocked;
    put_i64le(row + domain_change_time, d.changed);
    put_f32le(row + domain_traffic, d.traffic);
    // Stamped with the current period; the list test expects the stored traffic back unchanged.
    put_u32le(row + domain_traffic_stamp, get_server_time(288));
    row[domain_card_byte] = 9;
    std::memset(row + domain_picture, 0x30 + d.id, 16);
    ASSERT_EQ(db_insert(server_tables[table_domain5], row, sizeof row), 0);
  }
  // `key` identifies the row and `id` the server behind it. They are separate because the same row
  // can later belong to a server with another id.
  void store_peer(uint8_t key, uint8_t id, uint16_t port, uint32_t info_time = now5) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, key, 16);
    std::memset(row + server_url_server_id, id, 8);
    // Nine characters without the terminator, which the zeroed row supplies.
    std::memcpy(row + server_url_host, "127.0.0.1", 9);
    put_u16le(row + server_url_port, port);
    put_u32le(row + server_url_info_time, info_time);
    // Not zero, so that a test can see the stamp being reset to 0.
    put_u64le(row + server_url_since, 1);
    ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
  }
  // Searches by the first 16 bytes of the row and puts the row found in the same buffer. `row` is
  // a pointer here, so its size comes from the constant and not from sizeof.
  bool read_peer(uint8_t key, uint8_t* row) {
    std::memset(row, 0, server_url_row_size);
    std::memset(row, key, 16);
    return db_retrieve(server_tables[table_server_url2], row, server_url_row_size, search_equal,
                       "PRIMARY") == 0;
  }
  // The domain ids stored for a server.
  std::vector<uint32_t> imported(uint8_t server) {
    std::vector<uint32_t> ids;
    uint8_t row[ext2_dom_row_size] = {};
    std::memset(row, server, 8);
    uint16_t mode = search_greater_or_equal;
    // Each row found is the key of the next search. The first search may match its key, but the
    // later ones must be strictly greater or the same row would come back endlessly. Rows follow
    // in key order, so the walk ends at the first one of another server.
    while (db_retrieve(server_tables[table_ext2_dom], row, sizeof row, mode, "PRIMARY") == 0 &&
           row[0] == server) {
      mode = search_greater;
      ids.push_back(get_u32le(row + ext2_dom_domain_id));
    }
    return ids;
  }
  bool read_imported(uint8_t server, uint32_t id, uint8_t* row) {
    std::memset(row, 0, ext2_dom_row_size);
    std::memset(row, server, 8);
    put_u32le(row + ext2_dom_domain_id, id);
    return db_retrieve(server_tables[table_ext2_dom], row, ext2_dom_row_size, search_equal,
                       "PRIMARY") == 0;
  }
  // `checksum` is the key of the peer row through which the domain was imported.
  void store_imported(uint8_t server, uint32_t id, uint8_t checksum) {
    uint8_t row[ext2_dom_row_size] = {};
    std::memset(row, server, 8);
    put_u32le(row + ext2_dom_domain_id, id);
    std::memset(row + ext2_dom_checksum, checksum, 16);
    ASSERT_EQ(db_insert(server_tables[table_ext2_dom], row, sizeof row), 0);
  }
  // The export cycle polls the peer of row `key` (its only row).
  void poll_peer(uint8_t key, uint8_t id) {
    store_peer(key, id, 13500);
    // With a single row there is no other peer to choose. The connection it opens is 100, the
    // default session of receive().
    poll_next_peer();
    ASSERT_EQ(peer_connection(), 100);
    // Drops what the poll sent, so that io.sent begins with the first job caused by a list.
    io.sent.clear();
  }
  // Through the dispatcher, which admits the polled connection only.
  int32_t receive(const std::vector<uint8_t>& job, uint32_t session = 100) {
    return test::dispatched_result(session, job);
  }
  // Calls the handler directly, without the dispatcher, and returns the list it sent. The request
  // holds the change stamp at 4 and, at 16, the id that decides whether this stamp counts. If
  // nothing was sent, at(0) throws and the test fails.
  std::vector<uint8_t> ask(uint8_t id_byte, int64_t since) {
    uint8_t job[24] = {};
    put_u32le(job, REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST);
    put_i64le(job + 4, since);
    put_u32le(job + 12, 305);
    std::memset(job + 16, id_byte, 8);
    io.sent.clear();
    EXPECT_EQ(treat_request_obtain_export_domain_list(7, 12, job), 0);
    return io.sent.at(0).job;
  }
};

TEST_F(DomainExportTest, ListCarriesDetailsOfChangedDomainsOrForAnotherId) {
  // The stamp 200 used below lies between the changes of domains 1 and 2. The other three changed
  // at 300 as well, so only the listed and blocked bytes can keep them out.
  store_domain({1, 1, 1, 0, 100, 4.0f});
  store_domain({2, 3, 1, 0, 300, 2.0f});
  store_domain({3, 1, 0, 0, 300, 2.0f});  // not listed in both bytes
  store_domain({4, 1, 1, 1, 300, 2.0f});  // blocked by the administrator
  store_domain({5, 2, 1, 0, 300, 2.0f});  // lowest bit clear
  std::vector<uint8_t> list = ask(0xAA, 200);
  ASSERT_EQ(list.size(), 28u + 2 * 356);
  EXPECT_EQ(get_u32le(list.data()), uint32_t(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST));
  EXPECT_EQ(list[4], 0xAA);
  EXPECT_EQ(get_u64le(list.data() + 12), clock_filetime);
  EXPECT_EQ(get_u32le(list.data() + 20), 305u);
  EXPECT_EQ(get_u32le(list.data() + 24), 2u);
  const uint8_t* e1 = list.data() + 28;
  const uint8_t* e2 = e1 + 356;
  EXPECT_EQ(get_u32le(e1), 1u);
  EXPECT_FLOAT_EQ(get_f32le(e1 + 4), 4.0f);
  EXPECT_EQ(get_u64le(e1 + 8), 100u);
  EXPECT_EQ(e1[16], 0);  // changed before the stamp: no details
  EXPECT_EQ(get_u16le(e1 + 20), 0);
  EXPECT_EQ(get_u32le(e2), 2u);
  EXPECT_EQ(e2[16], 1);
  EXPECT_EQ(e2[17], 1);  // flag a is the second listed byte
  EXPECT_EQ(e2[19], 9);
  EXPECT_EQ(get_u16le(e2 + 20), u'a' + 2);
  EXPECT_EQ(e2[340], 0x32);
  EXPECT_EQ(io.closes.back(), (std::pair<uint32_t, uint32_t>{12, 60000}));
  // A stamp equal to the change counts as changed.
  list = ask(0xAA, 100);
  EXPECT_EQ(list[28 + 16], 1);
  // Another id gets every detail.
  list = ask(0x11, 1000);
  // The stamp 1000 is later than both changes, 100 and 300, so only the differing id can have
  // brought the details.
  EXPECT_EQ(list[28 + 16], 1);
  EXPECT_EQ(list[28 + 356 + 16], 1);
}

TEST_F(DomainExportTest, RefusedLists) {
  poll_peer(1, 0x11);
  // A well-formed list of 740 bytes. The first copy below loses its last byte, the second ends at
  // 27, one byte short of the header.
  std::vector<uint8_t> good = export_list(0x11, 77, {{1, 1.0f, 5, true}, {2, 1.0f, 5, true}});
  EXPECT_EQ(receive(good, 101), -1);                            // not the peer connection
  EXPECT_EQ(receive(export_list(0xAA, 77, {})), -1);            // the own id
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_EQ(receive(cut), -1);
  std::vector<uint8_t> tiny(good.begin(), good.begin() + 27);
  EXPECT_EQ(receive(tiny), -1);
  // Changes the count alone; the job still holds two entries.
  put_u32le(good.data() + 24, 4097);
  EXPECT_EQ(receive(good), -1);
  // Ids have to rise strictly: 2 after 2 is refused just like 2 after 3.
  EXPECT_EQ(receive(export_list(0x11, 77, {{2, 1.0f, 5, true}, {2, 1.0f, 5, true}})), -1);
  EXPECT_EQ(receive(export_list(0x11, 77, {{3, 1.0f, 5, true}, {2, 1.0f, 5, true}})), -1);
  // A refusal leaves nothing behind: even the valid first entry of a bad list is not stored, and
  // no request goes out.
  EXPECT_TRUE(imported(0x11).empty());
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(DomainExportTest, MergeStoresTheListAndTheBusiestDomain) {
  uint8_t stored_photo[16];
  std::memset(stored_photo, 0x62, 16);
  std::vector<uint8_t> c(container_row_size, 0);
  // Picture 0x62 is already stored, so of the pictures 0x61 and 0x62 in the list only the first
  // has to be fetched.
  c[container_kind] = 11;
  std::memcpy(c.data() + container_signature, stored_photo, 16);
  ASSERT_EQ(db_insert(server_tables[table_container2], c.data(), c.size()), 0);
  poll_peer(1, 0x11);
  store_imported(0x11, 1, 1);  // gone from the list
  // Domain 5 is the busiest with 3.0 against 1.5 and 0.5. It stands in the middle, so taking the
  // first or last entry would not pass.
  ASSERT_EQ(receive(export_list(0x11, 555, {{2, 1.5f, 20, true, u'B', 0x61},
                                            {5, 3.0f, 50, true, u'E', 0x62, 7},
                                            {9, 0.5f, 90, true, u'I'}})),
            0);
  EXPECT_EQ(imported(0x11), (std::vector<uint32_t>{2, 5, 9}));
  uint8_t row[ext2_dom_row_size];
  ASSERT_TRUE(read_imported(0x11, 5, row));
  // The key of the peer row, not the server id, which is 0x11.
  EXPECT_EQ(row[ext2_dom_checksum], 1);
  EXPECT_EQ(get_u16le(row + ext2_dom_name), u'E');
  EXPECT_FLOAT_EQ(get_f32le(row + ext2_dom_traffic), 3.0f);
  EXPECT_EQ(get_u64le(row + ext2_dom_change_stamp), 50u);
  EXPECT_EQ(row[ext2_dom_flag_c], 7);
  uint8_t peer[server_url_row_size];
  ASSERT_TRUE(read_peer(1, peer));
  // The time in the list header becomes the stamp for the next request.
  EXPECT_EQ(get_u64le(peer + server_url_since), 555u);
  EXPECT_EQ(get_u32le(peer + server_url_cycle_seen), 0u);
  EXPECT_EQ(get_u32le(peer + server_url_direct_time), now5);
  EXPECT_EQ(get_u16le(peer + server_url_domain_name), u'E');
  EXPECT_FLOAT_EQ(get_f32le(peer + server_url_daily_mean), 3.0f);  // info time is now
  EXPECT_EQ(peer[server_url_picture], 0x62);
  EXPECT_EQ(peer[server_url_card_byte], 7);
  // The missing photo is asked for on channel 4, then the peer requests follow.
  ASSERT_GE(io.sent.size(), 3u);
  EXPECT_EQ(io.sent[0].channel, 4);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(REQUEST_TYPE_GET_PHOTO));
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 4u);
  EXPECT_EQ(io.sent[0].job[8], 0x61);
  // The second job is already of another type, so the stored picture 0x62 was not asked for.
  EXPECT_EQ(get_u32le(io.sent[1].job.data()), uint32_t(REQUEST_TYPE_GET_WEBSITE_UPDATE));
  EXPECT_EQ(get_u32le(io.sent.back().job.data()), uint32_t(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS));
  EXPECT_EQ(io.closes.back(), (std::pair<uint32_t, uint32_t>{100, 300000}));

  // Next list: 5 unchanged without details keeps its texts; 7 is new
  // without details, so the next list must be complete (since 0).
  io.sent.clear();
  ASSERT_EQ(receive(export_list(0x11, 666, {{5, 3.5f, 50, false}, {7, 0.1f, 70, false}})), 0);
  EXPECT_EQ(imported(0x11), (std::vector<uint32_t>{5, 7}));
  ASSERT_TRUE(read_imported(0x11, 5, row));
  EXPECT_EQ(get_u16le(row + ext2_dom_name), u'E');
  EXPECT_FLOAT_EQ(get_f32le(row + ext2_dom_traffic), 3.5f);
  ASSERT_TRUE(read_imported(0x11, 7, row));
  EXPECT_EQ(get_u16le(row + ext2_dom_name), 0);
  ASSERT_TRUE(read_peer(1, peer));
  // Keeping 666 would leave domain 7 without a name: its change at 70 is older, so the next list
  // would again omit the details.
  EXPECT_EQ(get_u64le(peer + server_url_since), 0u);

  // A list without entries clears everything of that server.
  ASSERT_EQ(receive(export_list(0x11, 777, {})), 0);
  EXPECT_TRUE(imported(0x11).empty());
  ASSERT_TRUE(read_peer(1, peer));
  // What was copied from the busiest domain is cleared too, or the peer row would go on showing
  // domain 5.
  EXPECT_EQ(get_u16le(peer + server_url_domain_name), 0);
  EXPECT_EQ(get_f32le(peer + server_url_daily_mean), 0.0f);
  EXPECT_EQ(peer[server_url_picture], 0);
  // An empty list lacks no details, so its time is a usable stamp again.
  EXPECT_EQ(get_u64le(peer + server_url_since), 777u);
}

TEST_F(DomainExportTest, APeerUnderANewIdStartsAfresh) {
  poll_peer(1, 0x11);
  // The peer was polled as 0x11 but answers as 0x22. Its row takes the new id and the entry is
  // stored under it, yet the stamp becomes 0 and not 555, although the entry had its details.
  ASSERT_EQ(receive(export_list(0x22, 555, {{2, 1.5f, 20, true}})), 0);
  uint8_t peer[server_url_row_size];
  ASSERT_TRUE(read_peer(1, peer));
  EXPECT_EQ(peer[server_url_server_id], 0x22);
  EXPECT_EQ(get_u64le(peer + server_url_since), 0u);
  EXPECT_EQ(imported(0x22), (std::vector<uint32_t>{2}));
}

TEST_F(DomainExportTest, ExpiryTakesOneServerPerStep) {
  store_peer(1, 0x11, 13501);  // current
  store_peer(2, 0x22, 13502);  // its rows arrived under another id
  store_peer(3, 0x33, 13503);  // not seen for two cycles
  uint8_t peer[server_url_row_size];
  ASSERT_TRUE(read_peer(3, peer));
  // Two below 0 in wrapping 32-bit arithmetic, 0 being the cycle that the merge test finds
  // recorded. A plain comparison would take this value for a much later cycle.
  put_u32le(peer + server_url_cycle_seen, 0xFFFFFFFEu);
  ASSERT_EQ(db_update(server_tables[table_server_url2], peer, sizeof peer, "PRIMARY"), 0);
  // The last argument points to the peer row: 0x12 refers to row 2, which belongs to 0x22, and
  // 0x44 to a row 4 that was never stored.
  store_imported(0x11, 1, 1);
  store_imported(0x11, 2, 1);
  store_imported(0x12, 1, 2);
  store_imported(0x33, 4, 3);
  store_imported(0x44, 1, 4);  // no address row at all
  // Servers are taken in key order, one per call. This call visits 0x11 and keeps it, so 0x12
  // still has its row afterwards.
  expire_imported_domains();
  EXPECT_EQ(imported(0x11).size(), 2u);
  EXPECT_EQ(imported(0x12).size(), 1u);
  expire_imported_domains();
  EXPECT_TRUE(imported(0x12).empty());
  EXPECT_EQ(imported(0x33).size(), 1u);
  expire_imported_domains();
  EXPECT_TRUE(imported(0x33).empty());
  ASSERT_TRUE(read_peer(3, peer));
  // store_peer had set this to 1. With the imported rows gone, changes alone would not restore
  // them, so the peer is asked from 0 again.
  EXPECT_EQ(get_u64le(peer + server_url_since), 0u);
  EXPECT_EQ(imported(0x44).size(), 1u);
  expire_imported_domains();
  EXPECT_TRUE(imported(0x44).empty());
  // The walk starts again with the first server.
  expire_imported_domains();
  expire_imported_domains();
  // Rows of a current server survive repeated visits.
  EXPECT_EQ(imported(0x11).size(), 2u);
}

}  // namespace
}  // namespace tavrin
