/*
 * Checks how a connection fetches the server's journal and crash report: it must first ask for a
 * challenge, whose reply carries a connection key encrypted for the log key's owner, and only then
 * are its fetches answered. The fixture installs a test key pair's public half and makes a
 * temporary folder the current one. challenge() opens the fetch for the slot, lods() builds a
 * request, and fetch() sends it and checks the reply's frame. The tests cover who may fetch, how
 * rows become text, how long days are split and which crash reports are sent.
 */
#include "server/services/log_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/bignum.h"
#include "foundation/crypto/key_generation.h"
#include "server/core/row_access.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_llg.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Adds to the fake io a record of the keys given to connections, so that a test can compare them
// with the key recovered from the challenge.
struct keyed_io : fake_server_io {
  std::vector<std::pair<uint32_t, bytes>> keys;
  void set_connection_keys(connection_number c, const uint8_t k[connection_keys_size]) override {
    keys.push_back({to_index(c), bytes(k, k + connection_keys_size)});
  }
};

struct test_key_pair {
  public_key pub{};
  private_key priv{};
};

// Generated on first use and then shared by all tests of the process, since making an RSA pair for
// each test would be slow.
const test_key_pair& key_pair() {
  static const std::unique_ptr<test_key_pair> pair = [] {
    auto p = std::make_unique<test_key_pair>();
    generate_key_pair(1024, p->pub, p->priv);
    return p;
  }();
  return *pair;
}

constexpr uint32_t slot = 7;
constexpr uint8_t ch = 6;

// Plants one journal row. The length is stored in UTF-16 units, not bytes. A line too long for one
// row is spread over several: `more` marks a row that goes on in the next, `continuation` the row
// that carries on. The callers open the transaction, which lets thousands of rows share one.
void plant_row(int32_t day, uint32_t seq, std::u16string_view text, bool continuation, bool more) {
  uint8_t row[llg_row_size] = {};
  put_i32le(row + llg_day, day);
  put_u32le(row + llg_seq, seq);
  row[llg_continued] = continuation;
  row[llg_more] = more;
  put_u32le(row + llg_length, uint32_t(text.size()));
  for (size_t i = 0; i < text.size(); ++i) put_u16le(row + llg_text + 2 * i, text[i]);
  insert_row(server_tables[table_llg], row, sizeof row);
}

// Low byte first, the order in which the reply carries the journal's text.
bytes utf16_bytes(std::u16string_view text) {
  bytes out;
  for (char16_t c : text) out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8)});
  return out;
}

class LogFetchTest : public CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    set_log_key_for_tests(&key_pair().pub);
    old_folder_ = current_folder();
    // Requests carry no path, so the crash report is looked for in the current folder; the old one
    // is kept to be restored in TearDown.
    ASSERT_EQ(set_current_folder(folder_.string()), 0);
  }
  void TearDown() override {
    forget_log_fetch(slot);
    set_log_key_for_tests(nullptr);
    set_current_folder(old_folder_);
    CoreDatabaseTest::TearDown();
  }
  // The 16 bytes are the type, what is wanted (0 the crash report, 1 journal rows), the day and
  // the sequence number of the first row.
  bytes lods(uint32_t what, int32_t day, uint32_t first) {
    bytes job(16);
    put_u32le(job.data(), REQUEST_TYPE_GET_LODS);
    put_u32le(job.data() + 4, what);
    put_i32le(job.data() + 8, day);
    put_u32le(job.data() + 12, first);
    return job;
  }
  // The one reply to a GET_LODS that the handler accepted.
  bytes fetch(uint32_t what, int32_t day, uint32_t first) {
    kio.sent.clear();
    EXPECT_EQ(treat_request_get_lods(ch, slot, lods(what, day, first).data()), 0);
    EXPECT_EQ(kio.sent.size(), 1u);
    // Returns a zeroed header when there is no single reply, so that callers can still read the
    // header's fields after the failure is noted.
    if (kio.sent.size() != 1) return bytes(log_reply_header_size, 0);
    bytes reply = kio.sent[0].job;
    EXPECT_EQ(get_u32le(reply.data()), uint32_t(REPLY_TYPE_GET_LODS));
    EXPECT_EQ(reply.size(), log_reply_header_size + get_u32le(reply.data() + 25));
    return reply;
  }
  void challenge() {
    kio.sent.clear();
    ASSERT_EQ(treat_request_get_lod_challenge(ch, slot, nullptr), 0);
    // Drops the challenge's own reply; tests that call the handler directly afterwards then see
    // only what their fetch sent.
    kio.sent.clear();
  }

  keyed_io kio;
  std::string old_folder_;
};

