/*
 * Feeds public chat requests from one session to the handler and checks the three places a line
 * can end up: jobs sent to sessions, journal rows and the queue for scripts. The fixture puts the
 * sender at the origin, and tests add listeners at chosen distances east of it. Flooding is timed
 * by io.now, the journal by a fixed clock. Flood tables, pending journal lines and the script
 * queue outlive a test, so TearDown empties them.
 */
#include "server/services/chat_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "server/core/ban_flags.h"
#include "server/core/nearby_avatars.h"
#include "server/core/server_journal.h"
#include "server/core/server_transaction.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_llg.h"
#include "tests/server/core/core_db_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// A fixed time, so that journal lines begin with a predictable "[12:00]".
calendar_time noon() {
  calendar_time t{};
  t.year = 2026, t.month = 12, t.day = 6, t.hour = 12, t.minute = 0;
  return t;
}

constexpr uint32_t sender = 1;

class ChatTest : public test::CoreDatabaseTest {
 protected:
  void SetUp() override {
    CoreDatabaseTest::SetUp();
    set_journal_clock(noon);
    join(sender, u"Ann", 0x11, 0);
    // Lines that earlier tests of this process left pending are not ours.
    earlier_lines = journal().size();
  }
  void TearDown() override {
    for (uint32_t s = 0; s < 8; ++s) {
      chat_flood_table(s) = {};
    }
    take_script_chat_lines();
    {
      // Flushed while the database is still open, so that this test's pending lines do not pass to
      // the next one.
      server_transaction t;
      flush_journal();
    }
    for (uint32_t s = 0; s < session_count; ++s) reset_session_state(s);
    set_journal_clock(nullptr);
    CoreDatabaseTest::TearDown();
  }
  // A logged-in session whose avatar stands `metres` east of the origin.
  void join(uint32_t s, const char16_t* name, uint8_t serial, uint32_t metres) {
    session_state& st = session_of(s);
    for (int i = 0; name[i]; ++i) put_u16le(st.at(session_current_name) + 2 * i, name[i]);
    // The signature follows from the slot and so differs between the sessions of a test; the
    // serial is the caller's, so two sessions can share a computer.
    std::memset(st.at(session_signature), uint8_t(s + 1), 16);
    std::memset(st.at(session_serial), serial, 16);
    st.set_login_state(login_done);
    uint8_t place[place_size] = {};
    put_u32le(place, (metres * 1000) << 8);
    start_session_relay(s, place);
  }
  int32_t say(const std::u16string& text, uint32_t volume = 1, uint8_t style = 0) {
    // Layout: type at 0, style at 19, volume at 20, text from 24 in 16-bit units without a
    // terminator; "hi" makes 28 bytes.
    std::vector<uint8_t> job(24 + 2 * text.size());
    put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
    job[19] = style;
    put_u32le(job.data() + 20, volume);
    for (size_t i = 0; i < text.size(); ++i) put_u16le(job.data() + 24 + 2 * i, text[i]);
    return treat_request_send_public_chat_line(3, sender, uint32_t(job.size()), job.data());
  }
  // Sessions that got a job of that type, in order.
  std::vector<uint32_t> receivers(uint32_t type) {
    std::vector<uint32_t> out;
    for (const auto& j : io.sent)
      if (get_u32le(j.job.data()) == type) out.push_back(j.session);
    return out;
  }
  // Returns the lines written since SetUp. SetUp itself calls it while earlier_lines is still 0
  // and so counts all the lines already there.
  std::vector<std::u16string> journal() {
    {
      server_transaction t;
      flush_journal();
    }
    std::vector<std::u16string> out;
    uint8_t row[llg_row_size] = {};
    uint16_t mode = search_first;
    while (db_retrieve(server_tables[table_llg], row, sizeof row, mode, "PRIMARY") == 0) {
      std::u16string piece;
      for (uint32_t i = 0; i < get_u32le(row + llg_length); ++i)
        piece += char16_t(get_u16le(row + llg_text + 2 * i));
      // A line may span several rows; a continued row is joined to the line before it, so the
      // first row read must not be a continued one.
      if (row[llg_continued]) out.back() += piece; else out.push_back(piece);
      mode = search_greater;
    }
    out.erase(out.begin(), out.begin() + std::min(earlier_lines, out.size()));
    return out;
  }
  size_t earlier_lines = 0;
};

TEST_F(ChatTest, AloneTheSenderHearsItself) {
  EXPECT_EQ(say(u""), 0);
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE), std::vector<uint32_t>{sender});
  EXPECT_EQ(io.sent[0].job.size(), 14u);
  EXPECT_EQ(say(u"hi"), 0);
  // The empty line was journalled as well, so "hi" is the second line.
  auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], u"[12:00] Ann : hi");
}

TEST_F(ChatTest, RangeFollowsTheVolume) {
  join(2, u"Bo", 0x22, 25);
  join(3, u"Cy", 0x33, 60);
  say(u"psst", 0);  // 10 m + 20
  // Bo at 25 m is within the 30 m, Cy at 60 m is not. The sender's own copy comes last.
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE), (std::vector<uint32_t>{2, sender}));
  io.sent.clear();
  io.now += 5000;
  say(u"HEY", 3);
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE), (std::vector<uint32_t>{2, 3, sender}));
  auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"[12:00] Ann WHISPER> Bo : psst");
  EXPECT_EQ(lines[1], u"[12:00] Ann SHOUT> Bo, Cy : HEY");
  auto scripts = take_script_chat_lines();
  // Two entries per line: one without recipients that carries the spoken range, here 10 m without
  // the margin of 20, and one that names the recipients.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_FALSE(scripts[0].has_recipients);
  EXPECT_EQ(scripts[0].range, 10.0f);
  EXPECT_EQ(scripts[1].recipients, (std::vector<uint32_t>{2, sender}));
}

