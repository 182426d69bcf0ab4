// The mini-chat as visitors use it: two headless Chromium processes on a
// domain's mini-chat page whose cabin is connected over loopback. Lines
// typed in one page reach the other and the cabin; the cabin's lines reach
// both; a guest's chosen name stays text.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/bytes.h"
#include "server/services/cabins.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "tests/support/browser_driver.h"
#include "server/core/server_journal.h"
#include "tests/web/cabin_tables.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "chat/text/emoticon_table.h"
#include "tcpip/tcp_blocks.h"
#include "web/get_page_dispatch.h"
#include "web/portal_pages.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

std::string frame_bytes(std::u16string_view units) {
  std::string out{char(units.size() & 0xFF), char(units.size() >> 8)};
  for (char16_t u : units) out += {char(u & 0xFF), char(u >> 8)};
  return out;
}

// The next frame the server sends the cabin, as 8-bit text ("" when none
// came before the ceiling).
std::string next_frame(int s) {
  auto read_exactly = [s](size_t n) {
    std::string out;
    for (wait_deadline d; d.open() && out.size() < n;) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(s, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, size_t(got));
    }
    return out;
  };
  std::string head = read_exactly(2);
  if (head.size() < 2) return "";
  std::string body = read_exactly(2 * (uint8_t(head[0]) | size_t(uint8_t(head[1])) << 8));
  std::string out;
  for (size_t i = 0; i + 1 < body.size(); i += 2) out += body[i];
  return out;
}