TEST_F(LogFetchTest, ChallengeInstallsTheKeyThatOnlyThePrivateHalfRecovers) {
  EXPECT_EQ(treat_request_get_lods(ch, slot, lods(1, 100, 0).data()), -1);
  EXPECT_TRUE(kio.sent.empty());
  ASSERT_EQ(treat_request_get_lod_challenge(ch, slot, nullptr), 0);
  ASSERT_EQ(kio.sent.size(), 1u);
  const bytes& reply = kio.sent[0].job;
  ASSERT_EQ(reply.size(), 260u);
  EXPECT_EQ(get_u32le(reply.data()), uint32_t(REPLY_TYPE_GET_LOD_CHALLENGE));
  bignum c{}, m{};
  // The reply is the 4-byte type and a 256-byte cipher block, 260 bytes in all. Deciphering it and
  // removing the padding yields the 32 bytes that must equal the key installed for the connection.
  bignum_set_bytes(256, reply.data() + 4, c);
  ASSERT_EQ(rsa_private_op(c, m, key_pair().priv), 0);
  uint8_t key[32];
  unpad_key_block(m, key_pair().priv, key);
  ASSERT_EQ(kio.keys.size(), 1u);
  EXPECT_EQ(kio.keys[0].first, slot);
  EXPECT_EQ(kio.keys[0].second, bytes(key, key + 32));
  // Another connection may not use it.
  kio.sent.clear();
  EXPECT_EQ(treat_request_get_lods(ch, slot + 1, lods(1, 100, 0).data()), -1);
  EXPECT_TRUE(kio.sent.empty());
  // An unknown request gets no reply.
  EXPECT_EQ(treat_request_get_lods(ch, slot, lods(2, 0, 0).data()), 0);
  EXPECT_TRUE(kio.sent.empty());
}

TEST_F(LogFetchTest, TheNextConnectionOfTheSlotGetsNothing) {
  challenge();
  forget_log_fetch(slot + 1);  // another connection's drop changes nothing
  EXPECT_EQ(fetch(1, 5, 0).size(), log_reply_header_size);
  forget_log_fetch(slot);
  kio.sent.clear();
  EXPECT_EQ(treat_request_get_lods(ch, slot, lods(0, 0, 0).data()), -1);
  EXPECT_TRUE(kio.sent.empty());
  // A new session on the slot (a login in between) is another connection too.
  challenge();
  // Changes the slot's generation without dropping the fetch, so the refusal must come from
  // comparing generations. It is put back afterwards to leave the shared session state as it was.
  session_generation(slot) += 1024;
  EXPECT_EQ(treat_request_get_lods(ch, slot, lods(0, 0, 0).data()), -1);
  session_generation(slot) -= 1024;
}

TEST_F(LogFetchTest, AnotherConnectionsChallengeLeavesTheFetchAlone) {
  challenge();
  ASSERT_EQ(treat_request_get_lod_challenge(ch, slot + 1, nullptr), 0);
  EXPECT_EQ(fetch(1, 5, 0).size(), log_reply_header_size);
  // Both connections fetch; the stranger's drop ends its own fetch only.
  kio.sent.clear();
  EXPECT_EQ(treat_request_get_lods(ch, slot + 1, lods(1, 5, 0).data()), 0);
  EXPECT_EQ(kio.sent.size(), 1u);
  forget_log_fetch(slot + 1);
  EXPECT_EQ(treat_request_get_lods(ch, slot + 1, lods(1, 5, 0).data()), -1);
  EXPECT_EQ(fetch(1, 5, 0).size(), log_reply_header_size);
}