TEST_F(ChatTest, TheFourthLineInASecondFloods) {
  join(2, u"Bo", 0x22, 5);
  io.now = 50000;  // far from the zero window of a fresh table
  for (int i = 0; i < 3; ++i) say(u"x");
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE).size(), 6u);
  io.sent.clear();
  io.now += 900;
  say(u"x");
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT),
            (std::vector<uint32_t>{2, sender}));
  EXPECT_TRUE(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE).empty());
  io.sent.clear();
  io.now += 9000;
  // The window began at 50000, so 50000 + 900 + 9000 = 59900 is still inside its 10 s, and the
  // line is lost without a second complaint.
  say(u"dropped");
  EXPECT_TRUE(io.sent.empty());
  auto lines = journal();
  // The line that set off the complaint is journalled as the fourth; the one dropped after it is
  // not.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], u"[12:00] Ann : x");
  io.now += 1200;  // past 10 s since the window began
  say(u"again");
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE).size(), 2u);
}

TEST_F(ChatTest, MutedLinesReachOnlyTheJournalAndTheOwnScripts) {
  join(2, u"Bo", 0x22, 5);
  // Style 0x20 mutes the line: Bo is in range and named in the journal, yet no session gets a job.
  say(u"quiet", 1, 0x20);
  EXPECT_TRUE(io.sent.empty());
  auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"[12:00] Ann (MUTED) Bo : quiet");
  auto scripts = take_script_chat_lines();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].recipients, std::vector<uint32_t>{sender});
}

TEST_F(ChatTest, BanFlagsAcrossSerialsAndAdministrators) {
  join(2, u"Bo", 0x11, 5);   // same computer as the sender
  join(3, u"Cy", 0x33, 5);
  join(4, u"Di", 0x44, 5);
  session_of(4).set_u8(session_admin_flags + admin_flag_server_admin, 1);
  write_ban_flags(sender, ban_withholds_own);
  say(u"a");
  // 3 + 1 is session 4. Bo shares the sender's serial and Di is an administrator, so both still
  // hear the line; Cy, who is neither, does not.
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE), (std::vector<uint32_t>{2, 3 + 1, sender}));
  io.sent.clear();
  io.now += 5000;
  write_ban_flags(sender, 0);
  // Now the flag sits on a listener: Cy misses the line though the sender is no longer restricted.
  write_ban_flags(3, ban_withholds_others);
  say(u"b");
  EXPECT_EQ(receivers(EVENT_TYPE_RECEIVE_CHAT_LINE), (std::vector<uint32_t>{2, 4, sender}));
}

TEST_F(ChatTest, LinesForScriptsKeepTheNewest4096) {
  const uint8_t signature[16] = {}, position[12] = {};
  for (uint32_t i = 0; i < 10000; ++i) {
    std::u16string text = u"line ";
    // One 16-bit unit is enough for numbers up to 9999. With 4096 of 10000 lines kept, the oldest
    // one left is number 5904.
    text += char16_t(i);  // the line's number
    queue_chat_line_for_scripts(signature, position, 10.0f, str16_desc(text));
  }
  auto lines = take_script_chat_lines();
  ASSERT_EQ(lines.size(), size_t(script_chat_lines_max));
  EXPECT_EQ(lines.front().text.back(), char16_t(10000 - script_chat_lines_max));
  EXPECT_EQ(lines.back().text.back(), char16_t(9999));
  EXPECT_TRUE(take_script_chat_lines().empty());
}

TEST_F(ChatTest, BadVolumeAndSizes) {
  EXPECT_EQ(say(u"loud", 7), 0);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_TRUE(journal().empty());
  uint8_t job[1050] = {};
  put_u32le(job, REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  // 23 bytes end before the text starts, 25 hold half a unit, and 1050 hold 513 units, one past
  // 512. The buffer is as long as the largest size claimed.
  for (uint32_t size : {23u, 25u, 1050u})
    EXPECT_EQ(treat_request_send_public_chat_line(3, sender, size, job), -1) << size;
  // A hidden sender gets the same 0 as after a success, but nothing is sent, not even to itself.
  session_of(sender).set_u8(session_admin_flags + admin_flag_hidden, 1);
  EXPECT_EQ(say(u"unseen"), 0);
  EXPECT_TRUE(io.sent.empty());
}

TEST(ChatText, CodesAreCleaned) {
  std::u16string text = u"a";
  // Code 1 takes one unit after it, 5 takes two and 9 takes eight. The first two vanish with their
  // units; 9 leaves {PIC}.
  text += std::u16string{1, 'x'};
  text += std::u16string{5, 'x', 'x'};
  text += std::u16string{9, 1, 2, 3, 4, 5, 6, 7, 8};
  text += u"b";
  EXPECT_EQ(clean_chat_text(text), u"a{PIC}b");
  std::u16string full(512, u'z');
  // {PIC} needs 5 units: from 507 it ends exactly at 512, though only 4 of the code's 8 units
  // follow. From 508 it would reach 513, so it is left out and the text ends there.
  full[507] = 9;
  EXPECT_EQ(clean_chat_text(full), std::u16string(507, u'z') + u"{PIC}");
  full[507] = u'z';
  full[508] = 9;
  EXPECT_EQ(clean_chat_text(full), std::u16string(508, u'z'));
}

}  // namespace
}  // namespace tavrin
