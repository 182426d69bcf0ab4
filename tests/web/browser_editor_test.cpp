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
#include "tests/web/browser_forum_site.h"
#include "tests/images/png_oracle.h"
#include "web/portal_pages.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

class BrowserEditor : public BrowserForumSite {
 protected:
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
  keep_screenshot(guest, "editor_portal");
  ASSERT_TRUE(guest.navigate(host(2) + "/login.html"));
  ASSERT_TRUE(guest.submit("document.getElementById('id_userid').value='Skipper';sendRequest1();"));
  keep_screenshot(guest, "editor_nickname");

  // The lobby, the only panel, opens directly; "New discussion".
  ASSERT_TRUE(guest.navigate(base(2) + "messages.html"));
  ASSERT_TRUE(click(guest, "a[href*='a=2']")) << guest.body_text();
  ASSERT_EQ(value_of(guest, "!!document.getElementById('oDiv')"), "true") << guest.body_text();
  keep_screenshot(guest, "editor_editor_empty");

  // Subject and text typed; one word made bold with the toolbar.
  guest.evaluate_string("oSubject.focus(); ''");
  ASSERT_TRUE(guest.insert_text("Lost boat"));
  caret_to_end(guest);
  ASSERT_TRUE(guest.insert_text("Has anyone seen my red boat near the pier"));
  select_in_editor(guest, "red");
  guest.evaluate_as_user("document.querySelector(\"button[onclick=\\\"exec('Bold');\\\"]\").click(); ''");
  EXPECT_EQ(value_of(guest, "oDiv.querySelector('b') && oDiv.querySelector('b').innerText"), "red");
  keep_screenshot(guest, "editor_editor_bold");

  // A picture through the upload window, at the end of the text.
  keep_popups(guest);
  caret_to_end(guest);
  guest.evaluate_as_user("document.querySelector('button[onclick=\"load_image(0);\"]').click(); ''");
  ASSERT_TRUE(wait_until(guest, "!!window.popup && !!window.popup.document.getElementById('fn')"));
  ASSERT_TRUE(guest.set_file_input("window.popup.document.getElementById('fn')", picture.string()));
  guest.evaluate_as_user("window.popup.document.querySelector('a.submit_button').click(); ''");
  ASSERT_TRUE(wait_until(guest, "window.popup.closed && !!oDiv.querySelector('img')"))
      << guest.evaluate_string("oDiv.innerHTML");
  keep_screenshot(guest, "editor_editor_picture");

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
  keep_screenshot(guest, "editor_editor_ready");

  ASSERT_TRUE(publish(guest)) << guest.body_text();
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb b').innerText"), "red");
  EXPECT_EQ(value_of(guest, "/\\/img\\/[0-9]+\\.jpg$/.test(document.querySelector('table.msgb img').src)"),
            "true");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb img').naturalWidth > 0"), "true");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb').style.backgroundColor"),
            "rgb(0, 255, 0)");
  EXPECT_EQ(value_of(guest, "document.querySelector('table.msgb a[href=\"http://example.org/boats\"]').target"),
            "_blank");
  keep_screenshot(guest, "editor_discussion_1000");
  ASSERT_TRUE(guest.set_window_size(400, 900));
  ASSERT_TRUE(guest.submit("location.reload();"));
  keep_screenshot(guest, "editor_discussion_400");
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
  keep_screenshot(member, "editor_reply");
  ASSERT_TRUE(publish(member)) << member.body_text();
  EXPECT_NE(member.body_text().find("Le bateau \xC3\xA9tait"), std::string::npos);

  // The guest searches a word of the reply without its accent.
  ASSERT_TRUE(guest.navigate(base(2) + "search.html?s=etait+quai"));
  EXPECT_EQ(value_of(guest, "document.querySelectorAll('div.qresultm').length"), "1")
      << guest.body_text();
  EXPECT_NE(guest.body_text().find("Le bateau \xC3\xA9tait amarr\xC3\xA9 au quai nord"),
            std::string::npos);
  EXPECT_NE(guest.body_text().find("1 result"), std::string::npos);
  keep_screenshot(guest, "editor_search");
  fs::remove(picture);
}

}  // namespace
}  // namespace tavrin::test
