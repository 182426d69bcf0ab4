// The pages in headless Chromium: the style sheet's one breakpoint at
// 600 px, the portal and statistics read from the DOM, and a code shown to
// one browser that links a second browser to the same account. Screenshots
// of the pages are kept in the build folder's "artefacts" folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "server/services/cabins.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_signature2.h"
#include "tests/support/browser_driver.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/get_page_dispatch.h"
#include "web/login_codes.h"
#include "web/portal_pages.h"
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// Runs the site's listener inside the test process and reads its pages with headless Chromium,
// through computed styles, page text and row counts. The fixture prepares the database, starts the
// listener, keeps its address in base_ and stores domain 7, which the tests then visit with
// browsers of their own. Because server and test share one process, a test can also set up server
// state directly, such as a cabin record or a login code, and look for its effect in the page.
class BrowserPages : public WebDatabaseTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium"))
      GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
    WebDatabaseTest::SetUp();
    load_own_host_names(13001);
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    // Does nothing with a POST handed to it, unlike the forum and mini-chat fixtures, which
    // install serve_post_action here.
    config_.post_action_hook = [](uint32_t, tcp_handler&, http_path, http_request&) {};
    config_.reply_header_hook = add_reply_headers;
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
    // The port is known only once the listener exists, so the address is built after it.
    base_ = "http://127.0.0.1:" + std::to_string(listener_->port());
    put_domain(7, u"Harbour", u"Boats and fish");
  }
  void TearDown() override {
    // The listener goes first, so that no request is still being served while the codes and the
    // database are taken away.
    listener_.reset();
    clear_login_codes();
    // GoogleTest calls TearDown even when SetUp skipped, and without Chromium the skip comes
    // before the database is opened.
    if (server_database >= 0) WebDatabaseTest::TearDown();
  }
  // Stores a listed domain and its topic 1, with a message count of 3. Texts are written as
  // two-byte little-endian units into zeroed rows, so "Harbour" fills 14 bytes from domain_name.
  // Lengths are not checked here: both texts must fit their fields.
  static void put_domain(uint32_t id, const std::u16string& name, const std::u16string& line) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, id);
    for (size_t i = 0; i < name.size(); ++i) put_u16le(row + domain_name + 2 * i, name[i]);
    for (size_t i = 0; i < line.size(); ++i) put_u16le(row + domain_description + 2 * i, line[i]);
    row[domain_group_level] = 6;
    row[domain_listed] = row[domain_arrival_flag] = 1;
    uint8_t topic[topic_row_size] = {};
    put_u32le(topic + topic_domain, id);
    put_u32le(topic + topic_id, 1);
    put_u32le(topic + topic_message_count, 3);
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
    insert_row(server_tables[table_topic], topic, sizeof topic);
  }
  static void keep_screenshot(browser_driver& browser, const std::string& name) {
    fs::path folder = fs::path(TAVRIN_BINARY_DIR) / "artefacts";
    fs::create_directories(folder);
    std::string png = browser.screenshot_png();
    // A PNG starts with an 8-byte signature, so a real picture is longer than that.
    EXPECT_GT(png.size(), 8u) << name;
    std::ofstream(folder / ("web_" + name + ".png"), std::ios::binary) << png;
  }
  // The selector lands inside a double-quoted script string, so it must hold no double quotes, and
  // it must match an element, as getComputedStyle throws on null.
  static std::string display_of(browser_driver& browser, const std::string& selector) {
    return browser.evaluate_string("getComputedStyle(document.querySelector(\"" + selector +
                                   "\")).display");
  }

  // Declared before listener_, so it is destroyed after it.
  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
  std::string base_;
};

TEST_F(BrowserPages, OneBreakpointAt600Pixels) {
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  // A command table and a title table as the forum pages write them.
  const std::string forum_pieces =
      "document.getElementById('col-3').insertAdjacentHTML('beforeend',"
      "\"<table class=cmd><tr><td id=short>R\\u00e9p<td id=long>R\\u00e9pondre</table>"
      "<table class=title1><tr><td>Title<td id=search>Search</table>\");'ok'";
  // One case for each side of the breakpoint: 400 px shows the short label and .bar-title0, while
  // 1000 px shows the long label, the menu column, the search cell and .bar-title.
  struct width_case {
    int width;
    const char* short_label;
    const char* long_label;
    const char* menu;
    const char* search;
    const char* bar_title;
    const char* bar_title0;
  } cases[] = {
      {400, "table-cell", "none", "none", "none", "none", "block"},
      {1000, "none", "table-cell", "block", "table-cell", "block", "none"},
  };
  for (const width_case& c : cases) {
    ASSERT_TRUE(browser.set_window_size(c.width, 800));
    ASSERT_TRUE(browser.navigate(base_ + "/domain7/tavrin.html"));
    // Each navigation builds a new document, so the pieces are inserted again for each width. The
    // script's last value, 'ok', shows that it ran to its end.
    ASSERT_EQ(browser.evaluate_string(forum_pieces), "ok");
    EXPECT_EQ(display_of(browser, "#short"), c.short_label) << c.width;
    EXPECT_EQ(display_of(browser, "#long"), c.long_label) << c.width;
    EXPECT_EQ(display_of(browser, "#col-1"), c.menu) << c.width;
    EXPECT_EQ(display_of(browser, "#search"), c.search) << c.width;
    EXPECT_EQ(display_of(browser, ".bar-title"), c.bar_title) << c.width;
    EXPECT_EQ(display_of(browser, ".bar-title0"), c.bar_title0) << c.width;
    keep_screenshot(browser, "description_" + std::to_string(c.width));
    ASSERT_TRUE(browser.navigate(base_ + "/"));
    EXPECT_NE(browser.body_text().find("Harbour"), std::string::npos);
    keep_screenshot(browser, "portal_" + std::to_string(c.width));
    ASSERT_TRUE(browser.navigate(base_ + "/statistics.html"));
    EXPECT_NE(browser.body_text().find("Land Statistics"), std::string::npos);
    keep_screenshot(browser, "statistics_" + std::to_string(c.width));
  }
}

