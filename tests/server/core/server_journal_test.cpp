/*
 * Checks that journal lines are stamped, queued, split over rows, numbered within their day and
 * removed with age. The journal takes its time from a clock function, which the fixture replaces
 * with one returning fake_now, so a test moves through days by assigning that variable. Lines go
 * in through store(), which opens a transaction for one line, or through append_journal() and a
 * later flush inside a transaction; rows() then reads the table back in key order.
 */
#include "server/core/server_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_db_fixture.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "server/core/server_clock.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_llg.h"

namespace tavrin {
namespace {

calendar_time at(uint16_t month, uint16_t day, uint16_t hour, uint16_t minute) {
  calendar_time t{};
  t.year = 2026, t.month = month, t.day = day, t.hour = hour, t.minute = minute;
  return t;
}
calendar_time fake_now = at(12, 6, 12, 9);
calendar_time fake_clock() { return fake_now; }

struct llg_row {
  int32_t day;
  uint32_t seq;
  uint8_t continued, more;
  std::u16string text;
};

class JournalTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    fake_now = at(12, 6, 12, 9);
    set_journal_clock(fake_clock);
  }
  void TearDown() override {
    {
      // Lines still pending could reach the next test, so they are flushed while the fake clock
      // and the database are in place; the inner braces end the transaction before either goes.
      server_transaction t;
      flush_journal();
    }
    set_journal_clock(nullptr);
    CoreDatabaseTest::TearDown();
  }
  std::vector<llg_row> rows() {
    std::vector<llg_row> out;
    uint8_t row[llg_row_size] = {};
    uint16_t mode = search_first;
    // The buffer is both result and search key: search_greater goes on from the row just read, so
    // it must not be cleared between calls.
    while (db_retrieve(server_tables[table_llg], row, sizeof row, mode, "PRIMARY") == 0) {
      llg_row r{get_i32le(row + llg_day), get_u32le(row + llg_seq), row[llg_continued],
                row[llg_more], {}};
      // The stored length counts UTF-16 units, not bytes, hence the step of 2.
      for (uint32_t i = 0; i < get_u32le(row + llg_length); ++i)
        r.text += char16_t(get_u16le(row + llg_text + 2 * i));
      out.push_back(r);
      mode = search_greater;
    }
    return out;
  }
  void store(const std::u16string& line) {
    server_transaction t;
    store_journal_line(line);
  }
};

TEST_F(JournalTest, LinesAreStampedAndPrefixed) {
  char16_t buffer[journal_line_units];
  size_t length = 0;
  format_journal_line(buffer, length, "web: ", u"hello");
  EXPECT_EQ(std::u16string(buffer, length), u"[12:09] web: hello");
  // With the 8 units of the stamp this line would need 5008 units; it is cut to the buffer.
  std::u16string big(5000, u'x');
  format_journal_line(buffer, length, "", big);
  EXPECT_EQ(length, journal_line_units);
}

TEST_F(JournalTest, AppendWaitsForTheFlush) {
  append_journal(u"one");
  append_journal(u"two");
  EXPECT_EQ(pending_journal_lines(), 2u);
  EXPECT_TRUE(rows().empty());
  {
    server_transaction t;
    append_journal_and_flush(u"three");
  }
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, u"[12:09] one");
  EXPECT_EQ(r[2].text, u"[12:09] three");
  EXPECT_EQ(r[2].seq, 2u);
  EXPECT_EQ(pending_journal_lines(), 0u);
}

TEST_F(JournalTest, LongLinesSpanRowsAndSeqRestartsEachDay) {
  store(u"");
  EXPECT_TRUE(rows().empty());
  std::u16string line(600, u'a');
  // Marks where the second row must begin, as 600 units split into 240 + 240 + 120.
  line[240] = u'b';
  store(line);
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  int32_t day = int32_t(calendar_day_number(2026, 12, 6));
  struct expected {
    uint32_t seq, length;
    uint8_t continued, more;
  } table[] = {{0, 240, 0, 1}, {1, 240, 1, 1}, {2, 120, 1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].day, day);
    EXPECT_EQ(r[i].seq, table[i].seq);
    EXPECT_EQ(r[i].text.size(), table[i].length);
    EXPECT_EQ(r[i].continued, table[i].continued);
    EXPECT_EQ(r[i].more, table[i].more);
  }
  EXPECT_EQ(r[1].text[0], u'b');
  fake_now.day = 7;
  store(u"next day");
  r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].day, day + 1);
  EXPECT_EQ(r[3].seq, 0u);
}

TEST_F(JournalTest, EachLineRemovesOneRowOlderThanThirtyDays) {
  fake_now = at(10, 27, 0, 1);  // 40 days before
  store(u"old a");
  store(u"old b");
  fake_now = at(12, 6, 0, 1);
  // Removes "old a", the first in key order; "newer" below then removes "old b".
  store(u"new");
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text, u"old b");
  store(u"newer");
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text, u"new");
}

TEST_F(JournalTest, OneFlushRemovesOneOldRowPerLineAndNumbersOnFromTheDay) {
  fake_now = at(10, 27, 0, 1);
  store(u"old a");
  store(u"old b");
  fake_now = at(12, 6, 0, 1);
  store(u"today");
  // The same as one store per line: "today" removed "old a".
  for (const char16_t* line : {u"x", u"y", u"z"}) append_journal(line);
  {
    server_transaction t;
    flush_journal();
  }
  auto r = rows();
  // "old b" and "today" were stored before the flush. Only "old b" is old enough to go, so 2 - 1 +
  // 3 = 4 rows remain.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].text, u"today");
  std::vector<uint32_t> seqs;
  for (const auto& row : r) seqs.push_back(row.seq);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(r[3].text, u"[00:01] z");
}

}  // namespace
}  // namespace tavrin
