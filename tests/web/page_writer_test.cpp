// The page writer: conversions and escaping, the head, top bar, section,
// menu and footer as strings, pages written into a connection's reply,
// dates in the visitor's time zone (one stamp at a time and through a page's
// table), web user names, and the rank table against the seven levels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/access_level.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "tcpip/tcp_blocks.h"
#include "tests/web/web_db_fixture.h"
#include "web/handler_state.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin::test {
namespace {

// The slot of handler state that the page functions in this file read. It is shared between tests,
// so the fixture clears it before each one.
constexpr uint32_t handler = 3;

TEST(PageText, ConversionsAndEscaping) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(escape_html("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  page_buffer page;
  // The explicit length 10 passes the NUL and the text behind it to the function, which must stop
  // at the NUL and leave out "tail". The Latin-1 byte E9 becomes two bytes of UTF-8.
  append_escaped_text(page, std::string("R\xE9<b>\0tail", 10));
  EXPECT_EQ(page.text(), "R\xC3\xA9&lt;b&gt;");
  page.clear();
  // D83D and DE00 form a surrogate pair and become one four-byte character. The D800 after them
  // has no partner and becomes a question mark.
  append_escaped_wide_text(page, u"A<\xD83D\xDE00\xD800z");
  EXPECT_EQ(page.text(), "A&lt;\xF0\x9F\x98\x80?z");
  page.clear();
  append_escaped_text(page, std::string(2000, 'x'));
  EXPECT_EQ(page.size(), 1024u);  // user texts are cut, not fatal
}

TEST(PageText, APageGrowsAndIsCutPastItsLimit) {
  // The buffer starts at 16 bytes and has to grow for the first block. Eight blocks of 1 MiB fill
  // it exactly to the limit, which does not yet count as cut; one more byte is dropped and sets
  // the flag.
  page_buffer page(16);
  std::string block(1 << 20, 'a');
  for (int i = 0; i < 8; ++i) page.append(block);
  EXPECT_EQ(page.size(), page_size_limit);
  EXPECT_FALSE(page.was_cut());
  page.append("b");
  EXPECT_TRUE(page.was_cut());
  EXPECT_EQ(page.size(), page_size_limit);
}

// Here the page has no text of its own but writes behind what the reply already holds. Its size,
// text, assign and limit must all count from the page's start, or the reply's head would be
// overwritten or counted.
TEST(PageText, APageWrittenIntoTheReplyKeepsItsBytesAndWaits) {
  tcp_handler connection;
  std::string reply;
  begin_reply_buffer(connection, reply);
  CS_write(connection, "HEAD\r\n", 10);
  page_buffer page(connection, 64);
  EXPECT_TRUE(page.writes_into_reply());
  write_page_head(page);  // replaces the page only, not the reply's head
  page.assign("<p>");
  page.append_number(-42);
  page.append_number(int64_t(1) << 40);
  EXPECT_EQ(page.text(), "<p>-421099511627776");
  // Three bytes of markup, three for -42 and thirteen for 2 to the power 40.
  EXPECT_EQ(page.size(), 19u);
  send_page(connection, page);
  // Sending makes the page empty while its bytes stay in the reply, so the text appended next
  // follows them and is not written over them.
  EXPECT_EQ(page.size(), 0u);
  page.append("tail");
  // truncate(2) keeps "ta" of the text since the last send; what was sent before is out of its
  // reach.
  page.truncate(2);
  end_page(connection, 3, page, false);
  EXPECT_EQ(reply, "HEAD\r\n<p>-421099511627776ta</body></html>");
  // 10 is the value passed to CS_write above. send_page and end_page add 6 each, so every send
  // extends the wait.
  EXPECT_EQ(connection.reply_seconds, 10u + 2 * 6);
  // The limit counts from the page's start.
  page.clear();
  std::string block(1 << 20, 'a');
  for (int i = 0; i < 8; ++i) page.append(block);
  // Exactly the limit is still allowed although the reply already holds the earlier head and page
  // in front of it.
  EXPECT_FALSE(page.was_cut());
  page.append("b");
  EXPECT_TRUE(page.was_cut());
  // Ends the gathering while reply still exists; as the later declaration it is destroyed before
  // connection.
  end_reply_buffer(connection);

  tcp_handler unbuffered;  // no reply gathered: the page keeps its own text
  page_buffer own(unbuffered, 64);
  EXPECT_FALSE(own.writes_into_reply());
  own.append("x");
  EXPECT_EQ(own.text(), "x");
}

TEST(PageText, RankTableOfTheLevels) {
  // The lowest rank that meets each level, indexed by level. Level 0 asks for 127, which none of
  // the tried ranks from -2 to 7 reaches, and rank -2 falls below even level 6.
  const int32_t minimum[] = {127, 6, 4, 3, 1, 0, -1};
  for (uint32_t level = 0; level < 7; ++level)
    for (int32_t rank = -2; rank <= 7; ++rank)
      EXPECT_EQ(rank_meets_level(rank, level), rank >= minimum[level]) << level << " " << rank;
}

TEST(PageText, ShiftedStampsCarryIntoTheCalendar) {
  // Two hours after 23:00 on 31 December carry through day, month and year. The two cases below
  // step back over 1 March, to the 28th in 2030 and to the 29th in the leap year 2032.
  EXPECT_EQ(shift_stamp("20301231230000", 2), "20310101010000");
  EXPECT_EQ(shift_stamp("20300301003000", -1), "20300228233000");
  EXPECT_EQ(shift_stamp("20320301003000", -1), "20320229233000");
}

class PageWriter : public WebDatabaseTest {
 protected:
  // The handler state outlives a test, so it is cleared here. The host names are loaded for port
  // 13000, which the server titles leave out, unlike the 14000 tried later.
  void SetUp() override {
    WebDatabaseTest::SetUp();
    clear_handler_state(handler);
    load_own_host_names(13000);
  }
  http_handler_state& state() { return handler_state(handler); }
  // Writes the name as little-endian 16-bit units into a zeroed row, so the zeros after it end the
  // name. The length is not checked, so a name has to fit its column.
  static void put_domain(uint32_t id, const char16_t* name, uint8_t web_lock,
                         uint8_t blocked = 0) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, id);
    row[domain_blocked] = blocked;
    for (size_t i = 0; name[i]; ++i) put_u16le(row + domain_name + 2 * i, name[i]);
    row[domain_web_lock] = web_lock;
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
  }
  // Fills the 16-byte signature with one value, so a test can refer to a member by a single byte.
  // A negative rank is stored in two's complement: -3 becomes FD.
  static void put_member(uint32_t domain, uint8_t fill, int8_t rank) {
    uint8_t row[member_row_size] = {};
    put_u32le(row + member_domain_id, domain);
    std::memset(row + member_signature, fill, 16);
    row[member_rank] = uint8_t(rank);
    server_transaction transaction;
    insert_row(server_tables[table_members2], row, sizeof row);
  }
};