// Whether this machine has the IPv6 loopback address (some containers
// run without IPv6).
bool has_ipv6_loopback() {
  int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

class BrowserMiniChat : public WebDatabaseTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium"))
      GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
    WebDatabaseTest::SetUp();
    test::clear_cabin_tables();
    load_own_host_names(13001);
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = serve_post_action;
    config_.reply_header_hook = add_reply_headers;
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, 7);
    row[domain_group_level] = 6;
    {
      server_transaction transaction;
      insert_row(server_tables[table_domain5], row, sizeof row);
    }
    // The cabin thread's passes, at the test's tick so callers stay.
    passes_ = std::thread([this] {
      while (!stop_passes_.load()) {
        run_cabin_pass(test_tick());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void TearDown() override {
    if (!passes_.joinable()) return;
    stop_passes_.store(true);
    passes_.join();
    if (cabin_ >= 0) ::close(cabin_);
    listener_.reset();
    test::end_cabin_test();
    WebDatabaseTest::TearDown();
  }
  static bool cabin_active(uint32_t domain) {
    section_guard guard(cabin_lock());
    for (const cabin_record& c : cabin_table())
      if (c.domain_id == domain) return c.confirmed == 1;
    return false;
  }
  // A guest of that nickname on the domain's mini-chat page. A visitor
  // without a cookie takes the newest guest of its address, so each
  // browser comes from an address of its own (IPv4 or IPv6 loopback: a
  // connection to another 127/8 address still comes from 127.0.0.1).
  void open_chat(browser_driver& browser, const std::string& nickname, bool ipv6) {
    ASSERT_TRUE(browser.ready());
    std::string base = (ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(listener_->port());
    ASSERT_TRUE(browser.navigate(base + "/"));
    EXPECT_EQ(browser.evaluate_string(
                  "fetch('/login1.html',{method:'POST',body:new URLSearchParams({userid:" +
                  std::string("'") + nickname + "'})}).then(function(){return 'named';})"),
              "named");
    ASSERT_TRUE(browser.navigate(base + "/default.html?id=7"));
  }
  // Types the line into the page's input and presses Enter.
  static void say(browser_driver& browser, const std::string& line) {
    browser.evaluate_string("document.getElementById('form1').fname.focus();'ok'");
    ASSERT_TRUE(browser.insert_text(line));
    ASSERT_TRUE(browser.press_enter());
  }
  static ::testing::AssertionResult chat_shows(browser_driver& browser, const std::string& text) {
    std::string shown;
    for (wait_deadline d; d.open();) {
      shown = browser.evaluate_string("document.getElementById('Chat').innerText");
      if (shown.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ::testing::AssertionFailure() << "the chat shows:\n" << shown;
  }
  // Frames to the cabin until one equals `frame`.
  bool cabin_receives(const std::string& frame) {
    for (std::string got = next_frame(cabin_); !got.empty(); got = next_frame(cabin_))
      if (got == frame) return true;
    return false;
  }
  // Frames to the cabin until a line ending with `tail`.
  bool cabin_receives_ending(const std::string& tail) {
    for (std::string got = next_frame(cabin_); !got.empty(); got = next_frame(cabin_))
      if (got[0] == 'L' && got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
  std::thread passes_;
  std::atomic<bool> stop_passes_{false};
  int cabin_ = -1;
};

TEST_F(BrowserMiniChat, LinesCrossBetweenPagesAndTheCabin) {
  cabin_ = connect_loopback(listener_->port());
  send_text(cabin_, frame_bytes(u"7"));
  for (wait_deadline d; d.open() && !is_mini_chat_open(7);)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  if (!has_ipv6_loopback()) GTEST_SKIP() << "the second visitor needs the IPv6 loopback address";
  browser_driver first, second;
  open_chat(first, "Ann", false);
  open_chat(second, "<b>x</b>", true);
  say(first, "first");
  ASSERT_TRUE(chat_shows(first, "Ann : first"));
  say(second, "hi");
  ASSERT_TRUE(chat_shows(second, "<b>x</b> : hi"));
  EXPECT_TRUE(chat_shows(first, "<b>x</b> joins"));

  ASSERT_TRUE(cabin_receives("A"));
  for (wait_deadline d; d.open() && !cabin_active(7);)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  say(first, "hello");
  EXPECT_TRUE(chat_shows(second, "_Ann : hello"));
  EXPECT_TRUE(cabin_receives_ending("_Ann : hello"));

  send_text(cabin_, frame_bytes(u"Lfrom the world <i>"));
  EXPECT_TRUE(chat_shows(first, "from the world <i>"));
  EXPECT_TRUE(chat_shows(second, "from the world <i>"));
  for (browser_driver* b : {&first, &second})
    EXPECT_EQ(b->evaluate_string("String(document.querySelectorAll('#Chat b, #Chat i').length)"), "0");
}

// A test editor page: an editable area "oDiv" with the caret at its end.
void serve_test_editor(uint32_t handler, tcp_handler& connection, http_path path, http_request& request) {
  if (str_desc(path) != "/editor.html") return serve_get_page(handler, connection, path, request);
  CS_write(connection,
           "<!DOCTYPE html><html><body><div id=oDiv contenteditable>abc</div><script>"
           "var o=document.getElementById('oDiv');o.focus();var r=document.createRange();"
           "r.selectNodeContents(o);r.collapse(false);var s=getSelection();s.removeAllRanges();"
           "s.addRange(r);</script></body></html>",
           6);
}

TEST_F(BrowserMiniChat, ThePickerInsertsTheClickedEmoticonIntoTheEditor) {
  config_.get_page_hook = serve_test_editor;
  build_emoticon_order();
  ASSERT_GT(emoticon_picker_order().count, 1u);
  const std::string cell = std::to_string(emoticon_picker_order().cells[1]);
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  ASSERT_TRUE(browser.navigate("http://127.0.0.1:" + std::to_string(listener_->port()) + "/editor.html"));
  EXPECT_EQ(browser.evaluate_as_user("window.w=window.open('/emoticons.html','','width=378,height=646');"
                                     "w?'open':'blocked'"),
            "open");
  EXPECT_EQ(browser.evaluate_string(
                "new Promise(function(done){var t=setInterval(function(){"
                "var a=w.document&&w.document.querySelector('a[href=\"javascript:ins(" + cell + ")\"]');"
                "if(a&&w.document.readyState=='complete'){clearInterval(t);a.click();done('clicked');}"
                "},50);})"),
            "clicked");
  std::string html;
  for (wait_deadline d; d.open();) {
    html = browser.evaluate_string("document.getElementById('oDiv').innerHTML");
    if (html.find("icon" + cell) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(html, "abc<img src=\"/icon" + cell + ".gif\" class=\"emoticon\">");
}

}  // namespace
}  // namespace tavrin::test
