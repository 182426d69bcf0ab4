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
#include "tests/web/browser_forum_site.h"
#include "web/portal_pages.h"

namespace tavrin::test {
namespace {

class BrowserForum : public BrowserForumSite {
 protected:
  static bool has(browser_driver& browser, const std::string& selector) {
    return browser.evaluate_string("document.querySelector(\"" + selector +
                                   "\") ? 'yes' : 'no'") == "yes";
  }
  static std::string display_of(browser_driver& browser, const std::string& selector) {
    return browser.evaluate_string("getComputedStyle(document.querySelector(\"" + selector +
                                   "\")).display");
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
      keep_screenshot(browser, "forum_" + name + "_" + std::to_string(width));
    }
  }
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
  keep_screenshot(owner, "forum_management_1000");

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
