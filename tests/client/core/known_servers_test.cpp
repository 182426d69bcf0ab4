/*
 * Exercises the stored server lists against a real cache folder: the URLs the client remembers
 * with their last use, the scored rows from which the best servers are chosen, and the admin
 * digests and names read from a settings file. Rows go in through the product calls or straight
 * through add_server_row, and come back through client_urls or the returned slots. The tables and
 * the settings cache are shared by the process, so SetUp and TearDown flush the settings cache
 * around each test. Digests are compared with those OpenSSL computes, not with stored constants.
 */
#include "client/core/known_servers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "client/core/admin_settings.h"
#include "inventory/backup_reminder.h"
#include "client/core/layout_known_servers.h"
#include "client/core/local_facts.h"
#include "foundation/bytes.h"
#include "foundation/settings.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

class KnownServers : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    // Flushed here and again in TearDown, so that settings read from one test's file cannot answer
    // for the next test's file, which has the same name.
    flush_ini_cache();
  }
  void TearDown() override {
    flush_ini_cache();
    CacheFolder::TearDown();
  }
  std::string write_settings(const std::string& text) {
    std::string file = path("tavrin.ini");
    // The unnamed stream is destroyed at the end of this statement, which closes the file. The
    // text is therefore written out before the cache is flushed and the path handed to the reader.
    std::ofstream(file) << text;
    flush_ini_cache();
    return file;
  }
  static std::vector<std::pair<std::string, int64_t>> client_urls() {
    std::vector<std::pair<std::string, int64_t>> urls;
    uint8_t row[client_url_row_size] = {};
    // The row buffer is both the search key and the result. The zeroed row with greater-or-equal
    // finds the lowest checksum, then each row just read becomes the key for a strictly greater
    // search. Keeping greater-or-equal after the first step would return the same row for ever.
    for (uint16_t mode = search_greater_or_equal;
         db_retrieve(inventory_tables.tables[inventory_client_urls], row, sizeof row, mode,
                     "checksum") == 0;
         mode = search_greater)
      urls.emplace_back(reinterpret_cast<const char*>(&row[client_url_text]),
                        get_i64le(&row[client_url_dtf]));
    // The walk yields checksum order, which says nothing about the text, so sorting by URL gives
    // the tests a stable order to compare with.
    std::sort(urls.begin(), urls.end());
    return urls;
  }
  // Inserts a scored row directly. The checksum is just id_byte followed by zeros, not the MD5 of
  // the URL, and the same byte starts the id, which is how a test recognises the row in a returned
  // slot. Use a different id_byte for each row of a test.
  static void add_server_row(uint8_t id_byte, str_desc url, uint32_t period, float score0,
                             float score1) {
    uint8_t row[known_server_row_size] = {};
    row[known_server_checksum] = id_byte;
    row[known_server_id] = id_byte;
    std::memcpy(&row[known_server_url], url.data(), url.size());
    put_u32le(&row[known_server_period], period);
    put_f32le(&row[known_server_score0], score0);
    put_f32le(&row[known_server_score1], score1);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on
    // without the row.
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_server_urls], row, sizeof row), 0);
  }
};

std::array<uint8_t, 16> openssl_md5(const uint8_t* data, size_t size) {
  std::array<uint8_t, 16> out{};
  unsigned length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_md5(), nullptr);
  return out;
}

TEST_F(KnownServers, ChecksumIsTheMd5OfTheUrlPaddedTo300Bytes) {
  for (str_desc url : {str_desc("tavrin://example.org"), str_desc(""), str_desc("tavrin://[2001:db8::1]:4000")}) {
    uint8_t padded[300] = {};
    std::memcpy(padded, url.data(), url.size());
    EXPECT_EQ(server_url_checksum(url), openssl_md5(padded, sizeof padded)) << url;
  }
}