TEST_F(PageWriter, HeadTopBarSectionAndFooter) {
  page_buffer page;
  write_page_head(page);
  EXPECT_EQ(page.size(), 188u);
  state().language = 0;
  state().remote_address = make_ipv4_mapped(127, 0, 0, 1);
  const char16_t name[] = u"<Bo>";
  // Copies four units without a terminator, relying on the cleared state behind them to end the
  // name.
  std::copy(name, name + 4, state().display_name.begin());
  state().has_nickname = 1;
  state().icon_kind = 0;
  page.clear();
  write_top_bar_group(page, handler, 0);
  EXPECT_EQ(page.text(),
            "<div class=topbar0><div class=bar-title0>Serveur 127.0.0.1</div></div>"
            "<div class=topbar><div class=bar-link0><a href='/'>Groupes</a></div>"
            "<div class=bar-link><a href='group.html'>Groupe</a></div>"
            "<div class=bar-login><a href=\"/login.html\"><img src=/icon54.gif class=emoticon>"
            "&lt;Bo&gt;</a></div><div class=bar-title>Serveur 127.0.0.1</div>"
            "<div class=bar-title2>&nbsp;</div></div>");
  load_own_host_names(14000);
  // An all-zero address is not a mapped IPv4 one, so the title shows the IPv6 loopback in
  // brackets, now with the port.
  state().remote_address = net_address{};  // IPv6
  page.clear();
  write_top_bar_groups(page, handler, 0);
  EXPECT_NE(page.text().find("bar-title0>Serveur [::1]:14000<"), std::string::npos);
  page.clear();
  // A domain without a row gives a dash as its title instead of failing the page.
  write_top_bar_messages(page, handler, 77);  // no row
  EXPECT_NE(page.text().find("bar-title0>-<"), std::string::npos);
  put_domain(78, u"Caf\u00e9 <1>", 0);
  page.clear();
  write_top_bar_messages(page, handler, 78);
  EXPECT_NE(page.text().find("bar-title0>Caf\xC3\xA9 &lt;1&gt;<"), std::string::npos);

  page.clear();
  open_page_section(page, handler, 78, true, true);
  close_page_section(page);
  EXPECT_EQ(page.text(),
            "<section class='container'><div id='col-1g'><a href='/domain78/messages.html'>"
            "Messages</a><br><a href='/domain78/tavrin.html'>Chat 3D</a><br>"
            "<a href='/?id=78'>Mini-Chat</a><br></div><div id='col-2g'></div>"
            "<div id='col-3g'><br><br></div></section>");

  // The footer asks the browser for its time zone when the user is loaded and no zone date is
  // held. Once that date is the current day, 15 March 2030, the script is left out.
  state().user_loaded = 1;
  page.clear();
  write_page_footer(handler, page);
  EXPECT_EQ(page.text(),
            "<script>fetch(new Request(\"/tz/\" + new Date().getTimezoneOffset() + "
            "\".html\"));</script></body></html>");
  std::memcpy(state().tz_date, "20300315", 8);
  page.clear();
  write_page_footer(handler, page);
  EXPECT_EQ(page.text(), "</body></html>");
}

