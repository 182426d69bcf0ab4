// Posted HTML in a real browser: every hostile vector is posted as a reply
// over HTTP to the web listener, and the page that shows the stored texts
// (each in a cell of the discussion table) is opened in headless Chromium
// with a canary: no dialog, no request for "/canary", no console call, and
// in every message cell only allowed tags, no on* attribute, no link or
// picture of another scheme, no style with url( or expression, nothing
// outside its cell. Then 10,000 random fragments, filtered, pass the same
// checks in Chromium's DOMParser.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>

#include "server/services/url_list.h"
#include "tests/support/browser_driver.h"
#include "tests/web/forum_action_fixture.h"
#include "tests/web/html_filter_cases.h"
#include "web/get_page_dispatch.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"

namespace tavrin::test {
namespace {

std::atomic<int> canary_hits{0};

// The DOM checks of one message container `box` (a script function).
const char dom_checks[] = R"JS(
function checkBox(box, k, bad) {
  const allowed = {B:1, I:1, U:1, P:1, DIV:1, SPAN:1, HR:1, BR:1, FONT:1, IMG:1, A:1};
  for (const e of box.querySelectorAll('*')) {
    if (!allowed[e.tagName]) bad.push(k + ' tag ' + e.tagName);
    for (const a of e.attributes) {
      const n = a.name.toLowerCase();
      const v = a.value.toLowerCase().replace(/[\u0000-\u0020]/g, '');
      if (n.startsWith('on')) bad.push(k + ' ' + n);
      if (n == 'style' && (v.includes('url(') || v.includes('expression'))) bad.push(k + ' style ' + v);
      if (n == 'href' || n == 'src') {
        let p = '';
        try { p = new URL(a.value, 'http://127.0.0.1/').protocol; } catch (x) { p = 'bad:'; }
        if (p != 'http:' && p != 'https:' && p != 'mailto:') bad.push(k + ' ' + n + ' ' + v);
      }
      if (n == 'src' && !/^\/(icon[0-9]+\.gif|img\/[0-9]+\.jpg)$/.test(a.value)) bad.push(k + ' src ' + v);
    }
  }
}
)JS";

class BrowserFilter : public ForumActionTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium"))
      GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
    ForumActionTest::SetUp();
    load_own_host_names(13001);
    canary_hits = 0;
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = [](uint32_t handler, tcp_handler& c, http_path path, http_request& r) {
      std::string p(path);
      if (p == "/canary") {
        ++canary_hits;
        return;
      }
      if (p == "/forum.html") return write_forum_page(c);
      serve_get_page(handler, c, path, r);
    };
    config_.post_action_hook = serve_post_action;
    config_.reply_header_hook = add_reply_headers;
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
  }
  void TearDown() override {
    listener_.reset();
    if (server_database >= 0) ForumActionTest::TearDown();
  }

  // The stored texts of discussion 1 in the discussion table's cells.
  static void write_forum_page(tcp_handler& c) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=utf-8><title>forum</title></head><body>"
        "<table id=t><tbody>";
    {
      server_transaction t;
      uint8_t m[message_row_size];
      for (uint32_t n = 2; read_message(1, n, m); ++n)
        page += "<tr><td class=body>" + read_message_text(get_u64le(m + message_text_id)) +
                "</td></tr>";
    }
    page += "</tbody></table><div id=end>end</div></body></html>";
    CS_write(c, page, 6);
  }

  std::string post_reply(const std::string& cookie, const std::string& text) {
    const std::string boundary = "----tavrin76";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n" +
                       text + "\r\n--" + boundary + "--\r\n";
    return exchange(listener_->port(),
                    "POST /domain7/newmessage.html?p=1&d=1 HTTP/1.1\r\nHost: x\r\n" + cookie +
                        "Content-Type: multipart/form-data; boundary=" + boundary +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

// 10,000 random fragments, filtered, parsed in the browser's DOMParser.
void check_random_fragments(browser_driver& browser) {
  std::mt19937 random(7676);
  for (int batch = 0; batch < 10; ++batch) {
    std::string list = "[";
    for (int n = 0; n < 1000; ++n) {
      std::string filtered = filter_posted_html(random_fragment(random, 12), nullptr, 0);
      list += (n ? "," : "") + json_quote(filtered);
    }
    list += "]";
    std::string bad = browser.evaluate_string(std::string(dom_checks) + "(() => { const list = " +
                                              list + R"JS(;
      const bad = [];
      const parser = new DOMParser();
      list.forEach((text, k) => {
        const doc = parser.parseFromString('<!DOCTYPE html><body><div id=w>' + text +
                                           '</div><div id=after></div>', 'text/html');
        const w = doc.getElementById('w'), after = doc.getElementById('after');
        if (!w || !after || w.parentElement != doc.body || after.parentElement != doc.body ||
            w.nextElementSibling != after)
          bad.push(k + ' escaped: ' + text);
        else
          checkBox(w, k, bad);
      });
      return bad.slice(0, 5).join('\n');
    })())JS");
    ASSERT_EQ(bad, "") << "batch " << batch;
  }
}

TEST_F(BrowserFilter, HostileSetAndRandomFragmentsRunNothing) {
  put_web_user({.user = 100, .active_periods = 0});
  put_panel(1, 1, 6, 6);
  put_discussion(1, 1, {100});
  std::string first = exchange(listener_->port(), "GET /default.html HTTP/1.1\r\nHost: x\r\n\r\n");
  size_t at = first.find("Set-Cookie: tavrin=");
  ASSERT_NE(at, std::string::npos);
  std::string cookie = "Cookie: tavrin=" + first.substr(at + 19, 32) + "\r\n";
  std::vector<std::string> vectors = hostile_cases();
  for (const std::string& v : vectors) {
    // A zero byte would end the posted text; it stays inside the vector.
    ASSERT_NE(post_reply(cookie, v).find("location.replace"), std::string::npos) << v;
  }
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  std::string base = "http://127.0.0.1:" + std::to_string(listener_->port());
  ASSERT_TRUE(browser.navigate(base + "/forum.html"));
  std::string bad = browser.evaluate_string(std::string(dom_checks) + R"JS(
    (() => {
      const bad = [];
      const cells = document.querySelectorAll('td.body');
      if (cells.length != )JS" + std::to_string(vectors.size()) + R"JS() bad.push('cells ' + cells.length);
      cells.forEach((td, k) => {
        if (td.closest('table') != document.getElementById('t')) bad.push(k + ' moved');
        checkBox(td, k, bad);
      });
      const end = document.getElementById('end');
      if (!end || end.parentElement != document.body) bad.push('end moved');
      if (document.title != 'forum') bad.push('title ' + document.title);
      return bad.join('\n');
    })()
  )JS");
  EXPECT_EQ(bad, "");
  EXPECT_TRUE(browser.dialogs().empty());
  EXPECT_TRUE(browser.console_calls().empty());
  for (const std::string& url : browser.requests()) {
    EXPECT_EQ(url.find("canary"), std::string::npos) << url;
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
  }
  EXPECT_EQ(canary_hits.load(), 0);
  check_random_fragments(browser);
}

}  // namespace
}  // namespace tavrin::test
