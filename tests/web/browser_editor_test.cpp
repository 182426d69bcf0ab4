// The message editor and the forum search used as new people use them, in
// headless Chromium: a guest picks a nickname, opens the panel and writes a
// new discussion with the toolbar (bold, a picture through the upload
// window, a background colour from the palette, a link), a second browser
// tied to an account replies, and the guest finds the reply by a word
// typed without its accent. Screenshots of each step (1000 px, and the
// discussion at 400 px) are kept in the build folder's "artefacts" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/bytes.h"
#include "server/services/url_list.h"
#include "server/tables/layout_domain5.h"
#include "server/tables/layout_forum.h"
#include "server/tables/layout_groupuser2.h"
#include "server/tables/layout_members2.h"
#include "server/tables/layout_signature2.h"
#include "tests/images/png_oracle.h"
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

class BrowserEditor : public WebDatabaseTest {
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

  // Each person's browser comes from a loopback address of its own.
  std::string host(int person) const {
    return "http://127.0.0." + std::to_string(10 + person) + ":" +
           std::to_string(listener_->port());
  }
  std::string base(int person) const { return host(person) + "/domain7/"; }

  // Guests are told apart by their address before they have a cookie:
  // the rows known so far move to addresses of their own first.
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

  void link(browser_driver& browser, int person, uint8_t fill) {
    uint8_t signature[16];
    std::memset(signature, fill, 16);
    std::string code;
    ASSERT_TRUE(get_login_code(code, signature));
    move_known_rows_away();
    ASSERT_TRUE(browser.navigate(host(person) + "/login.html"));
    ASSERT_TRUE(browser.submit("document.getElementById('id_code').value='" + code +
                               "';sendRequest2();"));
  }

