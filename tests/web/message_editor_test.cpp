// The message editor page: the new-discussion and reply forms with their
// posted fields and action, the subject check in the visitor's language,
// the toolbar's fonts and sizes, and the empty body for every panel or
// discussion the visitor may not write in.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/forum_action_fixture.h"
#include "web/forum_pages.h"
#include "web/html_filter.h"

namespace tavrin::test {
namespace {

const visitor guest{101, 0};
const visitor member{201, 0x21, 1};

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Holds three panels with falling write rights and one discussion in panel 1, so a test picks the
// outcome by its choice of visitor, panel and discussion.
class MessageEditor : public ForumActionTest {
 protected:
  // The base SetUp runs first because the put calls below store rows. The discussion is created
  // normally, then read back and rewritten with a subject full of markup characters, which keeps
  // its other columns as they were.
  void SetUp() override {
    ForumActionTest::SetUp();
    put_web_user(guest);
    put_web_user(member);
    put_panel(1, 1, 6, 6);  // everyone reads and writes
    put_panel(2, 2, 6, 5);  // everyone reads, accounts write
    put_panel(3, 3, 1, 1);  // the land owner only
    put_discussion(5, 1, {member.user});
    server_transaction transaction;
    uint8_t row[discussion_row_size];
    ASSERT_TRUE(read_discussion(5, row));
    put_utf16_field(row + discussion_subject, forum_name_units, u"Fish & <Chips>");
    update_row(server_tables[table_discussion], row, sizeof row, "discussion");
  }
  // Renders one editor page as the given visitor and returns what was written to the connection.
  // Discussion 0 selects the new-discussion form and another number the reply form; an empty
  // string means the page wrote nothing. The domain has a default so that only the refusal test
  // needs to name it.
  static std::string editor(const visitor& v, uint32_t panel, uint32_t discussion,
                            uint32_t domain = forum_domain) {
    become(v);
    return gathered([&](tcp_handler& connection) {
      server_transaction transaction;
      if (discussion == 0)
        show_new_discussion_editor(visitor_handler, connection, domain, panel);
      else
        show_reply_editor(visitor_handler, connection, domain, panel, discussion);
    });
  }
};

TEST_F(MessageEditor, NewDiscussionChecksTheSubjectInTheVisitorsLanguage) {
  struct language_case {
    uint32_t language;
    const char* alert;
    const char* publish;
  };
  // The German literal is split after \xB6 because a hex escape takes as many hex digits as
  // follow, and the f of "ffentlichen" would be read as part of it.
  const language_case cases[] = {
      {0, "alert ('Veuillez introduire un sujet')", "Publier"},
      {1, "alert ('Please enter a subject')", "Publish"},
      {2, "alert ('Bitte geben Sie einen Titel ein')", "Ver\xC3\xB6" "ffentlichen"},
  };
  for (const language_case& c : cases) {
    // The shared guest is const, so the language is changed on a copy and the other tests are not
    // affected.
    visitor v = guest;
    v.language = c.language;
    std::string page = editor(v, 1, 0);
    SCOPED_TRACE(c.language);
    EXPECT_NE(page.find(c.alert), std::string::npos);
    EXPECT_NE(page.find(c.publish), std::string::npos);
    EXPECT_NE(page.find("<INPUT class=subject id=oSubject type=text maxlength=80>"),
              std::string::npos);
    // The script copies the visible subject into the hidden field first and then tests the hidden
    // one, so the order of these two statements matters.
    EXPECT_NE(page.find("hSubject.value = oSubject.value;  if (hSubject.value == '')"),
              std::string::npos);
    // d=0 in the action marks a new discussion; a reply carries the discussion's number there
    // instead.
    EXPECT_NE(page.find("Action=newmessage.html?p=1&d=0 "), std::string::npos);
    // The closing tag is checked so that a page cut off halfway does not pass on its earlier
    // parts.
    EXPECT_NE(page.find("</html>"), std::string::npos);
  }
}

TEST_F(MessageEditor, ReplyShowsTheSubjectAsText) {
  std::string page = editor(member, 1, 5);
  // The stored subject "Fish & <Chips>" must appear escaped, since it is user text placed straight
  // into the page.
  EXPECT_NE(page.find(": </font>Fish &amp; &lt;Chips&gt;<br><br>"), std::string::npos);
  // A reply takes its subject from the discussion, so both the input box and the script's check
  // for an empty subject have to be absent.
  EXPECT_EQ(page.find("oSubject"), std::string::npos);
  EXPECT_EQ(page.find("alert ('Please enter a subject')"), std::string::npos);
  EXPECT_NE(page.find("Action=newmessage.html?p=1&d=5 "), std::string::npos);
  EXPECT_NE(page.find("New Message"), std::string::npos);
}

TEST_F(MessageEditor, FormPostsTheFieldsTheActionReads) {
  std::string page = editor(guest, 1, 0);
  // The editable div is not a form control and a browser does not post it. The script therefore
  // copies its HTML and the chosen colour into the hidden inputs, whose names are the ones that
  // get posted.
  for (const char* piece :
       {"<form name=newmsgform Method=POST Enctype='Multipart/Form-data' ",
        "<INPUT type=hidden id=hText name=text></INPUT>",
        "<INPUT type=hidden id=hSubject name=subject></INPUT>",
        "<INPUT type=hidden id=hCol name=bkcol></INPUT>",
        "<div id=oDiv class=newmsg-text CONTENTEDITABLE></div>",
        "<input id=oCol type=hidden value='#ffffff'>", "hText.value = oDiv.innerHTML;",
        "hCol.value = oCol.value;", "name=thefile", "name=side", "uploadpicture.html",
        "window.open('/emoticons.html','','width=378,height=646')",
        "onclick=display_palette('SetFColor');", "onclick=display_palette('SetBColor');",
        "onclick=load_image(0);", "onclick=load_image(1);", "onclick=addLink();",
        "onclick=exec('InsertHorizontalRule');"})
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
}

TEST_F(MessageEditor, FontsAndSizes) {
  std::string page = editor(guest, 1, 0);
  // The font list and the size list share the same option markup, so one count covers both: 17
  // fonts and 7 sizes.
  EXPECT_EQ(count_of(page, "<option value='"), 17u + 7u);
  for (const char* font : {"sans-serif", "system-ui", "DejaVu Sans Mono", "Liberation Serif",
                           "Noto Sans", "FreeMono"})
    EXPECT_NE(page.find(std::string("<option value='") + font + "'>" + font + "</option>"),
              std::string::npos)
        << font;
  EXPECT_NE(page.find("<option value='3' selected>3</option>"), std::string::npos);
  // One preselected option in the whole page means that size 3 is marked and no font is.
  EXPECT_EQ(count_of(page, " selected>"), 1u);
  // What the browser writes for each font passes the posted-text filter.
  for (const char* font : {"sans-serif", "DejaVu Sans Mono", "system-ui", "FreeSerif"}) {
    // The three forms are a font tag, a style with a bare family name, and a style with a quoted
    // name and a fallback. The name has to survive the filter in each, or a chosen font would
    // vanish when the message is posted.
    std::string html = std::string("<font face=\"") + font + "\">x</font>";
    EXPECT_NE(filter_posted_html(html, nullptr, 0).find(font), std::string::npos) << font;
    html = std::string("<span style=\"font-family: ") + font + ";\">x</span>";
    EXPECT_NE(filter_posted_html(html, nullptr, 0).find(font), std::string::npos) << font;
    html = std::string("<span style='font-family: \"") + font + "\", serif;'>x</span>";
    EXPECT_NE(filter_posted_html(html, nullptr, 0).find(font), std::string::npos) << html;
  }
}

TEST_F(MessageEditor, EmptyBodyWithoutTheRightToWrite) {
  // The who member is a reference, which is sound here because guest and member live as long as
  // the program.
  struct refusal {
    const char* what;
    const visitor& who;
    uint32_t domain;
    uint32_t panel;
    uint32_t discussion;
  };
  // Each row breaks one condition and keeps the rest valid. Panel 2 refuses the guest for lack of
  // an account, panel 3 refuses a member who is not the owner, and neither panel 9 nor discussion
  // 77 was ever stored.
  const refusal cases[] = {
      {"domain 0", guest, 0, 1, 0},
      {"panel 0", guest, forum_domain, 0, 0},
      {"missing panel", guest, forum_domain, 9, 0},
      {"may read but not write", guest, forum_domain, 2, 0},
      {"may not read", member, forum_domain, 3, 0},
      {"missing discussion", member, forum_domain, 1, 77},
  };
  for (const refusal& c : cases)
    EXPECT_EQ(editor(c.who, c.panel, c.discussion, c.domain), "") << c.what;
  // The counterpart to the guest's refusal: the same panel yields a page for an account, so the
  // empty body came from the visitor's rights and not from the panel.
  EXPECT_NE(editor(member, 2, 0), "");  // an account writes in panel 2
}

}  // namespace
}  // namespace tavrin::test
