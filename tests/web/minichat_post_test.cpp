// The web mini-chat over a raw client: "/jchat.html" polls and posts with
// their numbered answers, the HTML lines of a chat text, the caller
// bounds, callers that leave, and the emoticon icons and picker.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "server/services/cabins.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/server_journal.h"
#include "tests/web/cabin_tables.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/get_page_dispatch.h"
#include "web/minichat_post.h"

namespace tavrin::test {
namespace {

// The name the post hook hands to the chat for each request. It is returned by reference so that a
// test can change who is speaking between two posts; SetUp sets it back to Ann.
std::u16string& visitor_name() {
  static std::u16string name = u"Ann";
  return name;
}

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Narrows each UTF-16 unit to one byte, which is right for ASCII text only.
std::string u8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += char(c);
  return out;
}

// Runs a real listener over a database with two domains, 12 open and 13 blocked, each with a
// cabin. Tests post over a socket, then compare the answer with the lines queued for the cabin.
class MiniChatPosts : public WebDatabaseTest {
 protected:
  // The hooks are set before the listener is built from the config. The domain rows and cabins
  // come after that, which is in time because no request is sent before SetUp returns.
  void SetUp() override {
    WebDatabaseTest::SetUp();
    visitor_name() = u"Ann";
    test::clear_cabin_tables();
    // Lets every request through, so an empty answer in these tests comes from the chat itself and
    // not from access control.
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = [](uint32_t h, tcp_handler& c, http_path p, http_request& r) {
      serve_minichat_post(h, c, p, r, visitor_name());
    };
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
    put_domain(12, 0);
    put_domain(13, 1);  // blocked
    add_cabin(12);
    add_cabin(13);
  }
  // The listener goes first, so it no longer serves requests when the cabin tables and the
  // database behind it are taken down.
  void TearDown() override {
    listener_.reset();
    test::end_cabin_test();
    WebDatabaseTest::TearDown();
  }
  static void put_domain(uint32_t id, uint8_t blocked) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, id);
    row[domain_blocked] = blocked;
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
  }
  // The cabin table is shared with the serving side, so it is changed under the cabin lock only.
  static void add_cabin(uint32_t id) {
    section_guard guard(cabin_lock());
    cabin_record cabin;
    cabin.domain_id = id;
    cabin_table().push_back(cabin);
  }
  // Returns a copy of the pending lines made under the lock, so the caller can inspect them after
  // it is released. An unknown cabin gives an empty list.
  static line_list cabin_lines(uint32_t id) {
    section_guard guard(cabin_lock());
    for (const cabin_record& c : cabin_table())
      if (c.domain_id == id) return c.pending;
    return {};
  }
  // The body of a "/jchat.html" post from 127.0.0.<source>.
  std::string chat(const std::string& form, uint8_t source = 1) {
    int s = connect_loopback(listener_->port(), false, source);
    if (s < 0) return "(no connection)";
    send_text(s, "POST /jchat.html HTTP/1.1\r\nHost: x\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(form.size()) + "\r\n\r\n" + form);
    std::string reply = read_until_close(s);
    ::close(s);
    return reply_body(reply);
  }
  std::string get_body(const std::string& path) {
    return reply_body(exchange(listener_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

TEST_F(MiniChatPosts, PollsAnswerNumberedLinesUntilAcknowledged) {
  struct step {
    const char* form;
    const char* body;
  } steps[] = {
      {"id=12&session=0&lastrcv=-1&line=hi", ""},          // no session
      {"id=99&session=5&lastrcv=-1&line=hi", ""},          // no cabin, no row
      {"id=13&session=5&lastrcv=-1&line=hi", ""},          // pages hidden
      {"id=12&session=5&lastrcv=-1", ""},                  // a first poll without a line
      {"id=12&session=5&lastrcv=-1&line=hi+%3A%29+%3C", "0000000000Ann joins"},
      {"id=12&session=5&lastrcv=-1", "0000000000Ann joins"},  // repeated until acknowledged
      {"id=12&session=5&lastrcv=0", "0000000001Ann : hi <img src=/icon0.gif> &lt;"},
      {"id=12&session=5&lastrcv=1", ""},
      {"id=12&session=5&line=again", "0000000002Ann : again"},  // lastrcv absent: 0
      {"id=12&session=5&lastrcv=2", ""},
  };
  for (const step& s : steps) EXPECT_EQ(chat(s.form), s.body) << s.form;
  line_list to_cabin = cabin_lines(12);
  // Three lines, not more: the posts refused for a missing session, cabin or visible domain left
  // nothing here, and repeated polls did not queue a line twice.
  ASSERT_EQ(to_cabin.size(), 3u);
  EXPECT_EQ(to_cabin[0], "Ann joins");
  EXPECT_EQ(to_cabin[1], "Ann : hi :) <");  // plain text for the cabin
  EXPECT_EQ(to_cabin[2], "Ann : again");
}

TEST_F(MiniChatPosts, LastrcvAbsentAcknowledgesTheFirstLineAtOnce) {
  EXPECT_EQ(chat("id=15105&session=9&line=x"), "");  // 15105 is domain 4: no cabin
  EXPECT_EQ(chat("id=12&session=9&line=x"), "0000000001Ann : x");
}

TEST_F(MiniChatPosts, NamesAreEscapedForBrowsersAndPlainForTheCabin) {
  visitor_name() = u"<b>x</b>";
  // The name and the text are both user input and both reach a browser as HTML, so each is
  // escaped. The posted %3Ci%3E decodes to "<i>".
  EXPECT_EQ(chat("id=12&session=3&lastrcv=-1&line=%3Ci%3E"), "0000000000&lt;b&gt;x&lt;/b&gt; joins");
  EXPECT_EQ(chat("id=12&session=3&lastrcv=0"), "0000000001&lt;b&gt;x&lt;/b&gt; : &lt;i&gt;");
  line_list to_cabin = cabin_lines(12);
  ASSERT_EQ(to_cabin.size(), 2u);
  EXPECT_EQ(to_cabin[0], "<b>x</b> joins");
  EXPECT_EQ(to_cabin[1], "<b>x</b> : <i>");
}

TEST_F(MiniChatPosts, CallersAreBoundedPerAddress) {
  for (int session = 1; session <= 16; ++session)
    EXPECT_EQ(chat("id=12&session=" + std::to_string(session) + "&lastrcv=-1&line=a", 7).substr(0, 10),
              "0000000000")
        << session;
  EXPECT_EQ(chat("id=12&session=17&lastrcv=-1&line=a", 7), "");
  // The same session number is accepted from another address, so the refusal above depends on the
  // address and not on the total or on the number 17.
  EXPECT_EQ(chat("id=12&session=17&lastrcv=-1&line=a", 8).substr(0, 10), "0000000000");
  section_guard guard(cabin_lock());
  // Sixteen callers from the first address and one from the second; the refused one left no entry.
  EXPECT_EQ(participant_table().size(), 17u);
}

// Both callers post at second 0, Ann polls again at second 6, and the pass runs at second 12. Bob
// has then been silent for 12 seconds and is removed, while Ann with 6 seconds stays.
TEST_F(MiniChatPosts, ASilentCallerLeavesAndTheOthersAreTold) {
  chat("id=12&session=1&lastrcv=-1&line=a", 1);
  visitor_name() = u"Bob<";
  chat("id=12&session=2&lastrcv=-1&line=b", 2);
  advance_seconds(6);
  visitor_name() = u"Ann";
  chat("id=12&session=1&lastrcv=-1", 1);
  advance_seconds(6);
  run_cabin_pass(test_tick());
  {
    // The inner block ends the guard's life before cabin_lines() below takes the same lock.
    section_guard guard(cabin_lock());
    ASSERT_EQ(participant_table().size(), 1u);
    EXPECT_EQ(participant_table()[0].number, 1u);
    // Calling back() on an empty list is undefined, so the test stops here if nothing is pending.
    ASSERT_FALSE(participant_table()[0].pending.empty());
    EXPECT_EQ(participant_table()[0].pending.back(), "Bob&lt; leaves");
  }
  // The cabin gets Bob's name as typed, while the web participant above gets it escaped.
  EXPECT_EQ(cabin_lines(12).back(), "Bob< leaves");
}

// Each line holds at most 50 items, where an emoticon counts as one item whatever its length in
// HTML. In the words case the first 50 characters end in a blank, so the line breaks before it
// with 49. The next line starts with that blank; its last inner blank is at offset 40, so it keeps
// 40 characters. The remaining 31 fit on one line.
TEST(MiniChatLines, BreakIntoFiftyItemsBeforeTheLastBlank) {
  std::string words;
  for (int i = 0; i < 12; ++i) words += "abcdefghi ";  // 120 characters
  struct line_case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string(120, 'x'), {std::string(50, 'x'), std::string(50, 'x'), std::string(20, 'x')}},
      {std::string(50, 'y'), {std::string(50, 'y')}},
      {words,
       {"abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi",
        " abcdefghi abcdefghi abcdefghi abcdefghi",  // the blank that starts a line is not a break
        " abcdefghi abcdefghi abcdefghi "}},
      {":)" + std::string(49, 'z') + "<", {"<img src=/icon0.gif>" + std::string(49, 'z'), "&lt;"}},
      {"a\x02\x05" "b", {"ab"}},  // a style sequence counts nothing
  };
  for (const line_case& c : cases) {
    std::vector<std::u16string> got = minichat_html_lines(u16(c.text));
    std::vector<std::string> lines;
    for (const std::u16string& l : got) lines.push_back(u8(l));
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// The sheet for one test; other tests see none.
struct loaded_sheet {
  loaded_sheet() { load_emoticon_sheet(); }
  ~loaded_sheet() { load_emoticon_sheet_from(nullptr, 0); }
};

TEST_F(MiniChatPosts, IconsAreSheetCellsWithTheGreyTransparent) {
  loaded_sheet sheet;
  ASSERT_GT(emoticon_sheet_cells(), 7);
  std::string gif = get_body("/icon7.gif");
  ASSERT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(get_body("/favicon.ico"), get_body("/icon0.gif"));
  // Cells are numbered from 0, so the cell count itself is the first number without an icon.
  EXPECT_EQ(get_body("/icon" + std::to_string(emoticon_sheet_cells()) + ".gif"), "");
  // This number does not fit in 32 bits; it must give an empty body and not wrap round to an
  // existing cell.
  EXPECT_EQ(get_body("/icon99999999999.gif"), "");

  std::vector<uint8_t> cell = emoticon_cell_pixels(7);
  // A cell is 21 by 21 pixels of four bytes each, 1764 bytes in all.
  ASSERT_EQ(cell.size(), 21u * 21u * 4u);
  std::string gif_path = (folder_ / "icon7.gif").string(), raw_path = (folder_ / "icon7.rgba").string();
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the script opens it.
  std::ofstream(gif_path, std::ios::binary) << gif;
  std::ofstream(raw_path, std::ios::binary).write(reinterpret_cast<const char*>(cell.data()), std::streamsize(cell.size()));
  // Importing PIL in a separate process tells by its exit status whether the pixel check can run.
  // The checks above do not need it and have already been made.
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed (tools/install-deps.sh test)";
  // Pillow decodes the icon: the cell's colours where the sheet is not
  // 62, 62, 62, transparent where it is.
  std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); assert im.size == (21, 21), im.size\n"
      "px = list(im.convert('RGBA').getdata())\n"
      "raw = open(sys.argv[2], 'rb').read()\n"
      "grey = 0\n"
      "for i, p in enumerate(px):\n"
      "    r, g, b = raw[4*i], raw[4*i+1], raw[4*i+2]\n"
      "    if (r, g, b) == (62, 62, 62):\n"
      "        grey += 1; assert p[3] == 0, (i, p)\n"
      "    else:\n"
      "        assert p == (r, g, b, 255), (i, p, (r, g, b))\n"
      "assert grey > 0\n";
  std::string script_path = (folder_ / "check.py").string();
  std::ofstream(script_path) << script;
  // A failed assert ends the script with a non-zero status, which is how a wrong pixel or size
  // reaches this test.
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script_path + " " + gif_path + " " + raw_path).c_str()), 0);
}

TEST_F(MiniChatPosts, ThePickerListsTheCellsInOrder) {
  // The order is built before the page is requested, and the expected table below is made from
  // that same order.
  build_emoticon_order();
  const emoticon_order& order = emoticon_picker_order();
  // More than 17 cells means that the table has a second row of at least two, so the row break is
  // really exercised.
  ASSERT_GT(order.count, 17u);
  std::string page = get_body("/emoticons.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html><head><script>", 0), 0u);
  EXPECT_NE(page.find("function createFragment(htmlStr)"), std::string::npos);
  EXPECT_NE(page.find("'<IMG src=/icon'+nr+'.gif class=emoticon>'"), std::string::npos);
  std::string cells;
  for (size_t i = 0; i < order.count; ++i) {
    // A new row opens before cells 0, 16, 32 and so on. The rows have no closing tag, and the
    // expected text has to match that exactly.
    if (i % 16 == 0) cells += "<tr>";
    std::string n = std::to_string(order.cells[i]);
    cells += "<td><a href=javascript:ins(" + n + ")><img src=/icon" + n + ".gif class=emoticon></a>";
  }
  EXPECT_NE(page.find("<table border=0 cellspacing=0 cellpadding=0>" + cells +
                      "</table></center></body></html>"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