TEST_F(KnownServers, RememberInsertsUpdatesOnlyWhenAsked) {
  EXPECT_TRUE(remember_server_url(false, 100, "tavrin://a.example"));
  // With false a known URL counts as success but keeps its time, so 100 stays; with true the same
  // URL moves to 300 without gaining a second row.
  EXPECT_TRUE(remember_server_url(false, 200, "tavrin://a.example"));
  EXPECT_EQ(client_urls(), (decltype(client_urls()){{"tavrin://a.example", 100}}));
  EXPECT_TRUE(remember_server_url(true, 300, "tavrin://a.example"));
  EXPECT_EQ(client_urls(), (decltype(client_urls()){{"tavrin://a.example", 300}}));
  // 300 characters are refused even when an update is asked for, and the table is left as it was.
  EXPECT_FALSE(remember_server_url(true, 1, std::string(300, 'u')));
  EXPECT_EQ(client_urls().size(), 1u);
}

TEST_F(KnownServers, DefaultServersComeFromTheSettingsUntil2035) {
  std::string file = write_settings(
      "[settings]\ndefault_server_0 = 10.0.0.1\ndefault_server_1 = 10.0.0.2\n"
      "default_server_2 = [fd00::3]\n");
  // In 2036 the defaults are skipped, yet the prepared flag is still raised. 2035 is the last year
  // that adds them.
  prepare_default_servers(2036, file);
  EXPECT_TRUE(default_servers_prepared);
  EXPECT_TRUE(client_urls().empty());
  prepare_default_servers(2035, file);
  // The starting times are negative and count down with the setting's index: -9 for
  // default_server_0, -10 for 1 and -11 for 2.
  EXPECT_EQ(client_urls(), (decltype(client_urls()){{"tavrin://10.0.0.1", -9},
                                                    {"tavrin://10.0.0.2", -10},
                                                    {"tavrin://[fd00::3]", -11}}));
  remember_server_url(true, 5000, "tavrin://10.0.0.1");
  prepare_default_servers(2030, file);
  EXPECT_EQ(client_urls()[0].second, 5000) << "a used default keeps its last use";
}

TEST_F(KnownServers, OneRowFillsSlotZeroAndSortsAfterTheZeros) {
  add_server_row(0x42, "tavrin://one", 10, 3.0f, 1.0f);
  // The query falls in period 10, the row's own period, so its scores are unchanged. Although it
  // has both scores, the row is returned once, and ascending order puts the three empty slots
  // before it.
  server_id_slots slots = get_best_known_servers(uint64_t(10) * score_period_ticks);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(slots[i], (std::array<uint8_t, 8>{})) << i;
  EXPECT_EQ(slots[3][0], 0x42);
}

TEST_F(KnownServers, BestScoresAfterDecayPickTwoDifferentRows) {
  // Only the decay to period 8640 (30 days) puts row 2 before row 1 for
  // score 0 and row 3 before row 1 for score 1.
  add_server_row(0x03, "tavrin://three", 8640, 1.0f, 0.5f);
  // Row 1 is 8640 periods old at the query. Its score 0 halves from 10 to 5, below row 2's 6, and
  // its score 1 of 100 shrinks to nearly nothing, below row 3's 0.5.
  add_server_row(0x01, "tavrin://one", 0, 10.0f, 100.0f);
  add_server_row(0x02, "tavrin://two", 8640, 6.0f, 0.1f);
  add_server_row(0x04, "tavrin://four", 8640, -2.0f, -2.0f);
  server_id_slots slots = get_best_known_servers(uint64_t(8640) * score_period_ticks);
  EXPECT_EQ(slots[0], (std::array<uint8_t, 8>{}));
  EXPECT_EQ(slots[1], (std::array<uint8_t, 8>{}));
  EXPECT_EQ(slots[2][0], 0x02);
  EXPECT_EQ(slots[3][0], 0x03);
}