TEST_F(PageWriter, DatesInTheVisitorsZone) {
  state().tz_hours = 2;  // now: 2030-03-15 14:00 local
  page_buffer page;
  append_date_time(handler, page, "20300315090807");
  EXPECT_EQ(page.text(), "15/03/2030 11:08:07");
  // The form depends on the local time after the shift: the same day shows the time, the same year
  // shows day and month, and an earlier year shows the year alone. 21:00 on 31 December 2029 moves
  // to 23:00 and so stays in 2029.
  struct row {
    const char* stamp;
    const char* shown;
  } rows[] = {{"20300315090807", "11:08"},
              {"20300314230000", "01:00"},  // the same local day
              {"20300314210000", "14/03"},
              {"20300101000000", "01/01"},
              {"20291231210000", "2029"}};
  for (const row& r : rows) {
    page.clear();
    append_short_date(handler, page, r.stamp);
    EXPECT_EQ(page.text(), r.shown) << r.stamp;
  }
}

// local_dates against the stamp-by-stamp forms, over stamps of every kind
// (calendar carries, years at both ends, fields out of range, non-digits,
// short texts), every visitor's offset and a clock that moves while one
// table is used.
TEST_F(PageWriter, PageDatesShowWhatEachStampShows) {
  std::vector<std::string> stamps = {
      "20300315090807", "20300314230000", "20300314210000", "20300101000000",
      "20291231210000", "20301231233059", "20320229235959", "20310228230000",
      "99991231230000", "99991231100000", "19010101000000", "19010101115959",
      "19001231230000", "20300230120000", "20300231235959", "20301301000000",
      "20300015000000", "20300300120000", "20300332120000", "20300315240000",
      "20300315096000", "20300315090860", "20300315999999", "2030031509080a",
      "20300315 90807", "2030031509", "", "0000000000000x", "20300315090807tail"};
  // Every hour of consecutive days: stamps whose moved hours share a slot
  // of the page's table.
  for (const char* day : {"20300314", "20300315", "20300316", "20301231", "20310101"})
    for (int hour = 0; hour < 24; ++hour) {
      // Minute 31 and second 07 are the same in all 120 stamps, so they differ only in day and
      // hour, the parts that a shift by whole hours changes.
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%s%02d3107", day, hour);
      stamps.push_back(stamp);
    }
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    char stamp[32];
    // Days run to 31 in every month, so some stamps name days that do not exist, such as 31
    // February. The two ways of writing must agree on those as well.
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", 2028 + unsigned(random() % 4),
                  1 + unsigned(random() % 12), 1 + unsigned(random() % 31),
                  unsigned(random() % 24), unsigned(random() % 60), unsigned(random() % 60));
    stamps.push_back(stamp);
  }
  for (int32_t hours = -12; hours <= 14; ++hours) {
    state().tz_hours = hours;
    // One table is made per offset and kept through all three rounds. An entry left over from
    // before the clock moved would therefore show up as a difference in the next round.
    local_dates dates(handler);
    for (int round = 0; round < 3; ++round) {
      for (const std::string& stamp : stamps) {
        page_buffer expected, shown;
        append_date_time(handler, expected, stamp);
        expected.append("|");
        // The long and the short form are compared together, with the bar between them, so the
        // table is asked for both forms of one stamp in turn.
        append_short_date(handler, expected, stamp);
        dates.append_date_time(shown, stamp);
        shown.append("|");
        dates.append_short_date(shown, stamp);
        ASSERT_EQ(shown.text(), expected.text()) << stamp << " " << hours << " " << round;
      }
      advance_days(200);  // another day and year for "now"
      // Adds 37 minutes in units of 100 nanoseconds, so the time of day changes between rounds and
      // not only the date.
      test_filetime() += 37 * 60 * 10000000ull;
    }
  }
}