TEST_F(BrowserPages, TheMiniChatPageShowsItsWelcomeLines) {
  {
    // The guard's block ends before the page is requested, leaving the lock free while the server
    // answers.
    section_guard guard(cabin_lock());
    cabin_record cabin;
    cabin.domain_id = 7;
    cabin_table().push_back(cabin);
  }
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  ASSERT_TRUE(browser.navigate(base_ + "/default.html?id=7"));
  {
    // The page is already loaded, so the checks below read the browser's copy and no longer need
    // the record.
    section_guard guard(cabin_lock());
    cabin_table().clear();
  }
  EXPECT_EQ(browser.evaluate_string("String(document.querySelectorAll('#Chat tbody tr').length)"),
            "18");
  EXPECT_EQ(browser.evaluate_string(
                "document.querySelector('#Chat tbody tr:nth-last-child(2)').innerText"),
            "Welcome to the Mini-Chat !");
  EXPECT_EQ(browser.evaluate_string("document.querySelector('#Chat tbody tr:last-child').innerText"),
            "Enter a nickname on top right, then type a line of text to chat.");
  // The caret must already be in the input, so that a visitor can type without clicking first.
  EXPECT_EQ(browser.evaluate_string("document.activeElement.name"), "fname");
}

TEST_F(BrowserPages, ACodeShownToOneBrowserLinksAnother) {
  uint8_t account[account_record_size] = {};
  // The same 16 bytes of 0xAB are passed to get_login_code below; they are what ties the code to
  // this account.
  std::memset(account + account_signature, 0xAB, 16);
  put_u16le(account + account_current_name, u'Z');
  {
    server_transaction transaction;
    insert_row(server_tables[table_signature2], account, sizeof account);
  }
  // The script ends in 'sent' to show that the form was submitted; only then does the helper wait
  // for the page load that follows.
  auto post_code = [](browser_driver& browser, const std::string& code) {
    return browser.evaluate_string("document.getElementById('id_code').value='" + code +
                                   "';sendRequest2();'sent'") == "sent" &&
           browser.wait_for_load();
  };
  auto shown_code = [](browser_driver& browser) {
    return browser.evaluate_string("(document.querySelector('.scode h2')||{innerText:''}).innerText");
  };
  // The account's own browser, tied to the account by a first code.
  browser_driver home;
  ASSERT_TRUE(home.ready());
  ASSERT_TRUE(home.navigate(base_ + "/login.html"));
  EXPECT_EQ(shown_code(home), "");
  uint8_t signature[16];
  std::memset(signature, 0xAB, 16);
  std::string first;
  // No page shows a code to this browser yet, so the first one is taken straight from the server's
  // function.
  ASSERT_TRUE(get_login_code(first, signature));
  ASSERT_TRUE(post_code(home, first));
  ASSERT_TRUE(home.navigate(base_ + "/login.html"));
  std::string code = shown_code(home);
  // An ASSERT, since the phone's part below depends on this code.
  ASSERT_EQ(code.size(), 6u) << home.body_text();
  // The phone: the code read in the first browser ties it to the account.
  browser_driver phone;
  ASSERT_TRUE(phone.ready());
  ASSERT_TRUE(phone.navigate(base_ + "/login.html"));
  EXPECT_NE(phone.body_text().find("I identify myself with a single-use code"), std::string::npos);
  ASSERT_TRUE(post_code(phone, code));
  ASSERT_TRUE(phone.navigate(base_ + "/login.html"));
  // An untied browser got "" above, so six characters here mean that the phone is now tied to an
  // account.
  EXPECT_EQ(shown_code(phone).size(), 6u) << phone.body_text();
}

}  // namespace
}  // namespace tavrin::test