TEST_F(KnownServers, ScoresAtOrBelowMinusOneAreNeverPicked) {
  // Exactly -1 is already too low. Both the row and the query are at period 0, because decay would
  // bring the score nearer to zero and past the limit.
  add_server_row(0x05, "tavrin://five", 0, -1.0f, -3.0f);
  EXPECT_EQ(get_best_known_servers(0), server_id_slots{});
}

TEST(ServerScores, DecayHalvesOverTheHalfLives) {
  uint8_t row[known_server_row_size] = {};
  put_u32le(&row[known_server_period], 0);
  put_f32le(&row[known_server_score0], 8.0f);
  put_f32le(&row[known_server_score1], 8.0f);
  // 8640 periods are one half-life of score 0, while score 1 needs about 23 halvings to fall from
  // 8 below a millionth. The row's period moves to 8640 too, so the next decay starts from there
  // and does not count the same time twice.
  decay_server_scores(row, 8640);
  EXPECT_FLOAT_EQ(get_f32le(&row[known_server_score0]), 4.0f);
  EXPECT_NEAR(get_f32le(&row[known_server_score1]), 0.0f, 1e-6);
  EXPECT_EQ(get_u32le(&row[known_server_period]), 8640u);
}

TEST_F(KnownServers, AdminDigestsStopAtAShortValue) {
  std::string v32(32, 'a'), v40(40, 'b'), v31(31, 'c'), v33(33, 'd');
  // The servers value is 35 characters long, enough for a digest, but it is skipped by its key, so
  // the second digest is that of the 40 characters. The 31-character value ends the reading: the
  // fourth value is not hashed although its 33 characters would do.
  std::string file = write_settings("[admin]\nfirst = " + v32 + "\nservers = admin.example, other.example  third\nsecond = " +
                                    v40 + "\nthird = " + v31 + "\nfourth = " + v33 + "\n");
  read_admin_digests(file);
  EXPECT_EQ(admin_digests[0], openssl_md5(reinterpret_cast<const uint8_t*>(v32.data()), 32));
  EXPECT_EQ(admin_digests[1], openssl_md5(reinterpret_cast<const uint8_t*>(v40.data()), 40));
  for (size_t i = 2; i < admin_digest_count; ++i) EXPECT_EQ(admin_digests[i], (std::array<uint8_t, 16>{})) << i;
  // Commas and runs of blanks both separate names and leave no empty entries. The lookup then
  // ignores case but wants the whole name.
  EXPECT_EQ(admin_servers, (std::vector<std::string>{"admin.example", "other.example", "third"}));
  EXPECT_TRUE(is_admin_server("ADMIN.example"));
  EXPECT_FALSE(is_admin_server("example"));
  // Reading a missing file empties both lists, so entries from an earlier file do not linger.
  read_admin_digests(path("missing.ini"));
  EXPECT_EQ(admin_digests[0], (std::array<uint8_t, 16>{}));
  EXPECT_TRUE(admin_servers.empty());
}

TEST_F(KnownServers, BackupReminderRoundTrips) {
  EXPECT_EQ(load_backup_reminder(), backup_reminder{});
  backup_reminder reminder{};
  put_u32le(&reminder[0], get_local_day_number());
  put_u64le(&reminder[8], 123456789);
  save_backup_reminder(reminder);
  EXPECT_EQ(load_backup_reminder(), reminder);
  // Byte 15 is the top byte of the 64-bit value written at offset 8, so the second save differs
  // from the first and has to replace it.
  reminder[15] = 1;
  save_backup_reminder(reminder);
  EXPECT_EQ(load_backup_reminder(), reminder);
}

TEST(LocalFacts, DayNumberBiasAndUserName) {
  EXPECT_GT(get_local_day_number(), 45000u);  // after 2024
  int32_t bias = get_time_zone_bias();
  // The bias is in minutes, and 14 hours either way covers the time zones in use.
  EXPECT_GE(bias, -14 * 60);
  EXPECT_LE(bias, 14 * 60);
  std::array<char, 16> name = login_user_name();
  EXPECT_NE(name[0], 0);
}

}  // namespace
}  // namespace tavrin
