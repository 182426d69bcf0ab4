// The forum pages over raw GETs through the HTTP loop and the page
// dispatch: the panel list and panel page, the discussion page, the
// signaled messages and the panel management pages, each seen by guests,
// members, moderators and the land owner on a seeded forum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/web/forum_action_fixture.h"
#include "web/forum_display_rules.h"
#include "web/get_page_dispatch.h"

namespace tavrin::test {
namespace {

// The people of the forum domain.
const visitor guest_a{101, 0};
// The second value is 0 for the guests and nonzero for the accounts. The tests compare pages with
// these user numbers and also write some as literals, such as 101, 103 and 204, so changing one
// here means changing those strings too.
const visitor guest_b{102, 0};
const visitor banned_guest{103, 0, 0, 1};
const visitor member{201, 0x21, 1};
const visitor moderator{202, 0x22, 4};
const visitor owner{203, 0x23, 6};
const visitor outsider{204, 0x24, 0};  // an account that is no member

// Discussions of the special seed.
enum : uint32_t {
  // The tests write these ids out as literals in their paths and expected links, for example d=156
  // for mixed_talk, so a changed value must be followed there.
  guest_talk = 151,
  outsider_talk = 152,
  masked_talk = 153,
  recent_report_talk = 154,
  long_talk = 155,
  mixed_talk = 156,
  closed_talk = 157,
};

// One message to be stored by add_discussion; its number is its place in the list plus one. The
// seeds fill it by position, so the order of the fields must stay as it is.
struct message_seed {
  int64_t author;
  uint8_t deleted = 0;
  int64_t deleted_by = 0;
  // Zero counts as signaled just now; only a negative value leaves the message without a signal.
  int signal_minutes = -1;  // minutes since its signal; -1: not signaled
  int64_t signaled_by = 0;
  // An empty text is replaced by "text of <discussion>/<number>", such as "text of 155/3", so that
  // seeds need to give words only where a test looks for them.
  std::string text = "";
};

// One state shared by the test body and the listener's hook: view_as writes it and the reply
// header hook copies it into the handler that serves the request. It holds a single visitor, so
// requests of different visitors must follow one another.
http_handler_state& viewer_template() {
  static http_handler_state state;
  return state;
}

// Fixture that puts a real listener before the page dispatch. A test seeds rows with the static
// helpers, calls page() with a visitor and a path, and checks the returned body with the search
// helpers.
class ForumPages : public ForumActionTest {
 protected:
  void SetUp() override {
    ForumActionTest::SetUp();
    // Access is granted to every request, so a refusal seen in a test comes from the page code
    // behind this hook.
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = [](uint32_t, tcp_handler&, http_path, http_request&) {};
    // The visitor of every request is the one the test chose.
    config_.reply_header_hook = [](uint32_t handler, tcp_handler&, http_path, http_request&) {
      // The request may run on another handler than the one the test prepared, so the whole state
      // is copied. The loaded flag is set after the copy, which would otherwise overwrite it.
      handler_state(handler) = viewer_template();
      handler_state(handler).user_loaded = 1;
      return std::string();
    };
    // The listener is built from config_, so the hooks are filled in first.
    listener_ = std::make_unique<web_listener>(config_);
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // listener that did not start.
    ASSERT_TRUE(listener_->ready());
    for (const visitor& v : {guest_a, guest_b, banned_guest, member, moderator, owner, outsider})
      put_web_user(v, name_of(v));
  }
  // Undoes SetUp in reverse: the listener goes away before the base fixture takes down what the
  // pages were served from.
  void TearDown() override {
    listener_.reset();
    ForumActionTest::TearDown();
  }

  // Builds "Person" from the last digit and the hundreds of the user number: 203 gives "Person32",
  // 101 gives "Person11". The tens are dropped, so 101 and 111 would share a name, and numbers
  // must stay below 1000 for the last character to be a digit.
  static std::u16string name_of(const visitor& v) {
    return u"Person" + std::u16string(1, char16_t(u'0' + v.user % 10)) +
           std::u16string(1, char16_t(u'0' + v.user / 100));
  }
  // Must spell the same name as name_of, since tests look for it in page bodies while the stored
  // name comes from name_of.
  static std::string utf8_name(const visitor& v) {
    return "Person" + std::to_string(v.user % 10) + std::to_string(v.user / 100);
  }

