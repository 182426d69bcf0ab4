#include "server/services/ban_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "server/core/ban_flags.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/services/server_trust.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_server_url2.h"
#include "tests/server/core/core_db_fixture.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint32_t peer = 9;

// Gives the same address for whatever connection is asked about, so the peer number has no say in
// who the sender is. The defaults match the server row inserted in SetUp.
class addressed_io : public test::fake_server_io {
 public:
  void get_connection_address(connection_number, net_address& address, uint16_t& port) override {
    address = from;
    port = from_port;
  }
  net_address from = make_ipv4_mapped(127, 0, 0, 1);
  uint16_t from_port = 13001;
};

struct entry {
  uint8_t serial;
  int64_t stamp, expires;
  uint32_t flags;
};

// Builds a whole job: the type at 0, the MD5 at 4, the entry count at 20, then 36 bytes for each
// entry. Two entries make 24 + 72 = 96 bytes.
std::vector<uint8_t> ban_list(const std::vector<entry>& entries) {
  std::vector<uint8_t> job(24 + 36 * entries.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_SEND_BAN_LIST);
  put_u32le(job.data() + 20, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = job.data() + 24 + 36 * i;
    std::memset(e, entries[i].serial, 16);
    put_i64le(e + 16, entries[i].stamp);
    put_i64le(e + 24, entries[i].expires);
    put_u32le(e + 32, entries[i].flags);
  }
  // This must come last, because the digest covers the finished entries. The type and the count
  // lie outside it, so a test can alter them without spoiling the digest.
  md5(job.data() + 24, job.size() - 24, job.data() + 4);
  return job;
}

class BanListTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    for (uint32_t i = 0; i < 64; ++i) aio.active[i] = true;
    aio.used = 64;
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, 0x01, 16);
    std::memset(row + server_url_server_id, 0x77, 8);
    std::memcpy(row + server_url_host, "127.0.0.1", 9);
    put_u16le(row + server_url_port, 13001);
    ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
    // As if this server's poll of the row had been answered.
    trust_polled_server(polled_server_of(row));
    session_state& s = session_of(2);
    std::memset(s.at(session_serial), 0x11, 16);
    s.set_login_state(login_done);
  }
  void TearDown() override {
    forget_server_trust();
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    set_server_io(&io);
    CoreDatabaseTest::TearDown();
  }
  // A result of 0 does not mean that anything was stored, since an ignored sender gets 0 as well;
  // -1 marks a malformed job. Tests therefore also look at the table.
  int32_t send(const std::vector<uint8_t>& job) {
    return treat_request_send_ban_list(7, peer, uint32_t(job.size()), job.data());
  }
  // The row serves as search key and as result, so it is cleared and given the serial first.
  // Callers may read it only after a true result.
  bool stored(uint8_t serial, uint8_t row[ban_row_size]) {
    std::memset(row, 0, ban_row_size);
    std::memset(row, serial, 16);
    return db_retrieve(server_tables[table_ban], row, ban_row_size, search_equal, "PRIMARY") == 0;
  }
  addressed_io aio;
};

constexpr int64_t far_future = int64_t(1) << 62;

TEST_F(BanListTest, DigestIsMd5OfTheEntries) {
  auto job = ban_list({{0x11, 5, far_future, 2}});
  // The bytes are written out instead of computed with md5, so a change of the entry layout in
  // ban_list shows up here.
  const uint8_t expected[16] = {0x1a, 0x67, 0xdf, 0x40, 0xb4, 0xe6, 0x69, 0x11,
                                0x92, 0x80, 0x67, 0xf9, 0xb3, 0x88, 0xec, 0x6a};
  EXPECT_EQ(std::memcmp(job.data() + 4, expected, 16), 0);
}

TEST_F(BanListTest, AListedServerMergesByStamp) {
  // A list without entries is valid: 24 bytes and a count of 0.
  EXPECT_EQ(send(ban_list({})), 0);
  EXPECT_EQ(send(ban_list({{0x11, 5, far_future, 2}})), 0);
  uint8_t row[ban_row_size];
  ASSERT_TRUE(stored(0x11, row));
  EXPECT_EQ(get_u32le(row + ban_flags), 2u);
  EXPECT_EQ(read_ban_flags(2), 2u);
  // An equal stamp is ignored, a newer one wins.
  EXPECT_EQ(send(ban_list({{0x11, 5, far_future, 4}})), 0);
  ASSERT_TRUE(stored(0x11, row));
  EXPECT_EQ(get_u32le(row + ban_flags), 2u);
  // A newer entry that has expired clears the flags; a refusing one closes.
  EXPECT_EQ(send(ban_list({{0x11, 6, 1, 4}})), 0);
  EXPECT_EQ(read_ban_flags(2), 0u);
  EXPECT_EQ(send(ban_list({{0x11, 7, far_future, 1}})), 0);
  EXPECT_EQ(read_ban_flags(2), 1u);
  // The closes are counted over the whole test, so the entry with flags 2 closed nothing and the
  // only close comes from flags 1.
  ASSERT_EQ(aio.closes.size(), 1u);
  EXPECT_EQ(aio.closes[0].first, 2u);
}