TEST_F(LogFetchTest, JournalRowsOfOneDay) {
  std::u16string long_line(300, u'x');
  // A repeating alphabet instead of one letter, so that parts joined in the wrong order or cut at
  // the wrong place change the text.
  for (size_t i = 0; i < long_line.size(); ++i) long_line[i] = char16_t(u'a' + i % 26);
  {
    server_transaction t;
    plant_row(44000, 0, u"[10:00] before", false, false);
    // The 300 units are split into 240 and 60. The reply must join them without a break and end
    // the line once.
    plant_row(44001, 0, std::u16string_view(long_line).substr(0, 240), false, true);
    plant_row(44001, 1, std::u16string_view(long_line).substr(240), true, false);
    plant_row(44001, 2, u"[11:00] short", false, false);
    plant_row(44002, 0, u"[00:01] next day", false, false);
  }
  challenge();
  struct day_case {
    int32_t day;
    uint32_t first;
    bytes data;
    uint32_t last;
  };
  bytes crlf = {'\r', 0, '\n', 0};
  bytes whole = utf16_bytes(long_line);
  whole.insert(whole.end(), crlf.begin(), crlf.end());
  bytes second = utf16_bytes(u"[11:00] short");
  second.insert(second.end(), crlf.begin(), crlf.end());
  bytes both = whole;
  both.insert(both.end(), second.begin(), second.end());
  // The last number is the sequence number of the last row sent: starting at 0 or 2 it is 2, and
  // when nothing matches, as for start 3, it is 0 with no data.
  const day_case cases[] = {
      {43999, 0, {}, 0},   // a day without rows
      {44001, 0, both, 2},
      {44001, 2, second, 2},
      {44001, 3, {}, 0},
  };
  // 300 units of two bytes and a four-byte line end make 604.
  EXPECT_EQ(whole.size(), 604u);
  for (const day_case& c : cases) {
    bytes reply = fetch(1, c.day, c.first);
    EXPECT_EQ(get_u32le(reply.data() + 4), 0u);
    EXPECT_EQ(get_u32le(reply.data() + 8), 1u);
    EXPECT_EQ(get_i32le(reply.data() + 12), c.day);
    EXPECT_EQ(get_u32le(reply.data() + 16), c.first);
    EXPECT_EQ(get_u32le(reply.data() + 20), c.last) << c.day << " " << c.first;
    EXPECT_EQ(reply[24], 0);
    EXPECT_EQ(bytes(reply.begin() + log_reply_header_size, reply.end()), c.data)
        << c.day << " " << c.first;
  }
}

TEST_F(LogFetchTest, AFullDayComesInPieces) {
  const uint32_t rows = 22000;
  std::u16string text(240, u'z');
  {
    server_transaction t;
    // Each row becomes 240 * 2 + 4 = 484 bytes of text, so the day comes to 22000 * 484 = 10648000
    // bytes, meant to exceed one reply but not two.
    for (uint32_t i = 0; i < rows; ++i) plant_row(45000, i, text, false, false);
  }
  challenge();
  bytes first = fetch(1, 45000, 0);
  // The number of whole rows that fit in one reply; a row is never split between replies.
  const uint32_t fit = (log_reply_max_data - 484) / 484 + 1;  // rows of 484 bytes
  EXPECT_EQ(first[24], 1);
  EXPECT_EQ(get_u32le(first.data() + 25), fit * 484);
  // Sequence numbers start at 0, so the last row sent is fit - 1 and the next request starts at
  // fit. Byte 24 is 1 while more rows remain and 0 in the final piece.
  EXPECT_EQ(get_u32le(first.data() + 20), fit - 1);
  bytes rest = fetch(1, 45000, fit);
  EXPECT_EQ(rest[24], 0);
  EXPECT_EQ(get_u32le(rest.data() + 25), (rows - fit) * 484);
  EXPECT_EQ(get_u32le(rest.data() + 20), rows - 1);
}

TEST_F(LogFetchTest, CrashReport) {
  challenge();
  auto write_report = [&](size_t size) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the fetch reads it.
    std::ofstream(folder_ / crash_report_file, std::ios::binary) << std::string(size, 'r');
  };
  struct report_case {
    size_t size;  // 0: no file
    int32_t day;
    uint32_t status;
    uint32_t length;
  };
  // A report of exactly the largest reply size is sent whole; one byte more gives status 1 and no
  // data, the same answer as for a missing file.
  const report_case cases[] = {
      {0, 0, 1, 0},
      {100, 0, 0, 100},
      {log_reply_max_data, 0, 0, log_reply_max_data},
      {log_reply_max_data + 1, 0, 1, 0},
      {100, 1, 1, 0},  // day 1 deletes it first
  };
  for (const report_case& c : cases) {
    fs::remove(folder_ / crash_report_file);
    if (c.size) write_report(c.size);
    // The 77 has no meaning for a crash report, and the reply must show 0 in that field instead of
    // echoing it.
    bytes reply = fetch(0, c.day, 77);
    EXPECT_EQ(get_u32le(reply.data() + 4), c.status) << c.size << " " << c.day;
    EXPECT_EQ(get_u32le(reply.data() + 25), c.length) << c.size << " " << c.day;
    EXPECT_EQ(get_u32le(reply.data() + 16), 0u);
    if (c.length) { EXPECT_EQ(reply.back(), 'r'); }
  }
  EXPECT_FALSE(fs::exists(folder_ / crash_report_file));
}

}  // namespace
}  // namespace tavrin::test
