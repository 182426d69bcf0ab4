// Posted HTML in a real browser: every hostile vector is posted as a reply
// over HTTP to the web listener, and the page that shows the stored texts
// (each in a cell of the discussion table) is opened in headless Chromium
// with a canary: no dialog, no request for "/canary", no console call, and
// in every message cell only allowed tags, no on* attribute, no link or
// picture of another scheme, no style with url( or expression, nothing
// outside its cell. Then 10,000 random fragments, filtered, pass the same
// checks in Chromium's DOMParser, and a form posted from another site
// arrives without the visitor's cookie.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <random>

#include "server/services/url_list.h"
#include "tests/support/browser_driver.h"
#include "tests/web/forum_action_fixture.h"
#include "tests/web/html_filter_cases.h"
#include "web/get_page_dispatch.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"
#include "web/request_parameters.h"

namespace tavrin::test {
namespace {

std::atomic<int> canary_hits{0};
// The POSTs handled, as "<has_account> <path>".
std::mutex posts_lock;
std::vector<std::string> posts_seen;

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
    posts_seen.clear();
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = [](uint32_t handler, tcp_handler& c, http_path path, http_request& r) {
      std::string p(path);
      if (p == "/canary") {
        ++canary_hits;
        return;
      }
      if (p == "/forum.html") return write_forum_page(c);
      if (p == "/form.html") return write_form_page(c, r);
      serve_get_page(handler, c, path, r);
    };
    config_.post_action_hook = [](uint32_t handler, tcp_handler& c, http_path path, http_request& r) {
      std::string seen = std::to_string(handler_state(handler).has_account) + " " + path;
      serve_post_action(handler, c, path, r);
      std::lock_guard<std::mutex> guard(posts_lock);
      posts_seen.push_back(seen);
    };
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

  // A page whose script posts a new message to panel 2 on 127.0.0.1 at
  // the port "port" of its query.
  static void write_form_page(tcp_handler& c, http_request& r) {
    std::string port;
    get_query_parameter(r, "port", port, 8, "0");
    std::string page =
        "<!DOCTYPE html><html><body><form id=f method=post enctype='multipart/form-data' "
        "action='http://127.0.0.1:" + port + "/domain7/newmessage.html?p=2&d=0'>"
        "<input name=subject value=cross><textarea name=text>posted</textarea></form>"
        "<script>document.getElementById('f').submit()</script></body></html>";
    CS_write(c, page, 6);
  }

  static uint32_t panel_messages(uint32_t topic) {
    server_transaction t;
    uint8_t row[topic_row_size];
    EXPECT_TRUE(read_topic(topic, row));
    return get_u32le(row + topic_message_count);
  }

