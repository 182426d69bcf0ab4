// tests/web/browser_forum_site.h: a forum served by an in-process listener
// to headless Chromium. Domain 7, "Harbour", has one panel, the lobby;
// accounts are members of it. Each person's browser comes from a loopback
// address of its own (127.0.0.10 + person), as guests are told apart by
// their address before they have a cookie.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_groupuser2.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_signature2.h"
#include "tests/support/browser_driver.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/get_page_dispatch.h"
#include "web/login_codes.h"
#include "web/portal_pages.h"
#include "web/post_actions.h"
#include "web/reply_headers.h"

namespace tavrin::test {

class BrowserForumSite : public WebDatabaseTest {
 protected:
  static constexpr uint32_t forum_domain = 7;

  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium"))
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
    put_u32le(row + domain_row_id, forum_domain);
    const std::u16string name = u"Harbour";
    for (size_t i = 0; i < name.size(); ++i) put_u16le(row + domain_name + 2 * i, name[i]);
    row[domain_group_level] = 6;
    row[domain_listed] = row[domain_arrival_flag] = 1;
    uint8_t topic[topic_row_size] = {};
    put_u32le(topic + topic_domain, forum_domain);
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
    put_u32le(member + member_domain_id, forum_domain);
    std::memset(member + member_signature, fill, 16);
    member[member_rank] = uint8_t(rank);
    server_transaction transaction;
    insert_row(server_tables[table_signature2], account, sizeof account);
    insert_row(server_tables[table_members2], member, sizeof member);
  }

  // The site's address as one person's browser reaches it.
  std::string host(int person) const {
    return "http://127.0.0." + std::to_string(10 + person) + ":" +
           std::to_string(listener_->port());
  }
  std::string base(int person) const { return host(person) + "/domain7/"; }

  // A browser without cookie takes over the guest row of its address:
  // before a new person's first page, the rows known so far move to
  // addresses of their own, so that each person keeps their own row, found
  // by its cookie.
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
    ASSERT_TRUE(browser.navigate(host(person) + "/login.html"));
    ASSERT_TRUE(browser.submit("document.getElementById('id_code').value='" + code +
                               "';sendRequest2();"));
  }

  static bool click(browser_driver& browser, const std::string& selector) {
    return browser.submit("document.querySelector(\"" + selector + "\").click();");
  }
  // The page as it looks now, kept as artefacts/<name>.png for a person to see.
  static void keep_screenshot(browser_driver& browser, const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(TAVRIN_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(folder);
    std::string png = browser.screenshot_png();
    EXPECT_GT(png.size(), 8u) << name;
    std::ofstream(folder / (name + ".png"), std::ios::binary) << png;
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

}  // namespace tavrin::test
