// The forum pages used as people use them, in headless Chromium: the land
// owner builds a panel, a guest starts a discussion, a member reports the
// guest's message, a moderator deletes it and closes the discussion, and
// the guest finds the moderator's notice. Each browser has its own profile
// and is tied to its account by a login code. Screenshots of the pages at
// 400 and 1000 px are kept in the build folder's "artefacts" folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "server/services/url_list.h"
#include "server/tables/layout_domain5.h"
#include "server/tables/layout_forum.h"
#include "server/tables/layout_groupuser2.h"
#include "server/tables/layout_members2.h"
#include "server/tables/layout_signature2.h"
#include "tests/support/browser_driver.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/get_page_dispatch.h"
#include "web/login_codes.h"
#include "web/portal_pages.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t domain = 7;

class BrowserForum : public WebDatabaseTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium"))
      GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
    WebDatabaseTest::SetUp();
    load_own_host_names(13001);
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = serve_post_action;
    config_.reply_header_hook = add_reply_headers;
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
    put_domain_with_lobby();
  }
  void TearDown() override {
    listener_.reset();
    clear_login_codes();
    if (server_database >= 0) WebDatabaseTest::TearDown();
  }

  static void put_domain_with_lobby() {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, domain);
    const std::u16string name = u"Harbour";
    for (size_t i = 0; i < name.size(); ++i) put_u16le(row + domain_name + 2 * i, name[i]);
    row[domain_group_level] = 6;
    row[domain_listed] = row[domain_arrival_flag] = 1;
    uint8_t topic[topic_row_size] = {};
    put_u32le(topic + topic_domain, domain);
    put_u32le(topic + topic_id, 1);
    put_u32le(topic + topic_order, 1);
    const std::u16string lobby = u"Lobby";
    for (size_t i = 0; i < lobby.size(); ++i) put_u16le(topic + topic_name + 2 * i, lobby[i]);
    topic[topic_view_level] = 6;
    topic[topic_post_level] = 6;
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
    insert_row(server_tables[table_topic], topic, sizeof topic);
  }

  // An account of that name, a member of the domain with that rank.
  static void put_account(uint8_t fill, const std::u16string& name, int8_t rank) {
    uint8_t account[account_record_size] = {};
    std::memset(account + account_signature, fill, 16);
    for (size_t i = 0; i < name.size(); ++i)
      put_u16le(account + account_current_name + 2 * i, name[i]);
    uint8_t member[member_row_size] = {};
    put_u32le(member + member_domain_id, domain);
    std::memset(member + member_signature, fill, 16);
    member[member_rank] = uint8_t(rank);
    server_transaction transaction;
    insert_row(server_tables[table_signature2], account, sizeof account);
    insert_row(server_tables[table_members2], member, sizeof member);
  }

  // The forum's address as one person's browser reaches it: each person
  // comes from a loopback address of their own, as guests are told apart by
  // their address before they have a cookie.
  std::string base(int person) const {
    return "http://127.0.0." + std::to_string(10 + person) + ":" +
           std::to_string(listener_->port()) + "/domain7/";
  }

  // A browser without cookie takes over the guest row of its address, and
  // every browser here comes from 127.0.0.1: before a new person's first
  // page, the rows known so far move to addresses of their own, so that
  // each person keeps their own row, found by its cookie.
  static void move_known_rows_away() {
    server_transaction transaction;
    uint8_t row[web_user_row_size] = {};
    for (uint16_t mode = search_first;
         find_row(server_tables[table_groupuser2], row, sizeof row, mode, "user");
         mode = search_greater) {
      std::memset(row + web_user_ip, 0, 16);
      row[web_user_ip + 10] = row[web_user_ip + 11] = 0xFF;
      row[web_user_ip + 12] = 10;
      row[web_user_ip + 15] = uint8_t(get_i64le(row + web_user_number));
      update_row(server_tables[table_groupuser2], row, sizeof row, "user");
    }
  }

  // Ties the browser to the account through a login code.
  void link(browser_driver& browser, int person, uint8_t fill) {
    uint8_t signature[16];
    std::memset(signature, fill, 16);
    std::string code;
    ASSERT_TRUE(get_login_code(code, signature));
    move_known_rows_away();
    std::string home = base(person);
    ASSERT_TRUE(browser.navigate(home.substr(0, home.find("/domain7/") + 1) + "login.html"));
    ASSERT_TRUE(browser.submit("document.getElementById('id_code').value='" + code +
                               "';sendRequest2();"));
  }

  static bool click(browser_driver& browser, const std::string& selector) {
    return browser.submit("document.querySelector(\"" + selector + "\").click();");
  }
  static bool has(browser_driver& browser, const std::string& selector) {
    return browser.evaluate_string("document.querySelector(\"" + selector +
                                   "\") ? 'yes' : 'no'") == "yes";
  }
  static std::string display_of(browser_driver& browser, const std::string& selector) {
    return browser.evaluate_string("getComputedStyle(document.querySelector(\"" + selector +
                                   "\")).display");
  }
  static void keep_screenshot(browser_driver& browser, const std::string& name) {
    fs::path folder = fs::path(TAVRIN_BINARY_DIR) / "artefacts";
    fs::create_directories(folder);
    std::string png = browser.screenshot_png();
    EXPECT_GT(png.size(), 8u) << name;
    std::ofstream(folder / ("forum_" + name + ".png"), std::ios::binary) << png;
  }
  // Screenshots at both widths; below 600 px the command cells show their
  // short labels.
  static void keep_both_widths(browser_driver& browser, const std::string& name,
                               const std::string& table) {
    for (int width : {400, 1000}) {
      ASSERT_TRUE(browser.set_window_size(width, 900));
      ASSERT_TRUE(browser.submit("location.reload();"));
      EXPECT_EQ(display_of(browser, table + " td:nth-child(1)"),
                width < 600 ? "table-cell" : "none")
          << name << width;
      EXPECT_EQ(display_of(browser, table + " td:nth-child(2)"),
                width < 600 ? "none" : "table-cell")
          << name << width;
      keep_screenshot(browser, name + "_" + std::to_string(width));
    }
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

TEST_F(BrowserForum, OwnerMemberModeratorAndGuest) {
  put_account(0x31, u"Owner", 6);
  put_account(0x32, u"Member", 1);
  put_account(0x33, u"Moderator", 4);

  // Accounts read the pages in their own language (French here), the
  // guest in English.
  // The land owner adds a panel, moves it up and opens it to everyone.
  browser_driver owner;
  ASSERT_TRUE(owner.ready());
  link(owner, 1, 0x31);
  ASSERT_TRUE(owner.navigate(base(1) + "messages.html?a=20"));
  ASSERT_TRUE(click(owner, ".butaddpanel a"));
  ASSERT_TRUE(owner.submit(
      "document.getElementById('name').value='Harbour news';"
      "document.getElementById('view').value='5';document.getElementById('post').value='4';"
      "sendRequest();"));
  ASSERT_EQ(owner.evaluate_string("String(document.querySelectorAll('table.paneldetail').length)"),
            "2")
      << owner.body_text();
  ASSERT_TRUE(owner.submit("sendRequestMove(2,-1);"));
  EXPECT_EQ(owner.evaluate_string("document.querySelector('table.paneldetail td:nth-child(2)')"
                                  ".innerText"),
            "Harbour news");
  ASSERT_TRUE(click(owner, "a[href='messages.html?a=22&p=2']"));
  EXPECT_EQ(owner.evaluate_string("document.getElementById('view').value"), "5");
  EXPECT_EQ(owner.evaluate_string("document.getElementById('post').value"), "4");
  ASSERT_TRUE(owner.submit("document.getElementById('view').value='6';sendRequest();"));
  EXPECT_EQ(owner.evaluate_string(
                "document.querySelector('table.paneldetail').rows[2].cells[1].innerText"),
            "Tout le monde sur Internet (public)");
  EXPECT_EQ(owner.evaluate_string(
                "document.querySelector('table.paneldetail').rows[3].cells[1].innerText"),
            "Resident, ou sup\xC3\xA9rieur");
  keep_screenshot(owner, "management_1000");

  // A guest starts a discussion in the lobby.
  browser_driver guest;
  ASSERT_TRUE(guest.ready());
  move_known_rows_away();
  ASSERT_TRUE(guest.navigate(base(2) + "messages.html"));
  EXPECT_NE(guest.body_text().find("Lobby"), std::string::npos);
  EXPECT_EQ(guest.evaluate_string(
                "var f=new FormData();f.set('subject','Lost boat');"
                "f.set('text','Has anyone seen my <b>red</b> boat?');"
                "fetch('newmessage.html?p=1&d=0',{method:'POST',body:f})"
                ".then(function(r){return r.ok?'posted':'refused';})"),
            "posted");

  // A member reads it and reports the message.
  browser_driver member;
  ASSERT_TRUE(member.ready());
  link(member, 3, 0x32);
  ASSERT_TRUE(member.navigate(base(3) + "messages.html?a=1&p=1&d=0&s=-1"));
  keep_both_widths(member, "panel", "table.cmd-disc");
  ASSERT_TRUE(click(member, "table.tab2 a[href*='a=4']"));
  EXPECT_NE(member.body_text().find("Has anyone seen my red boat?"), std::string::npos);
  ASSERT_TRUE(has(member, "#m1"));
  ASSERT_TRUE(click(member, "a[href='javascript:sig(1);']"));
  ASSERT_FALSE(member.dialogs().empty());
  EXPECT_NE(member.dialogs().back().find("Voulez-vous vraiment signaler ce message ?"),
            std::string::npos);
  EXPECT_FALSE(has(member, "a[href='javascript:sig(1);']"));

  // The moderator finds the report, deletes the message and closes the
  // discussion.
  browser_driver moderator;
  ASSERT_TRUE(moderator.ready());
  link(moderator, 4, 0x33);
  ASSERT_TRUE(moderator.navigate(base(4) + "messages.html?a=1&p=1&d=0&s=-1"));
  ASSERT_TRUE(click(moderator, "td:nth-child(even) a[href='messages.html?a=6']"));
  EXPECT_EQ(moderator.evaluate_string(
                "String(document.querySelectorAll('table.signaledlist tr').length)"),
            "2");
  ASSERT_TRUE(click(moderator, "table.signaledlist a"));
  EXPECT_TRUE(has(moderator, "a[href='javascript:desig(1);']"));
  ASSERT_TRUE(click(moderator, "a[href='javascript:delm(1);']"));
  EXPECT_NE(moderator.body_text().find("ce message a \xC3\xA9t\xC3\xA9 effac\xC3\xA9 par "), std::string::npos);
  ASSERT_TRUE(click(moderator, "a[href='javascript:cl();']"));
  EXPECT_TRUE(has(moderator, "a[href='javascript:reop();']"));
  keep_both_widths(moderator, "discussion", "table.cmd");

  // The guest sees the moderator's notice and can no longer reply.
  ASSERT_TRUE(guest.navigate(base(2) + "messages.html?a=1&p=1&d=0&s=-1"));
  ASSERT_TRUE(click(guest, "table.tab2 a[href*='a=4']")) << guest.body_text();
  std::string text = guest.body_text();
  EXPECT_NE(text.find("this message has been deleted by a moderator"), std::string::npos) << text;
  EXPECT_NE(text.find("This discussion has been closed, you can no longer reply."),
            std::string::npos);
  EXPECT_FALSE(has(guest, "a[href^='messages.html?a=5']"));
  keep_both_widths(guest, "closed", "table.cmd");
}

}  // namespace
}  // namespace tavrin::test