  // The browser's web user (the one guest row of its address) becomes a
  // member of the domain, tied to an account by its cookie only.
  static void make_browser_user_a_member() {
    server_transaction t;
    uint8_t row[web_user_row_size] = {};
    for (uint16_t mode = search_first;
         find_row(server_tables[table_groupuser2], row, sizeof row, mode, "user"); mode = search_greater) {
      if (get_i64le(row + web_user_number) == 100 || row[web_user_has_account]) continue;
      row[web_user_has_account] = 1;
      std::memset(row + web_user_signature, 0x5A, 16);
      update_row(server_tables[table_groupuser2], row, sizeof row, "user");
    }
    uint8_t member[member_row_size] = {};
    put_u32le(member + member_domain_id, forum_domain);
    std::memset(member + member_signature, 0x5A, 16);
    member[member_rank] = 1;
    insert_row(server_tables[table_members2], member, sizeof member);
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

// The hostile set on the real discussion page: each stored text stays in
// its own message body, which holds only allowed elements, and the page's
// own pieces after the messages stay where they were written.
TEST_F(BrowserFilter, HostileSetOnTheDiscussionPage) {
  put_web_user({.user = 100, .active_periods = 0});
  put_panel(1, 1, 6, 6);
  put_discussion(1, 1, {100});
  std::string first = exchange(listener_->port(), "GET /default.html HTTP/1.1\r\nHost: x\r\n\r\n");
  size_t at = first.find("Set-Cookie: tavrin=");
  ASSERT_NE(at, std::string::npos);
  std::string cookie = "Cookie: tavrin=" + first.substr(at + 19, 32) + "\r\n";
  std::vector<std::string> vectors = hostile_cases();
  for (const std::string& v : vectors)
    ASSERT_NE(post_reply(cookie, v).find("location.replace"), std::string::npos) << v;
  // The writers become members, so that a visitor without account reads them.
  {
    server_transaction t;
    uint8_t row[web_user_row_size] = {};
    for (uint16_t mode = search_first;
         find_row(server_tables[table_groupuser2], row, sizeof row, mode, "user");
         mode = search_greater) {
      row[web_user_has_account] = 1;
      std::memset(row + web_user_signature, 0x5B, 16);
      update_row(server_tables[table_groupuser2], row, sizeof row, "user");
    }
    uint8_t member[member_row_size] = {};
    put_u32le(member + member_domain_id, forum_domain);
    std::memset(member + member_signature, 0x5B, 16);
    member[member_rank] = 1;
    insert_row(server_tables[table_members2], member, sizeof member);
  }
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  std::string base = "http://127.0.0.1:" + std::to_string(listener_->port());
  std::string last = std::to_string(vectors.size() + 1);
  ASSERT_TRUE(browser.navigate(base + "/domain7/messages.html?a=4&p=1&d=1&m1=2&m2=" + last));
  std::string bad = browser.evaluate_string(std::string(dom_checks) + R"JS(
    (() => {
      const bad = [];
      const heads = document.querySelectorAll('table.msgh');
      const bodies = document.querySelectorAll('table.msgb');
      if (heads.length != )JS" + std::to_string(vectors.size()) + R"JS( || bodies.length != heads.length)
        bad.push('heads ' + heads.length + ' bodies ' + bodies.length);
      bodies.forEach((table, k) => {
        const box = table.querySelector('td > div');
        if (!box || box.closest('table') != table) { bad.push(k + ' no box'); return; }
        if (table.parentElement != document.getElementById('col-3')) bad.push(k + ' moved');
        if (box.querySelector('table')) bad.push(k + ' table inside');
        checkBox(box, k, bad);
      });
      const bars = document.querySelectorAll('#col-3 > table.cmd');
      if (bars.length != 2) bad.push('command bars ' + bars.length);
      return bad.slice(0, 10).join('\n');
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
}

// Cross-site: a page of 127.0.0.2 posts a member's form to 127.0.0.1; the
// SameSite=Strict cookie stays home, so the post comes from a guest, who
// may not write in panel 2. The same page from 127.0.0.1 may.
TEST_F(BrowserFilter, FormFromAnotherSiteComesWithoutTheCookie) {
  put_web_user({.user = 100, .active_periods = 0});
  put_panel(2, 2, 6, 4);
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  std::string port = std::to_string(listener_->port());
  ASSERT_TRUE(browser.navigate("http://127.0.0.1:" + port + "/default.html"));
  make_browser_user_a_member();
  auto posts_handled = [] {
    std::lock_guard<std::mutex> guard(posts_lock);
    return posts_seen.size();
  };
  // The member's own page posts (the cookie goes along) ...
  ASSERT_TRUE(browser.navigate("http://127.0.0.1:" + port + "/form.html?port=" + port));
  for (wait_deadline d; d.open() && posts_handled() < 1;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(panel_messages(2), 1u);
  // ... another site's page does not.
  ASSERT_TRUE(browser.navigate("http://127.0.0.2:" + port + "/form.html?port=" + port));
  for (wait_deadline d; d.open() && posts_handled() < 2;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(panel_messages(2), 1u);
  std::lock_guard<std::mutex> guard(posts_lock);
  ASSERT_EQ(posts_seen.size(), 2u);
  EXPECT_EQ(posts_seen[0], "1 /domain7/newmessage.html");
  EXPECT_EQ(posts_seen[1], "0 /domain7/newmessage.html");
}

}  // namespace
}  // namespace tavrin::test