  static bool click(browser_driver& browser, const std::string& selector) {
    return browser.submit("document.querySelector(\"" + selector + "\").click();");
  }
  static std::string value_of(browser_driver& browser, const std::string& expression) {
    return browser.evaluate_string("String(" + expression + ")");
  }
  // Waits until the expression is true in the page.
  static bool wait_until(browser_driver& browser, const std::string& expression) {
    for (wait_deadline d; d.open();) {
      if (value_of(browser, expression) == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static void keep_screenshot(browser_driver& browser, const std::string& name) {
    fs::path folder = fs::path(TAVRIN_BINARY_DIR) / "artefacts";
    fs::create_directories(folder);
    std::string png = browser.screenshot_png();
    EXPECT_GT(png.size(), 8u) << name;
    std::ofstream(folder / ("editor_" + name + ".png"), std::ios::binary) << png;
  }

  // The page's pop-up windows are kept in window.popup for the test.
  static void keep_popups(browser_driver& browser) {
    browser.evaluate_string(
        "var opened=window.open; window.open=function(){ "
        "window.popup=opened.apply(window,arguments); return window.popup; }; ''");
  }
  // Selects the text of the first element the selector names in the editor.
  static void select_in_editor(browser_driver& browser, const std::string& word) {
    browser.evaluate_string(
        "(function(){ var t=oDiv.firstChild; var at=t.data.indexOf('" + word + "');"
        " var r=document.createRange(); r.setStart(t,at); r.setEnd(t,at+" +
        std::to_string(word.size()) + ");"
        " var s=getSelection(); s.removeAllRanges(); s.addRange(r); return ''; })()");
  }
  static void caret_to_end(browser_driver& browser) {
    browser.evaluate_string(
        "(function(){ oDiv.focus(); var r=document.createRange(); r.selectNodeContents(oDiv);"
        " r.collapse(false); var s=getSelection(); s.removeAllRanges(); s.addRange(r);"
        " return ''; })()");
  }
  // Publishes the editor and waits for the discussion page.
  static bool publish(browser_driver& browser) {
    browser.evaluate_as_user("document.querySelector('a.submit_button').click(); ''");
    return wait_until(browser, "location.href.indexOf('a=4')>=0 && "
                               "document.readyState=='complete' && !!document.querySelector('table.msgb')");
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

std::string small_png() {
  libpng_picture p;
  p.width = 48;
  p.height = 32;
  p.colour_type = PNG_COLOR_TYPE_RGB;
  for (uint32_t y = 0; y < p.height; ++y) {
    std::vector<uint8_t> row(p.width * 3);
    for (uint32_t x = 0; x < p.width; ++x) {
      row[3 * x] = uint8_t(x * 5);
      row[3 * x + 1] = uint8_t(y * 7);
      row[3 * x + 2] = 200;
    }
    p.rows.push_back(std::move(row));
  }
  std::vector<uint8_t> file = libpng_write(p);
  return std::string(file.begin(), file.end());
}

TEST_F(BrowserEditor, GuestWritesMemberRepliesGuestSearches) {
  put_account(0x32, u"Member", 1);
  fs::path picture = fs::path(testing::TempDir()) / ("editor_" + std::to_string(::getpid()) + ".png");
  std::ofstream(picture, std::ios::binary) << small_png();

  // A guest opens the portal and chooses a nickname.
  browser_driver guest;
  ASSERT_TRUE(guest.ready());
  ASSERT_TRUE(guest.set_window_size(1000, 900));
  ASSERT_TRUE(guest.navigate(host(2) + "/"));
  keep_screenshot(guest, "portal");
  ASSERT_TRUE(guest.navigate(host(2) + "/login.html"));
  ASSERT_TRUE(guest.submit("document.getElementById('id_userid').value='Skipper';sendRequest1();"));
  keep_screenshot(guest, "nickname");

  // The lobby, the only panel, opens directly; "New discussion".
  ASSERT_TRUE(guest.navigate(base(2) + "messages.html"));
  ASSERT_TRUE(click(guest, "a[href*='a=2']")) << guest.body_text();
  ASSERT_EQ(value_of(guest, "!!document.getElementById('oDiv')"), "true") << guest.body_text();
  keep_screenshot(guest, "editor_empty");

  // Subject and text typed; one word made bold with the toolbar.
  guest.evaluate_string("oSubject.focus(); ''");
  ASSERT_TRUE(guest.insert_text("Lost boat"));
  caret_to_end(guest);
  ASSERT_TRUE(guest.insert_text("Has anyone seen my red boat near the pier"));
  select_in_editor(guest, "red");
  guest.evaluate_as_user("document.querySelector(\"button[onclick=\\\"exec('Bold');\\\"]\").click(); ''");
  EXPECT_EQ(value_of(guest, "oDiv.querySelector('b') && oDiv.querySelector('b').innerText"), "red");
  keep_screenshot(guest, "editor_bold");

  // A picture through the upload window, at the end of the text.
  keep_popups(guest);
  caret_to_end(guest);
  guest.evaluate_as_user("document.querySelector('button[onclick=\"load_image(0);\"]').click(); ''");
  ASSERT_TRUE(wait_until(guest, "!!window.popup && !!window.popup.document.getElementById('fn')"));
  ASSERT_TRUE(guest.set_file_input("window.popup.document.getElementById('fn')", picture.string()));
  guest.evaluate_as_user("window.popup.document.querySelector('a.submit_button').click(); ''");
  ASSERT_TRUE(wait_until(guest, "window.popup.closed && !!oDiv.querySelector('img')"))
      << guest.evaluate_string("oDiv.innerHTML");
  keep_screenshot(guest, "editor_picture");

  // A background colour from the palette (its first cell: 00ff00).
  guest.evaluate_as_user(
      "document.querySelector(\"button[onclick=\\\"display_palette('SetBColor');\\\"]\").click(); ''");
  ASSERT_TRUE(wait_until(guest, "!!window.popup && !window.popup.closed && "
                                "window.popup.document.querySelectorAll('td').length==272"));
  guest.evaluate_as_user("window.popup.document.querySelector('td').click(); ''");
  ASSERT_TRUE(wait_until(guest, "oCol.value=='#00ff00'"));

  // A link: the prompt answers the address.
  guest.evaluate_string("window.prompt=function(){ return 'http://example.org/boats'; }; ''");
  caret_to_end(guest);
  guest.evaluate_as_user("document.querySelector('button[onclick=\"addLink();\"]').click(); ''");
  EXPECT_EQ(value_of(guest, "oDiv.querySelector('a') && oDiv.querySelector('a').href"),
            "http://example.org/boats");
  keep_screenshot(guest, "editor_ready");

  ASSERT_TRUE(publish(guest)) << guest.body_text();
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb b').innerText"), "red");
  EXPECT_EQ(value_of(guest, "/\\/img\\/[0-9]+\\.jpg$/.test(document.querySelector('table.msgb img').src)"),
            "true");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb img').naturalWidth > 0"), "true");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb').style.backgroundColor"),
            "rgb(0, 255, 0)");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb a[href=\"http://example.org/boats\"]').target"),
            "_blank");
  keep_screenshot(guest, "discussion_1000");
  ASSERT_TRUE(guest.set_window_size(400, 900));
  ASSERT_TRUE(guest.submit("location.reload();"));
  keep_screenshot(guest, "discussion_400");
  ASSERT_TRUE(guest.set_window_size(1000, 900));
  std::string discussion = guest.evaluate_string("location.pathname + location.search");

  // A member replies.
  browser_driver member;
  ASSERT_TRUE(member.ready());
  ASSERT_TRUE(member.set_window_size(1000, 900));
  link(member, 3, 0x32);
  ASSERT_TRUE(member.navigate(host(3) + discussion));
  ASSERT_TRUE(click(member, "a[href*='a=5']")) << member.body_text();
  EXPECT_EQ(value_of(member, "!!document.getElementById('oSubject')"), "false");
  caret_to_end(member);
  ASSERT_TRUE(member.insert_text("Le bateau \xC3\xA9tait amarr\xC3\xA9 au quai nord"));
  keep_screenshot(member, "reply");
  ASSERT_TRUE(publish(member)) << member.body_text();
  EXPECT_NE(member.body_text().find("Le bateau \xC3\xA9tait"), std::string::npos);

  // The guest searches a word of the reply without its accent.
  ASSERT_TRUE(guest.navigate(base(2) + "search.html?s=etait+quai"));
  EXPECT_EQ(value_of(guest, "document.querySelectorAll('div.qresultm').length"), "1")
      << guest.body_text();
  EXPECT_NE(guest.body_text().find("Le bateau \xC3\xA9tait amarr\xC3\xA9 au quai nord"),
            std::string::npos);
  EXPECT_NE(guest.body_text().find("1 result"), std::string::npos);
  keep_screenshot(guest, "search");
  fs::remove(picture);
}

}  // namespace
}  // namespace tavrin::test
