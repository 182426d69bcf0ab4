// The page writer: conversions and escaping, the head, top bar, section,
// menu and footer as strings, dates in the visitor's time zone, web user
// names, and the rank table against the seven levels.
#include <gtest/gtest.h>

#include "foundation/access_level.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "tests/web/web_db_fixture.h"
#include "web/handler_state.h"
#include "web/page_dates.h"
#include "web/page_pieces.h"
#include "web/web_ranks.h"
#include "web/web_users.h"

namespace tavrin::test {
namespace {

constexpr uint32_t handler = 3;

TEST(PageText, ConversionsAndEscaping) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(escape_html("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  page_buffer page;
  append_escaped_text(page, std::string("R\xE9<b>\0tail", 10));
  EXPECT_EQ(page.text(), "R\xC3\xA9&lt;b&gt;");
  page.clear();
  append_escaped_wide_text(page, u"A<\xD83D\xDE00\xD800z");
  EXPECT_EQ(page.text(), "A&lt;\xF0\x9F\x98\x80?z");
  page.clear();
  append_escaped_text(page, std::string(2000, 'x'));
  EXPECT_EQ(page.size(), 1024u);  // user texts are cut, not fatal
}

TEST(PageText, APageGrowsAndIsCutPastItsLimit) {
  page_buffer page(16);
  std::string block(1 << 20, 'a');
  for (int i = 0; i < 8; ++i) page.append(block);
  EXPECT_EQ(page.size(), page_size_limit);
  EXPECT_FALSE(page.was_cut());
  page.append("b");
  EXPECT_TRUE(page.was_cut());
  EXPECT_EQ(page.size(), page_size_limit);
}

TEST(PageText, RankTableOfTheLevels) {
  const int32_t minimum[] = {127, 6, 4, 3, 1, 0, -1};
  for (uint32_t level = 0; level < 7; ++level)
    for (int32_t rank = -2; rank <= 7; ++rank)
      EXPECT_EQ(rank_meets_level(rank, level), rank >= minimum[level]) << level << " " << rank;
}

TEST(PageText, ShiftedStampsCarryIntoTheCalendar) {
  EXPECT_EQ(shift_stamp("20301231230000", 2), "20310101010000");
  EXPECT_EQ(shift_stamp("20300301003000", -1), "20300228233000");
  EXPECT_EQ(shift_stamp("20320301003000", -1), "20320229233000");
}

class PageWriter : public WebDatabaseTest {
 protected:
  void SetUp() override {
    WebDatabaseTest::SetUp();
    clear_handler_state(handler);
    load_own_host_names(13000);
  }
  http_handler_state& state() { return handler_state(handler); }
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
  state().remote_address = net_address{};  // IPv6
  page.clear();
  write_top_bar_groups(page, handler, 0);
  EXPECT_NE(page.text().find("bar-title0>Serveur [::1]:14000<"), std::string::npos);
  page.clear();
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
  put_u32le(row + web_user_language, 2);
  {
    server_transaction transaction;
    update_row(server_tables[table_groupuser2], row, sizeof row, "user");
  }
  page.clear();
  append_web_user_name(page, 123456, false);
  EXPECT_EQ(page.text(), "<img src=/icon53.gif class=emoticon>Verbannt_23456");
  page.clear();
  append_web_user_name(page, 42, false);  // no row left
  EXPECT_EQ(page.text(), "<img src=/icon52.gif class=emoticon>Guest_00042");
}

TEST_F(PageWriter, RanksOfVisitorsAgainstTheLevels) {
  put_domain(5, u"Open", 0);
  put_domain(6, u"Locked", 1);
  for (int8_t rank = 1; rank <= 6; ++rank) put_member(5, uint8_t(rank), rank);
  put_member(5, 0x70, -3);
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
    clear_handler_state(handler);
    state().has_account = v.has_account;
    state().banned = v.banned;
    state().signature.fill(v.fill);
    state().domain_bar_exempt = v.exempt;
    state().restricted = v.restricted;
    server_transaction transaction;
    EXPECT_EQ(get_web_user_rank(handler, v.domain), v.rank);
    for (uint32_t level = 0; level < 7; ++level)
      EXPECT_EQ(may_web_user_see(handler, v.domain, level),
                v.restricted ? true : v.rank >= minimum[level])
          << level;
  }
  EXPECT_EQ(get_domain_web_lock(6), 1);
  EXPECT_EQ(get_domain_web_lock(99), 0);
  put_domain(7, u"Blocked", 0, 1);
  EXPECT_TRUE(domain_pages_hidden(7));
  EXPECT_FALSE(domain_pages_hidden(6));
  EXPECT_FALSE(domain_pages_hidden(99));
}

}  // namespace
}  // namespace tavrin::test