  // become() prepares the state of visitor_handler, and the copy makes it the template for the
  // requests that follow. It stays in force until the next call.
  void view_as(const visitor& v) {
    become(v, name_of(v));
    viewer_template() = handler_state(visitor_handler);
  }
  // Makes the visitor current, sends one GET and returns the body alone. Tests compare the result
  // with an empty string to recognise a refused request.
  std::string page(const visitor& v, const std::string& path) {
    view_as(v);
    return reply_body(
        exchange(listener_->port(), "GET /domain7/" + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  // Panels 1, 2 and 3 readable by everyone, by accounts and by the land
  // owner only.
  static void put_three_panels() {
    // The levels 6, 5 and 1 decide who gets in. Both lists of the form for panel 3 are expected to
    // have value 1 selected, and panel 1 is expected to read as public on the management page.
    put_panel(1, 1, 6, 6, 0);
    put_panel(2, 2, 5, 5, 0);
    put_panel(3, 3, 1, 1, 0);
    set_panel_name(1, u"Lobby");
    set_panel_name(2, u"Residents");
    // The angle brackets are there to show that pages escape panel names.
    set_panel_name(3, u"Owners <only>");
  }
  // Reads the whole topic row, changes the name field and writes the row back within one
  // transaction. The panel must exist already; if it does not, the assertion ends this helper but
  // not the calling test.
  static void set_panel_name(uint32_t topic, const std::u16string& name) {
    server_transaction transaction;
    uint8_t row[topic_row_size];
    ASSERT_TRUE(read_topic(topic, row));
    put_utf16_field(row + topic_name, forum_name_units, name);
    update_row(server_tables[table_topic], row, sizeof row, "topic");
  }

  // Stores a complete discussion: its row, one row and text per message, a signal row where
  // wanted, and the new totals of the panel. The message list must not be empty, because its first
  // author becomes the author of the discussion, and the panel must already exist.
  static void add_discussion(uint32_t id, uint32_t topic, const std::u16string& subject,
                             const std::vector<message_seed>& messages, int minutes_ago,
                             uint8_t closed = 0) {
    server_transaction transaction;
    // The discussion and all its messages carry this one time, written as 14 characters; only
    // signals have times of their own.
    std::string stamp = stamp_minutes_ago(minutes_ago);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, forum_domain);
    put_u32le(row + discussion_id, id);
    put_u32le(row + discussion_topic, topic);
    std::memcpy(row + discussion_dtf, stamp.data(), 14);
    put_utf16_field(row + discussion_subject, forum_name_units, subject);
    put_i64le(row + discussion_author, messages[0].author);
    // Messages are numbered from 1 without gaps, so the last number equals the size of the list.
    put_u32le(row + discussion_last_message_nr, uint32_t(messages.size()));
    row[discussion_closed] = closed;
    insert_row(server_tables[table_discussion], row, sizeof row);
    for (size_t i = 0; i < messages.size(); ++i) {
      const message_seed& s = messages[i];
      uint8_t m[message_row_size] = {};
      put_u32le(m + message_domain, forum_domain);
      put_u32le(m + message_discussion, id);
      put_u32le(m + message_nr, uint32_t(i + 1));
      put_u32le(m + message_topic, topic);
      put_i64le(m + message_author, s.author);
      std::memcpy(m + message_posted, stamp.data(), 14);
      std::string text = s.text.empty() ? "text of " + std::to_string(id) + "/" +
                                              std::to_string(i + 1)
                                        : s.text;
      // The text is stored first because the message row holds the id that storing it returns.
      put_u64le(m + message_text_id,
                store_message_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      m[message_deleted] = s.deleted;
      put_i64le(m + message_deleted_by, s.deleted_by);
      // A signal is kept in two places with the same time: in the message row and as a row of the
      // signaled table. Seeding both lets MissingRowsAreSkipped delete the message and leave its
      // signal row behind.
      if (s.signal_minutes >= 0) {
        m[message_signaled] = 1;
        put_i64le(m + message_signaled_by, s.signaled_by);
        std::string when = stamp_minutes_ago(s.signal_minutes);
        std::memcpy(m + message_signal_time, when.data(), 14);
        uint8_t sig[signaled_row_size] = {};
        put_u32le(sig + signaled_domain, forum_domain);
        put_u32le(sig + signaled_discussion, id);
        put_u32le(sig + signaled_message_nr, uint32_t(i + 1));
        std::memcpy(sig + signaled_dtf, when.data(), 14);
        put_u32le(sig + signaled_topic, topic);
        insert_row(server_tables[table_signaled], sig, sizeof sig);
      }
      insert_row(server_tables[table_message], m, sizeof m);
    }
    uint8_t t[topic_row_size];
    ASSERT_TRUE(read_topic(topic, t));
    // The count adds up over calls, so several discussions can be put into one panel.
    put_u32le(t + topic_message_count,
              get_u32le(t + topic_message_count) + uint32_t(messages.size()));
    // The last post time is that of the latest call, not the newest of all, so a seed should end
    // with the newest discussion of each panel.
    std::memcpy(t + topic_last_post, stamp.data(), 14);
    update_row(server_tables[table_topic], t, sizeof t, "topic");
  }

  // Discussions 1..count in panel 1 by the member, each a minute newer than
  // the one before.
  static void add_many_discussions(uint32_t count) {
    // Discussion 1 is 1999 minutes old and discussion 150 is 1850, so the highest id is the
    // newest. The count must stay below 2000 to keep the times in the past.
    for (uint32_t id = 1; id <= count; ++id)
      add_discussion(id, 1, u"Topic " + to_u16(id), {{member.user}}, int(2000 - id));
  }
  // Decimal digits are plain ASCII, so widening them one by one gives valid UTF-16.
  static std::u16string to_u16(uint32_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }

  // Fills panel 1 with one discussion for each special case. It needs the panel to exist, so
  // put_three_panels comes first.
  static void add_special_discussions() {
    add_discussion(guest_talk, 1, u"Guest talk", {{guest_a.user}}, 50);
    add_discussion(outsider_talk, 1, u"Outsider talk", {{outsider.user}}, 49);
    // This report is 180 minutes old and the next one 120. The tests expect the first to be masked
    // and the second still to be shown, so the limit has to lie between them.
    add_discussion(masked_talk, 1, u"Old report", {{guest_a.user, 0, 0, 180, member.user}}, 300);
    add_discussion(recent_report_talk, 1, u"New report",
                   {{guest_a.user, 0, 0, 120, member.user}}, 200);
    // Authors alternate: odd message numbers belong to the member and even ones to the moderator,
    // so message 250 is the moderator's.
    std::vector<message_seed> long_list;
    for (int i = 0; i < 250; ++i) long_list.push_back({i % 2 ? moderator.user : member.user});
    add_discussion(long_talk, 1, u"Long talk", long_list, 40);
    // The index is one less than the message number on the page: mixed[1] is message 2. Entries
    // not set below stay plain messages of the member.
    std::vector<message_seed> mixed(30, message_seed{member.user});
    mixed[1] = {guest_a.user, 0, 0, -1, 0, "<b>guest words</b>"};
    mixed[2] = {outsider.user, 0, 0, -1, 0, "outsider words"};
    mixed[3] = {banned_guest.user, 0, 0, -1, 0, "banned words"};
    // Message 5 is deleted by its own author and message 6 by the moderator, which call for
    // different notices.
    mixed[4] = {member.user, 1, member.user};
    mixed[5] = {guest_a.user, 1, moderator.user};
    // Message 7 was reported 200 minutes ago and counts as expired; message 8, at 100 minutes, is
    // still shown.
    mixed[6] = {guest_a.user, 0, 0, 200, member.user, "reported long ago"};
    mixed[7] = {guest_a.user, 0, 0, 100, member.user, "reported lately"};
    mixed[8] = {moderator.user};
    add_discussion(mixed_talk, 1, u"Mixed <talk>", mixed, 30);
    add_discussion(closed_talk, 1, u"Closed talk", {{member.user}}, 20, 1);
  }

  // The search goes on one character after each hit, so overlapping occurrences count as well.
  static size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  // The numbers that follow each `head` in the body, in order.
  static std::vector<uint32_t> numbers_after(const std::string& body, const std::string& head) {
    std::vector<uint32_t> numbers;
    for (size_t at = body.find(head); at != std::string::npos; at = body.find(head, at + 1)) {
      size_t digits = at + head.size();
      size_t end = body.find_first_not_of("0123456789", digits);
      // A head followed by something other than a digit adds no number. When the digits run to the
      // end of the body, end is npos and substr stops at the end by itself.
      if (end > digits) numbers.push_back(uint32_t(std::stoul(body.substr(digits, end - digits))));
    }
    return numbers;
  }
  // The discussion ids a panel page lists, in order.
  static std::vector<uint32_t> listed_discussions(const std::string& body) {
    std::vector<uint32_t> ids;
    // The panel number is part of the searched link, so each value is looked up in turn, with 0
    // for links of the page over all panels. The ids keep page order only within one panel number.
    for (uint32_t panel : {0u, 1u, 2u, 3u})
      for (uint32_t id :
           numbers_after(body, "<tr><td><a href=messages.html?a=4&p=" + std::to_string(panel) + "&d="))
        ids.push_back(id);
    return ids;
  }
  // The message numbers a discussion page shows, in order.
  static std::vector<int> shown_messages(const std::string& body) {
    std::vector<int> numbers;
    for (uint32_t n : numbers_after(body, "<table class=msgh id=m")) numbers.push_back(int(n));
    return numbers;
  }
  // The part of a discussion page that belongs to message `nr`.
  static std::string message_part(const std::string& body, int nr) {
    // The closing bracket keeps message 1 from matching message 10. A message that is not shown
    // gives an empty part, so a check that something is absent from it holds as well.
    size_t at = body.find("<table class=msgh id=m" + std::to_string(nr) + ">");
    if (at == std::string::npos) return "";
    // Starting 10 characters on skips the message's own heading. The last message has no heading
    // after it and ends at the command bar below the list instead.
    size_t end = body.find("<table class=msgh id=m", at + 10);
    if (end == std::string::npos) end = body.find("<table class=cmd>", at);
    return body.substr(at, end - at);
  }

  // Declared before the listener, so that it is also destroyed after it.
  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

// Guest, outsider and owner can read one, two and three panels. With one there is nothing to
// choose, so the same address opens that panel directly.
TEST_F(ForumPages, OneReadablePanelOpensItsPageAndSeveralGiveTheList) {
  put_three_panels();
  std::string guest = page(guest_b, "messages.html");
  EXPECT_NE(guest.find("<table class=tab2>"), std::string::npos);
  EXPECT_NE(guest.find("Message Panels</a> : Lobby"), std::string::npos);

  std::string account = page(outsider, "messages.html");
  EXPECT_NE(account.find("This group offers several message panels."), std::string::npos);
  EXPECT_NE(account.find("a=1&p=1&d=0&s=-1>Lobby</a>"), std::string::npos);
  EXPECT_NE(account.find("a=1&p=2&d=0&s=-1>Residents</a>"), std::string::npos);
  // A panel the visitor may not read is left out of the list altogether, not shown without a link.
  EXPECT_EQ(account.find("p=3&d=0"), std::string::npos);
  EXPECT_EQ(account.find("Manage panels"), std::string::npos);

  std::string land_owner = page(owner, "messages.html");
  EXPECT_NE(land_owner.find("a=1&p=3&d=0&s=-1>Owners &lt;only&gt;</a>"), std::string::npos);
  EXPECT_NE(land_owner.find("<a href='messages.html?a=20'>Manage panels</a>"), std::string::npos);

  std::string group = page(guest_b, "group.html");
  EXPECT_NE(group.find("<div id='col-1g'>"), std::string::npos);
  EXPECT_NE(group.find("<table class=tab2>"), std::string::npos);
}

TEST_F(ForumPages, HundredFiftyDiscussionsPageAsHundredThenFifty) {
  put_three_panels();
  add_many_discussions(150);
  // d=0 starts at the newest discussion and s=-1 goes towards older ones. Of 150, the first page
  // holds 150 down to 51, and its link passes on 51, the last one shown.
  std::string first = page(guest_b, "messages.html?a=1&p=1&d=0&s=-1");
  std::vector<uint32_t> ids = listed_discussions(first);
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 150u);
  EXPECT_EQ(ids.back(), 51u);
  EXPECT_NE(first.find("<td><a href=messages.html?a=1&p=1&d=51&s=-1>Disc v</a>"),
            std::string::npos);
  EXPECT_NE(first.find("<td>Disc ^<td>Discussion ^"), std::string::npos);
  EXPECT_EQ(count_of(first, "<table class=cmd-disc>"), 2u);

  std::string second = page(guest_b, "messages.html?a=1&p=1&d=51&s=-1");
  // The discussion named by d is not listed again: d=51 with s=-1 begins at 50 and ends at 1.
  ids = listed_discussions(second);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), 50u);
  EXPECT_EQ(ids.back(), 1u);
  EXPECT_NE(second.find("<td><a href=messages.html?a=1&p=1&d=50&s=1>Disc ^</a>"),
            std::string::npos);
  EXPECT_NE(second.find("<td>Disc v<td>Discussion v"), std::string::npos);

  // Back towards newer ones from the oldest of the second page.
  std::string back = page(guest_b, "messages.html?a=1&p=1&d=50&s=1");
  ids = listed_discussions(back);
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 150u);
  EXPECT_EQ(ids.back(), 51u);

