// Chromium keeps its web user through the "tavrin" cookie, which no page
// script can read (HttpOnly).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tcpip/tcp_blocks.h"
#include "tests/support/browser_driver.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/handler_state.h"
#include "web/page_pieces.h"
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

// Checks that one browser keeps the same web user over two page loads. The page hook answers each
// request with the user number found in the handler's state, so equal body texts mean that the
// server recognised the browser. Between the loads the test waits until the database row of user 1
// holds the reported date, because the second page is expected to carry no script only once that
// report is stored.
void fill_user_page_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = [](uint32_t index, tcp_handler& handler, http_path, http_request&) {
    page_buffer page;
    write_page_head(page);
    page.append("user " + std::to_string(handler_state(index).user_number));
    end_page(handler, index, page, false);
  };
  config.reply_header_hook = add_reply_headers;
}

using BrowserCookie = WebDatabaseTest;

TEST_F(BrowserCookie, ThePageOpenedTwiceShowsOneUserAndNoScriptReadsTheCookie) {
  if (!std::filesystem::exists("/usr/bin/chromium"))
    GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
  http_server_config config;
  fill_user_page_config(config);
  web_listener listener(config);
  ASSERT_TRUE(listener.ready());
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  ASSERT_TRUE(browser.navigate(base + "/test.html"));
  std::string first = browser.body_text();
  EXPECT_EQ(first, "user 1");
  EXPECT_EQ(browser.evaluate_string("document.cookie"), "");
  EXPECT_EQ(browser.evaluate_string("String(document.scripts.length)"), "1");
  // The first page of the day carries the time-zone probe, whose report
  // the browser sends with its cookie.
  uint8_t row[web_user_row_size];
  bool reported = false;
  for (wait_deadline d; d.open() && !reported;) {
    {
      // The inner block ends the transaction before the sleep, so it is not held while the loop
      // waits for the report.
      server_transaction transaction;
      // user_row must succeed first, as row is uninitialised until then; exactly the eight bytes
      // of the date are compared.
      reported = user_row(1, row) && std::memcmp(row + web_user_tz_date, "20300315", 8) == 0;
    }
    if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(count_rows(table_groupuser2, web_user_row_size, "user"), 1u);
  ASSERT_TRUE(browser.navigate(base + "/test.html?again=1"));
  EXPECT_EQ(browser.body_text(), first);
  EXPECT_EQ(browser.evaluate_string("document.cookie"), "");
  EXPECT_EQ(browser.evaluate_string("String(document.scripts.length)"), "0");  // reported today
}

}  // namespace
}  // namespace tavrin::test
