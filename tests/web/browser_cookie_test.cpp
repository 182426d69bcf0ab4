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
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

void fill_user_page_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = [](uint32_t index, tcp_handler& handler, http_path, http_request&) {
    CS_write(handler,
             "<html><body>user " + std::to_string(handler_state(index).user_number) +
                 "</body></html>",
             6);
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
  ASSERT_TRUE(browser.navigate(base + "/test.html?again=1"));
  EXPECT_EQ(browser.body_text(), first);
  EXPECT_EQ(browser.evaluate_string("document.cookie"), "");
}

}  // namespace
}  // namespace tavrin::test