// The name shown depends on the stored row. A nickname is shown escaped, unless the last argument
// is true or the user is banned; then a word in the row's language is followed by the last five
// digits of the number, so 123456 gives 23456.
TEST_F(PageWriter, WebUserNames) {
  uint8_t row[web_user_row_size] = {};
  put_i64le(row + web_user_number, 123456);
  std::memset(row + web_user_cookie, 1, 16);
  put_u16le(row + web_user_display_name, u'<');
  put_u16le(row + web_user_display_name + 2, u'x');
  row[web_user_has_nickname] = 1;
  row[web_user_icon_kind] = 1;
  {
    server_transaction transaction;
    insert_row(server_tables[table_groupuser2], row, sizeof row);
  }
  page_buffer page;
  append_web_user_name(page, 123456, false);
  EXPECT_EQ(page.text(), "<img src=/icon53.gif class=emoticon>&lt;x");
  page.clear();
  append_web_user_name(page, 123456, true);
  EXPECT_EQ(page.text(), "<img src=/icon53.gif class=emoticon>Invit\xC3\xA9_23456");
  row[web_user_banned] = 1;
  // The ban and the language go into the same row buffer, so the update replaces the stored row
  // and keeps the nickname, which must nevertheless no longer be shown.
  put_u32le(row + web_user_language, 2);
  {
    server_transaction transaction;
    update_row(server_tables[table_groupuser2], row, sizeof row, "user");
  }
  page.clear();
  append_web_user_name(page, 123456, false);
  EXPECT_EQ(page.text(), "<img src=/icon53.gif class=emoticon>Verbannt_23456");
  page.clear();
  // Without a row the default icon and "Guest" are used, and the number is padded with zeros to
  // five digits.
  append_web_user_name(page, 42, false);  // no row left
  EXPECT_EQ(page.text(), "<img src=/icon52.gif class=emoticon>Guest_00042");
}

TEST_F(PageWriter, RanksOfVisitorsAgainstTheLevels) {
  put_domain(5, u"Open", 0);
  put_domain(6, u"Locked", 1);
  // The signature byte equals the rank, so visitor fill 3 is the member of rank 3. Fill 0x55 below
  // has no member row and stands for an account that has not joined.
  for (int8_t rank = 1; rank <= 6; ++rank) put_member(5, uint8_t(rank), rank);
  put_member(5, 0x70, -3);
  // The expected ranks: -1 without an account, -2 when banned, 0 for an account with no member
  // row, otherwise the member's own rank. A negative member rank of -3 is reported as -2. The web
  // lock of domain 6 turns an account's 0 into -2 unless it is exempt.
  struct visitor {
    const char* who;
    uint8_t has_account, banned, fill, exempt, restricted;
    uint32_t domain;
    int32_t rank;
  } visitors[] = {
      {"anonymous", 0, 0, 0, 0, 0, 5, -1},
      {"banned guest", 0, 1, 0, 0, 0, 5, -2},
      {"account", 1, 0, 0x55, 0, 0, 5, 0},
      {"member 1", 1, 0, 1, 0, 0, 5, 1},
      {"member 2", 1, 0, 2, 0, 0, 5, 2},
      {"member 3", 1, 0, 3, 0, 0, 5, 3},
      {"member 4", 1, 0, 4, 0, 0, 5, 4},
      {"member 5", 1, 0, 5, 0, 0, 5, 5},
      {"member 6", 1, 0, 6, 0, 0, 5, 6},
      {"negative member", 1, 0, 0x70, 0, 0, 5, -2},
      {"web lock", 1, 0, 0x55, 0, 0, 6, -2},
      {"web lock, exempt", 1, 0, 0x55, 1, 0, 6, 0},
      {"observer", 1, 0, 0x55, 0, 1, 6, -2},
  };
  const int32_t minimum[] = {127, 6, 4, 3, 1, 0, -1};
  for (const visitor& v : visitors) {
    SCOPED_TRACE(v.who);
    // Clears the slot for each visitor, so that a ban or an exemption does not carry over to the
    // next row.
    clear_handler_state(handler);
    state().has_account = v.has_account;
    state().banned = v.banned;
    state().signature.fill(v.fill);
    state().domain_bar_exempt = v.exempt;
    state().restricted = v.restricted;
    server_transaction transaction;
    EXPECT_EQ(get_web_user_rank(handler, v.domain), v.rank);
    // A restricted visitor may see every level although its rank is -2, so this answer cannot be
    // derived from the rank alone.
    for (uint32_t level = 0; level < 7; ++level)
      EXPECT_EQ(may_web_user_see(handler, v.domain, level),
                v.restricted ? true : v.rank >= minimum[level])
          << level;
  }
  EXPECT_EQ(get_domain_web_lock(6), 1);
  // A domain without a row counts as not locked, and further down as not hidden.
  EXPECT_EQ(get_domain_web_lock(99), 0);
  put_domain(7, u"Blocked", 0, 1);
  EXPECT_TRUE(domain_pages_hidden(7));
  // Domain 6 has the web lock but is not blocked, so its pages are not hidden; the two columns are
  // independent.
  EXPECT_FALSE(domain_pages_hidden(6));
  EXPECT_FALSE(domain_pages_hidden(99));
}

}  // namespace
}  // namespace tavrin::test
