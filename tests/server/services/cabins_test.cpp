/*
 * Fills the cabin and participant tables by hand and checks what run_cabin_pass and
 * post_cabin_line make of them. The time is an argument of each pass, so tests step through
 * seconds without waiting. The tables outlive a test, so the fixture empties them under the cabin
 * lock before and after. The CabinHoldTimes tests cover how long the lock is held: which holds are
 * counted and how percentiles are read from the buckets.
 */
#include "server/services/cabins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/server_journal.h"

namespace tavrin {
namespace {

class CabinTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  void clear() {
    section_guard guard(cabin_lock());
    cabin_table().clear();
    participant_table().clear();
  }
  void add_cabin(uint32_t domain) {
    section_guard guard(cabin_lock());
    cabin_record c;
    c.domain_id = domain;
    cabin_table().push_back(std::move(c));
  }
  // One byte fills the whole key, so two calls with the same key make duplicate entries. A name
  // longer than participant_name_units is cut.
  void add_participant(uint8_t key, const std::u16string& name, uint32_t domain,
                       uint32_t deadline, uint32_t number = 7) {
    section_guard guard(cabin_lock());
    participant_record p;
    std::memset(p.key, key, 16);
    std::memcpy(p.name, name.data(), 2 * std::min<size_t>(name.size(), participant_name_units));
    p.domain_id = domain;
    p.deadline = deadline;
    p.number = number;
    participant_table().push_back(std::move(p));
  }
  cabin_record& cabin(size_t i) { return cabin_table()[i]; }
};

TEST_F(CabinTest, ParticipantsExpireTenSecondsAfterTheirLastPoll) {
  add_cabin(3);
  add_participant(1, u"Eve", 3, 1000 + participant_poll_ms);
  uint32_t now = 1000;
  for (; now <= 1000 + participant_poll_ms; now += 1000) run_cabin_pass(now);
  EXPECT_EQ(participant_table().size(), 1u);
  // The loop leaves now at the first step beyond the deadline, so this is the first pass that may
  // remove Eve.
  run_cabin_pass(now);
  EXPECT_TRUE(participant_table().empty());
  ASSERT_EQ(cabin(0).pending.size(), 1u);
  EXPECT_EQ(cabin(0).pending[0], "Eve leaves");
}

TEST_F(CabinTest, DuplicateEntriesLeaveWithoutAnnouncement) {
  add_cabin(3);
  // Two entries share one key, and at 1000 only the deadline of 500 has passed. One entry remains,
  // so Eve is still present and no "leaves" line is queued; the journal gets a line instead.
  add_participant(1, u"Eve", 3, 500);
  add_participant(1, u"Eve", 3, 50000);
  size_t before = pending_journal_lines();
  run_cabin_pass(1000);
  EXPECT_EQ(participant_table().size(), 1u);
  EXPECT_TRUE(cabin(0).pending.empty());
  EXPECT_TRUE(participant_table()[0].pending.empty());
  EXPECT_GE(pending_journal_lines(), before + 1);
}

TEST_F(CabinTest, ActivityCountsUpToConfirmationAndDownToInactive) {
  add_cabin(3);
  add_participant(1, u"Eve", 3, 1000000000);
  for (int i = 0; i < 3; ++i) run_cabin_pass(0);
  EXPECT_EQ(cabin(0).activity_count, 3u);
  EXPECT_EQ(cabin(0).status_letter, u'A');
  // The participant is moved out and put back later, so the cabin stands empty for two passes
  // without an expiry or a leave line.
  participant_record kept = std::move(participant_table()[0]);
  participant_table().clear();
  run_cabin_pass(0);
  run_cabin_pass(0);
  EXPECT_EQ(cabin(0).activity_count, 3u);  // not confirmed: it keeps its count
  participant_table().push_back(std::move(kept));
  // This is the fourth pass with a participant and the next one the fifth, where confirmed turns
  // 1. The two empty passes between neither added nor took away.
  run_cabin_pass(0);
  EXPECT_EQ(cabin(0).confirmed, 0u);
  run_cabin_pass(0);
  EXPECT_EQ(cabin(0).confirmed, 1u);
  cabin(0).pending.push_back("x");
  participant_table().clear();
  // Once the cabin is confirmed, empty passes count down from five: four leave the letter at A,
  // and the fifth sets I, clears confirmed and drops the waiting line.
  for (int i = 0; i < 4; ++i) run_cabin_pass(0);
  EXPECT_EQ(cabin(0).status_letter, u'A');
  run_cabin_pass(0);
  EXPECT_EQ(cabin(0).status_letter, u'I');
  EXPECT_EQ(cabin(0).confirmed, 0u);
  EXPECT_TRUE(cabin(0).pending.empty());
}

TEST_F(CabinTest, LinesAreUtf8AndLongOnesAreDropped) {
  add_participant(1, u"A", 3, 1000000000);
  add_participant(2, u"B", 4, 1000000000);
  const char16_t text[] = {u'h', 0xE9, 0xD83D, 0xDE00, 0xD800, u'!', 0xFFFF, 0};
  section_guard guard(cabin_lock());
  // The length of 100 goes beyond the array, but the zero unit ends the line first. The surrogate
  // pair becomes four bytes, while the lone 0xD800 and 0xFFFF each become a question mark.
  EXPECT_TRUE(post_cabin_line(3, 100, text));
  ASSERT_EQ(participant_table()[0].pending.size(), 1u);
  EXPECT_EQ(participant_table()[0].pending[0], "h\xC3\xA9\xF0\x9F\x98\x80?!?");
  EXPECT_TRUE(participant_table()[1].pending.empty());
  // One unit over the limit is refused and queues nothing; exactly the limit is accepted.
  std::u16string long_line(cabin_line_max_units + 1, u'a');
  EXPECT_FALSE(post_cabin_line(3, uint32_t(long_line.size()), long_line.c_str()));
  EXPECT_EQ(participant_table()[0].pending.size(), 1u);
  long_line.pop_back();
  EXPECT_TRUE(post_cabin_line(3, uint32_t(long_line.size()), long_line.c_str()));
}

TEST_F(CabinTest, LoneSurrogateNamesLeaveWithAQuestionMark) {
  add_cabin(3);
  add_participant(1, std::u16string{u'Z', char16_t(0xDC00)}, 3, 500);
  run_cabin_pass(1000);
  ASSERT_EQ(cabin(0).pending.size(), 1u);
  EXPECT_EQ(cabin(0).pending[0], "Z? leaves");
}

TEST(CabinHoldTimes, AGuardCountsItsOutermostHoldOnce) {
  clear_cabin_hold_histogram();
  {
    cabin_guard outer;
    cabin_guard inner;  // the lock is recursive: the inner hold is part of the outer one
  }
  { cabin_guard again; }
  run_cabin_pass(0);
  cabin_hold_histogram h = read_cabin_hold_histogram();
  // The nested pair counts once, the single guard once, and the pass, which takes the lock itself,
  // once.
  EXPECT_EQ(h.holds, 3u);
  uint64_t in_buckets = 0;
  for (uint64_t c : h.counts) in_buckets += c;
  EXPECT_EQ(in_buckets, 3u);
  clear_cabin_hold_histogram();
  EXPECT_EQ(read_cabin_hold_histogram().holds, 0u);
}

TEST(CabinHoldTimes, PercentilesAreBucketUpperEdges) {
  cabin_hold_histogram h;
  EXPECT_EQ(cabin_hold_percentile_us(h, 990), 0.0);
  h.counts[0] = 98;  // under 10 us
  h.counts[4] = 1;   // 40-50 us
  h.counts[cabin_hold_buckets - 1] = 1;  // 10 ms or more
  h.holds = 100;
  struct percentile_case {
    // With 100 holds, 980 per mille is the 98th hold, still in the first bucket; 981 needs the
    // 99th, in 40-50 us, and 991 the 100th. The last bucket has no upper end and answers 10010,
    // however long the hold was.
    uint32_t per_mille;
    double us;
  } cases[] = {{1, 10}, {500, 10}, {980, 10}, {981, 50}, {990, 50}, {991, 10010}, {1000, 10010}};
  for (const percentile_case& c : cases)
    EXPECT_EQ(cabin_hold_percentile_us(h, c.per_mille), c.us) << c.per_mille;
}

}  // namespace
}  // namespace tavrin