TEST_F(BanListTest, OtherSendersChangeNothing) {
  auto job = ban_list({{0x11, 5, far_future, 2}});
  // Address and port must both match the listed row: first only the address is wrong, then only
  // the port.
  aio.from = make_ipv4_mapped(10, 1, 2, 3);
  EXPECT_EQ(send(job), 0);
  aio.from = make_ipv4_mapped(127, 0, 0, 1);
  aio.from_port = 13002;
  EXPECT_EQ(send(job), 0);
  uint8_t row[ban_row_size];
  EXPECT_FALSE(stored(0x11, row));
  // The listed row under this server's own id does not count.
  aio.from_port = 13001;
  std::memset(server_id.data(), 0x77, 8);
  EXPECT_EQ(send(job), 0);
  EXPECT_FALSE(stored(0x11, row));
  // TearDown does not restore the id. The checks above are EXPECT, which go on after a failure, so
  // this line is still reached.
  std::memset(server_id.data(), 0, 8);
}

// Only rows this server's own poll verified count: a row anyone handed in
// (a user's URL_LIST naming the user's own address), or a trusted row whose
// address changed since the poll, makes no listed server.
TEST_F(BanListTest, UnverifiedRowsAreNoListedServers) {
  // A second server row that is inserted but never passed to trust_polled_server.
  uint8_t claimed[server_url_row_size] = {};
  std::memset(claimed + server_url_checksum, 0x02, 16);
  std::memset(claimed + server_url_server_id, 0x66, 8);
  std::memcpy(claimed + server_url_host, "127.0.0.1", 9);
  put_u16le(claimed + server_url_port, 40000);
  ASSERT_EQ(db_insert(server_tables[table_server_url2], claimed, sizeof claimed), 0);
  auto job = ban_list({{0x11, 5, far_future, 1}});
  uint8_t row[ban_row_size];
  aio.from_port = 40000;
  {
    test::trace_capture trace;
    EXPECT_EQ(send(job), 0);
    EXPECT_NE(trace.text().find("ban list from a connection that is no listed server"),
              std::string::npos);
  }
  EXPECT_FALSE(stored(0x11, row));
  EXPECT_EQ(read_ban_flags(2), 0u);
  const uint8_t id66[8] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  EXPECT_FALSE(is_connection_of_server(peer, id66));
  // The trusted row moves to the claimed port: its trust stays behind.
  uint8_t listed[server_url_row_size] = {};
  std::memset(listed + server_url_checksum, 0x01, 16);
  ASSERT_EQ(db_retrieve(server_tables[table_server_url2], listed, sizeof listed, search_equal,
                        "PRIMARY"),
            0);
  put_u16le(listed + server_url_port, 40000);
  // Both rows now name port 40000, yet neither counts: one was never trusted, and the other was
  // trusted at port 13001.
  ASSERT_EQ(db_update(server_tables[table_server_url2], listed, sizeof listed, "PRIMARY"), 0);
  EXPECT_EQ(send(job), 0);
  EXPECT_FALSE(stored(0x11, row));
  // Verified at its new port, it is listed again.
  trust_polled_server(polled_server_of(listed));
  const uint8_t id77[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  EXPECT_TRUE(is_connection_of_server(peer, id77));
  EXPECT_EQ(send(job), 0);
  EXPECT_TRUE(stored(0x11, row));
}

TEST_F(BanListTest, MalformedListsDisconnect) {
  auto job = ban_list({{0x11, 5, far_future, 2}});
  // Flips one bit in the first byte of the digest.
  job[4] ^= 1;
  EXPECT_EQ(send(job), -1);
  job = ban_list({{0x11, 5, far_future, 2}});
  // The count still says 1, so 60 bytes are due and only 59 arrive.
  job.pop_back();
  EXPECT_EQ(send(job), -1);
  // Size and digest are both right for 10001 entries, so the count alone is the reason to refuse.
  std::vector<uint8_t> big(24 + 36 * 10001, 0);
  put_u32le(big.data() + 20, 10001);
  md5(big.data() + 24, big.size() - 24, big.data() + 4);
  EXPECT_EQ(send(big), -1);
  std::vector<uint8_t> wrapped(24, 0);
  // In 32 bits 0x80000000 * 36 wraps to 0, which would make the expected size 24, exactly what is
  // sent. The count must be refused without relying on such a product.
  put_u32le(wrapped.data() + 20, 0x80000000u);
  EXPECT_EQ(send(wrapped), -1);
  // One byte less than the 24-byte header.
  EXPECT_EQ(treat_request_send_ban_list(7, peer, 23, job.data()), -1);
}

}  // namespace
}  // namespace tavrin