  // Every panel at once lists the same discussions.
  EXPECT_EQ(listed_discussions(page(guest_b, "messages.html?a=1&p=0&d=0&s=-1")).size(), 100u);
}

TEST_F(ForumPages, ParametersOutOfRangeGiveAnEmptyBody) {
  put_three_panels();
  add_many_discussions(3);
  add_discussion(4, 2, u"Elsewhere", {{member.user}}, 5);
  // In order: two directions other than 1 and -1, a panel that does not exist, an unknown starting
  // discussion, one that lies in panel 2, a panel closed to the member, a discussion asked for
  // under the wrong panel, and the report page without the right to it.
  const char* paths[] = {
      "messages.html?a=1&p=1&d=0&s=0",  "messages.html?a=1&p=1&d=0&s=7",
      "messages.html?a=1&p=9&d=0&s=-1", "messages.html?a=1&p=1&d=99&s=-1",
      "messages.html?a=1&p=1&d=4&s=-1", "messages.html?a=1&p=3&d=0&s=-1",
      "messages.html?a=4&p=2&d=1&m1=1&m2=1", "messages.html?a=6",
  };
  for (const char* path : paths) EXPECT_EQ(page(member, path), "") << path;
  // A discussion that does not exist sends the browser to the panel page.
  EXPECT_NE(page(member, "messages.html?a=4&p=2&d=99&m1=1&m2=1")
                .find("location.replace('messages.html?a=1&p=2&s=-1');"),
            std::string::npos);
}

TEST_F(ForumPages, GuestsDoNotSeeOtherGuestsOrOutsiders) {
  put_three_panels();
  add_special_discussions();
  struct row {
    const visitor* viewer;
    bool sees_guest_talk;
    bool sees_outsider_talk;
  } rows[] = {
      {&guest_b, false, false},
      {&guest_a, true, false},
      {&outsider, true, true},
      {&member, true, true},
  };
  // A guest sees his own discussion but not that of another guest or of an outsider, while any
  // account sees both. mixed_talk was started by a member and is there for all four.
  for (const row& r : rows) {
    std::vector<uint32_t> ids =
        listed_discussions(page(*r.viewer, "messages.html?a=1&p=1&d=0&s=-1"));
    auto has = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    EXPECT_EQ(has(guest_talk), r.sees_guest_talk) << r.viewer->user;
    EXPECT_EQ(has(outsider_talk), r.sees_outsider_talk) << r.viewer->user;
    EXPECT_TRUE(has(mixed_talk));
  }
  // Leaving a discussion out of the list is not enough: asking for it by its id must give nothing
  // either.
  EXPECT_EQ(page(guest_b, "messages.html?a=4&p=1&d=151&m1=1&m2=1"), "");

  std::string guest_view = page(guest_b, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  std::vector<int> shown = shown_messages(guest_view);
  // Messages 2 and 3, by another guest and by the outsider, are dropped from the page without a
  // notice in their place.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 2), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 3), 0);
  EXPECT_EQ(guest_view.find("guest words"), std::string::npos);
  std::string account_view = page(outsider, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  // Deleted, banned and expired messages still take up their place as notices, so an account gets
  // all 30.
  EXPECT_EQ(shown_messages(account_view).size(), 30u);
  // The stored text goes out as markup, unlike subjects and panel names, which are escaped.
  EXPECT_NE(account_view.find("<b>guest words</b>"), std::string::npos);
}

TEST_F(ForumPages, AnExpiredReportMasksTheDiscussion) {
  put_three_panels();
  add_special_discussions();
  std::string body = page(member, "messages.html?a=1&p=1&d=0&s=-1");
  // The masked discussion stays in the list and keeps its link; only its subject gives way to
  // dots.
  EXPECT_NE(body.find("d=153&m1=1&m2=1#m1>...</a>"), std::string::npos);
  EXPECT_EQ(body.find("Old report"), std::string::npos);
  EXPECT_NE(body.find("d=154&m1=1&m2=1#m1>New report</a>"), std::string::npos);
  EXPECT_NE(body.find("Mixed &lt;talk&gt;"), std::string::npos);

  uint8_t row[discussion_row_size];
  {
    server_transaction transaction;
    ASSERT_TRUE(read_discussion(recent_report_talk, row));
    EXPECT_FALSE(is_discussion_masked(row));
    // The clock counts in units of 100 nanoseconds, so this adds one hour: 120 minutes become 180.
    // The row in memory is unchanged, which shows that masking is worked out from the current time
    // and not stored.
    test_filetime() += 3600ull * 10000000ull;  // the report is now three hours old
    EXPECT_TRUE(is_discussion_masked(row));
  }
}

TEST_F(ForumPages, NewcomersStartOneDiscussionADay) {
  put_three_panels();
  // The same user as member, with only active_periods changed, so the discussion added below
  // counts as the newcomer's own.
  visitor newcomer = member;
  newcomer.active_periods = 3;
  std::string before = page(newcomer, "messages.html?a=1&p=1&d=0&s=-1");
  EXPECT_NE(before.find("<a href=messages.html?a=2&p=1>New discussion</a>"), std::string::npos);
  add_discussion(1, 1, u"Mine", {{member.user}}, 1);
  // One discussion a minute old takes the link away from the newcomer, while the member with the
  // same user number keeps it.
  EXPECT_EQ(page(newcomer, "messages.html?a=1&p=1&d=0&s=-1").find("a=2&p=1"), std::string::npos);
  EXPECT_NE(page(member, "messages.html?a=1&p=1&d=0&s=-1").find("a=2&p=1"), std::string::npos);
}

TEST_F(ForumPages, LongDiscussionOpensAtItsLastHundred) {
  put_three_panels();
  add_special_discussions();
  std::string list = page(member, "messages.html?a=1&p=1&d=0&s=-1");
  // The list links to the last hundred messages: 250 - 99 = 151, so the range is 151 to 250 and
  // the anchor is the last message.
  ASSERT_NE(list.find("<a href=messages.html?a=4&p=1&d=155&m1=151&m2=250#m250>"),
            std::string::npos);

  std::string last = page(member, "messages.html?a=4&p=1&d=155&m1=151&m2=250");
  std::vector<int> shown = shown_messages(last);
  ASSERT_EQ(shown.size(), 100u);
  EXPECT_EQ(shown.front(), 151);
  EXPECT_EQ(shown.back(), 250);
  EXPECT_NE(last.find("<td><a href=messages.html?a=4&p=1&d=155&m1=1&m2=100>&lt;&lt;</a>"),
            std::string::npos);
  // One step back moves both ends by 100, from 151-250 to 51-150, while the double arrow goes
  // straight to 1-100.
  EXPECT_NE(last.find("<a href=messages.html?a=4&p=1&d=155&m1=51&m2=150>&lt;100 prev.</a>"),
            std::string::npos);
  EXPECT_NE(last.find("<td>&gt;&gt;<td>Last&gt;"), std::string::npos);

  std::string first = page(member, "messages.html?a=4&p=1&d=155&m1=1&m2=100");
  shown = shown_messages(first);
  ASSERT_EQ(shown.size(), 100u);
  EXPECT_EQ(shown.front(), 1);
  EXPECT_NE(first.find("<a href=messages.html?a=4&p=1&d=155&m1=101&m2=200>100 next.&gt;</a>"),
            std::string::npos);
  EXPECT_NE(first.find("<td>&lt;&lt;<td>&lt;First"), std::string::npos);

  // A range outside 1..n lists no message but keeps the page.
  std::string outside = page(member, "messages.html?a=4&p=1&d=155&m1=240&m2=260");
  EXPECT_TRUE(shown_messages(outside).empty());
  EXPECT_NE(outside.find("<table class=cmd>"), std::string::npos);
}

TEST_F(ForumPages, ThirtyMessagesFitOnePage) {
  put_three_panels();
  add_special_discussions();
  std::string body = page(member, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  EXPECT_EQ(shown_messages(body).size(), 30u);
  // With 30 messages all four moves lead nowhere, so each appears as plain cells without a link,
  // once in the bar above and once in the bar below the messages.
  for (const char* inactive : {"<td>&lt;&lt;<td>&lt;First", "<td>&lt;<td>&lt;prev.",
                               "<td>&gt;<td>next.&gt;", "<td>&gt;&gt;<td>Last&gt;"})
    EXPECT_EQ(count_of(body, inactive), 2u) << inactive;
  EXPECT_EQ(count_of(body, "<table class=cmd>"), 2u);
  EXPECT_NE(body.find("<a href=messages.html?a=5&p=1&d=156>Reply</a>"), std::string::npos);
}

TEST_F(ForumPages, SignalCommandsFollowAuthorAndViewer) {
  put_three_panels();
  add_special_discussions();
  std::string body = page(member, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  // Only messages of guests and outsiders can be reported, and only while they are neither deleted
  // nor reported already. Each row is a message number of mixed_talk and whether the member gets
  // the command there.
  struct row {
    int nr;
    bool signal;
  } rows[] = {
      {1, false},  // the viewer's own
      {2, true},   // a guest's
      {3, true},   // an account that is no member
      {9, false},  // a member's
      {6, false},  // deleted
      {8, false},  // already signaled
  };
  for (const row& r : rows)
    EXPECT_EQ(message_part(body, r.nr).find("javascript:sig(") != std::string::npos, r.signal)
        << r.nr;
  EXPECT_EQ(body.find("javascript:bann("), std::string::npos);
  EXPECT_EQ(message_part(body, 2).find("javascript:delm("), std::string::npos);
  EXPECT_NE(message_part(body, 1).find("<a href=javascript:delm(1);>Delete</a>"),
            std::string::npos);

  std::string moderated = page(moderator, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  // The ban commands carry the author's user number and then the message number. Message 4 is by
  // the banned guest, so it offers the reverse command.
  EXPECT_NE(message_part(moderated, 2).find("<a href=javascript:bann(101,2);>"),
            std::string::npos);
  EXPECT_NE(message_part(moderated, 4).find("<a href=javascript:unban(103,4);>"),
            std::string::npos);
  EXPECT_NE(message_part(moderated, 8).find("<a href=javascript:desig(8);>Remove Report</a>"),
            std::string::npos);
  EXPECT_NE(message_part(moderated, 2).find("<a href=javascript:delm(2);>"), std::string::npos);
  EXPECT_NE(moderated.find("<a href=javascript:cl();>Close the discussion</a>"),
            std::string::npos);
}

TEST_F(ForumPages, NoticesReplaceRemovedTexts) {
  put_three_panels();
  add_special_discussions();
  std::string body = page(member, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  EXPECT_NE(message_part(body, 5).find(
                "<div class=msginfo>this message was deleted by the author</div>"),
            std::string::npos);
  EXPECT_NE(message_part(body, 6).find(
                "<div class=msginfo>this message has been deleted by a moderator</div>"),
            std::string::npos);
  std::string expired = message_part(body, 7);
  EXPECT_NE(expired.find("this message has been deleted after reporting</div>"),
            std::string::npos);
  EXPECT_EQ(expired.find("reported long ago"), std::string::npos);
  // The expired message shows its author only by number, padded to five digits, and the name must
  // not appear.
  EXPECT_NE(expired.find("_00101"), std::string::npos) << expired;
  EXPECT_EQ(expired.find(utf8_name(guest_a)), std::string::npos);
  EXPECT_NE(message_part(body, 8).find("reported lately"), std::string::npos);
  EXPECT_NE(message_part(body, 4).find("the author of this message has been banned"),
            std::string::npos);
  EXPECT_EQ(body.find("banned words"), std::string::npos);

  std::string moderated = page(moderator, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  // A moderator is also told who reported the message; the member's view above has the notice
  // without a name.
  EXPECT_NE(message_part(moderated, 7).find("this message has been deleted after reporting by "
                                            "<img src=/icon52.gif class=emoticon>" +
                                            utf8_name(member)),
            std::string::npos);
  EXPECT_NE(message_part(moderated, 6).find("this message has been deleted by "),
            std::string::npos);
}

TEST_F(ForumPages, AClosedDiscussionTakesNoReply) {
  put_three_panels();
  add_special_discussions();
  std::string body = page(member, "messages.html?a=4&p=1&d=157&m1=1&m2=1");
  EXPECT_EQ(body.find("a=5&p=1&d=157"), std::string::npos);
  // The reply command remains in the bar as plain text in its short and long form, but without a
  // link.
  EXPECT_NE(body.find("<td>Rep<td>Reply"), std::string::npos);
  EXPECT_NE(body.find("<br><div class=msginfo2>This discussion has been closed, you can no "
                      "longer reply.</div><br>"),
            std::string::npos);
  EXPECT_NE(page(moderator, "messages.html?a=4&p=1&d=157&m1=1&m2=1")
                .find("<a href=javascript:reop();>Reopen the discussion</a>"),
            std::string::npos);
}

TEST_F(ForumPages, MissingRowsAreSkipped) {
  put_three_panels();
  add_special_discussions();
  {
    server_transaction transaction;
    uint8_t row[message_row_size];
    ASSERT_TRUE(read_message(mixed_talk, 10, row));
    delete_row(server_tables[table_message], row, sizeof row, "msg");
    uint8_t user[web_user_row_size];
    ASSERT_TRUE(user_row(outsider.user, user));
    delete_row(server_tables[table_groupuser2], user, sizeof user, "user");
    // Message 8 is reported, and its row in the signaled table is left in place on purpose, so the
    // report page meets a signal without a message.
    ASSERT_TRUE(read_message(mixed_talk, 8, row));
    delete_row(server_tables[table_message], row, sizeof row, "msg");
  }
  std::string body = page(moderator, "messages.html?a=4&p=1&d=156&m1=1&m2=30");
  std::vector<int> shown = shown_messages(body);
  // Thirty less the two deleted messages, 10 and 8. Message 3 has lost only its author's user row,
  // so it stays and gets a name made from the number.
  EXPECT_EQ(shown.size(), 28u);
  EXPECT_NE(message_part(body, 3).find("Guest_00204"), std::string::npos);
  std::string signals = page(moderator, "messages.html?a=6");
  EXPECT_EQ(signals.find("d=156&m1=1&m2=8#m8"), std::string::npos);
  EXPECT_NE(signals.find("d=156&m1=1&m2=7#m7> 156 / 7</a>"), std::string::npos);
}

TEST_F(ForumPages, SignaledPageListsTheOldestTwenty) {
  put_three_panels();
  // Discussion 1 was reported 99 minutes ago and discussion 25 was reported 75 minutes ago, so the
  // ids run from the oldest report to the newest. The first three lie in panel 3.
  for (uint32_t id = 1; id <= 25; ++id)
    add_discussion(id, id <= 3 ? 3 : 1, u"Reported " + to_u16(id),
                   {{guest_a.user, 0, 0, int(100 - id), member.user}}, int(100 - id));
  EXPECT_EQ(page(member, "messages.html?a=6"), "");
  std::string body = page(owner, "messages.html?a=6");
  EXPECT_EQ(count_of(body, "<tr><td><a href=messages.html?a=4"), 20u);
  EXPECT_NE(body.find("d=1&m1=1&m2=1#m1> 1 / 1</a>"), std::string::npos);
  EXPECT_EQ(body.find("d=21&"), std::string::npos);
  // The moderator may not write in panel 3: its three signals are left out.
  std::string moderated = page(moderator, "messages.html?a=6");
  // The twenty oldest are picked first and the unreadable ones removed afterwards: 20 - 3 = 17.
  // The gap is not filled with reports 21 to 23.
  EXPECT_EQ(count_of(moderated, "<tr><td><a href=messages.html?a=4"), 17u);
  EXPECT_NE(moderated.find("<table class=signaledlist>"), std::string::npos);
  EXPECT_NE(page(moderator, "messages.html?a=1&p=1&d=0&s=-1")
                .find("<a href=messages.html?a=6>Moderate reports</a>"),
            std::string::npos);
}

TEST_F(ForumPages, PanelManagementButtons) {
  put_three_panels();
  add_discussion(1, 2, u"Busy", {{member.user}}, 5);
  std::string body = page(owner, "messages.html?a=20");
  EXPECT_NE(body.find("<div class=butaddpanel><a href=messages.html?a=21>Add a panel</a>"),
            std::string::npos);
  // The first panel cannot move up nor the last one down, so these two buttons are missing. Panel
  // 2 holds a discussion and therefore has no delete button.
  EXPECT_EQ(body.find("sendRequestMove(1,-1)"), std::string::npos);
  EXPECT_NE(body.find("sendRequestMove(1,1)"), std::string::npos);
  EXPECT_NE(body.find("sendRequestMove(3,-1)"), std::string::npos);
  EXPECT_EQ(body.find("sendRequestMove(3,1)"), std::string::npos);
  EXPECT_NE(body.find("sendRequestDelete(1)"), std::string::npos);
  EXPECT_EQ(body.find("sendRequestDelete(2)"), std::string::npos);
  EXPECT_NE(body.find("<tr><td>Who can view messages<td>Everyone on Internet (Public)"),
            std::string::npos);
  EXPECT_NE(body.find("<tr><td>Name of the panel<td>Owners &lt;only&gt;"), std::string::npos);
  // Without the owner's rights the page still comes as a complete document, but with no panel in
  // it.
  std::string member_view = page(moderator, "messages.html?a=20");
  EXPECT_NE(member_view.find("</body></html>"), std::string::npos);
  EXPECT_EQ(member_view.find("paneldetail"), std::string::npos);
}

TEST_F(ForumPages, PanelFormPreselectsItsLevels) {
  put_three_panels();
  std::string body = page(owner, "messages.html?a=22&p=3");
  EXPECT_NE(body.find("f.set('panel_id', '3');"), std::string::npos);
  EXPECT_NE(body.find("value='Owners &lt;only&gt;'"), std::string::npos);
  size_t view = body.find("<select id=view>");
  size_t post = body.find("<select id=post>");
  ASSERT_NE(view, std::string::npos);
  ASSERT_NE(post, std::string::npos);
  // The text "<option value=1" is 15 characters long, so this says that the first selected option
  // after the start of the view list is the one with value 1.
  EXPECT_EQ(body.find("<option value=1 selected>", view) + 15, body.find(" selected>", view));
  // Two selected options in the whole form leave exactly one for each list.
  EXPECT_EQ(count_of(body, "selected>"), 2u);
  EXPECT_NE(body.find("<option value=1 selected>", post), std::string::npos);
  EXPECT_NE(body.find("Modify Panel"), std::string::npos);

  std::string fresh = page(owner, "messages.html?a=21");
  EXPECT_NE(fresh.find("<form class=addpanel>"), std::string::npos);
  EXPECT_EQ(fresh.find("selected"), std::string::npos);
  EXPECT_NE(fresh.find("'addpanel.html'"), std::string::npos);
  // An unknown panel and a visitor who may not manage panels both get a page without the form.
  EXPECT_EQ(page(owner, "messages.html?a=22&p=9").find("<form"), std::string::npos);
  EXPECT_EQ(page(moderator, "messages.html?a=21").find("<form"), std::string::npos);
}

// Every page kind reads as a sound HTML5 document, and each message body's
// subtree holds only what its stored text made.
TEST_F(ForumPages, EveryPageKindParses) {
  // The check needs python3 with html5lib, and the test is skipped rather than failed on a machine
  // that lacks it.
  if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-html5lib is not installed (tools/install-deps.sh test)";
  put_three_panels();
  add_special_discussions();
  struct kind {
    const visitor* viewer;
    const char* path;
  } kinds[] = {
      {&outsider, "messages.html"},
      {&member, "messages.html?a=1&p=1&d=0&s=-1"},
      {&moderator, "messages.html?a=4&p=1&d=156&m1=1&m2=30"},
      {&moderator, "messages.html?a=6"},
      {&owner, "messages.html?a=20"},
      {&owner, "messages.html?a=21"},
      {&owner, "messages.html?a=22&p=3"},
  };
  std::filesystem::path file = std::filesystem::current_path() / "pages.txt";
  {
    // The inner block closes the stream, so everything is written to disk before the script reads
    // the file.
    std::ofstream out(file);
    for (const kind& k : kinds) {
      std::string body = page(*k.viewer, k.path);
      ASSERT_FALSE(body.empty()) << k.path;
      static const char digits[] = "0123456789abcdef";
      // Each body becomes one line of hexadecimal digits, "<" for example as 3c, so line breaks
      // within a page cannot be taken for the end of it. The unsigned type keeps both halves
      // between 0 and 15.
      for (unsigned char c : body) out << digits[c >> 4] << digits[c & 15];
      out << "\n";
    }
  }
  std::string command = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                        "/tests/web/forum_page_check.py " + file.string();
  // The script reports through its exit status; anything but 0 fails the test.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace tavrin::test
