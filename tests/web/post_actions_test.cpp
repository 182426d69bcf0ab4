// The POST action hook and its rights: every action tried by every kind of
// visitor on one seeded forum (rows changed, journal lines, answer), the
// dispatch's own refusals, and the panel and guest-name edge cases.
#include "web/post_actions.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/web/forum_action_fixture.h"
#include "web/panels.h"

namespace tavrin::test {
namespace {

// Visitors of the rights table.
const visitor anonymous{.user = 300, .active_periods = 0};
// The visitors below differ in one or two fields, so a differing result in the table points to the
// field behind it.
const visitor banned_guest{.user = 301, .banned = 1, .active_periods = 0};
const visitor account_holder{.user = 302, .account = 0x32};
// User 200 is also the one that seed() records as having signalled discussion 3's message.
const visitor member1{.user = 200, .account = 0x20, .rank = 1};
const visitor member4{.user = 304, .account = 0x34, .rank = 4};
const visitor member6{.user = 306, .account = 0x36, .rank = 6};
const visitor observer{.user = 307, .account = 0x37, .rank = 6, .restricted = 1};
const visitor ban_listed{.user = 308, .account = 0x38, .rank = 6, .ban_listed = 1};
// The order here is the column order of rights_case::changes and gives the visitor number in the
// failure trace. A new visitor needs a new column in each case and a larger array there.
const visitor* const rights_visitors[] = {&anonymous, &banned_guest, &account_holder, &member1,
                                          &member4,   &member6,      &observer,       &ban_listed};

// One action tried by eight visitors. For a new message, body becomes the "text" part of a
// multipart form and query names the panel (p) and the discussion (d, 0 for a new one); otherwise
// body is the whole form.
struct rights_case {
  const char* path;  // under "/domain7"
  std::string body;  // form data, or the text part of a posted message
  const char* query;
  // Which visitors (in rights_visitors order) change the forum.
  std::array<bool, 8> changes;
  bool journalled;  // a change writes one journal line
};

class PostActions : public ForumActionTest {
 protected:
  // Panel 1 (everyone reads, members write), panel 2 (everyone writes),
  // panel 3 (empty), panel 4 (nobody below rank 6 reads); discussion 1 in
  // panel 2 by guest 100 with a reply by guest 101; discussion 2 closed;
  // discussion 3's message signalled by member 200; guest 102 banned.
  void seed() {
    // Web users are stored before the discussions that name them as authors.
    for (const visitor* v : rights_visitors) put_web_user(*v);
    put_web_user({.user = 100, .active_periods = 0}, u"Guest_Ann");
    put_web_user({.user = 101, .active_periods = 0}, u"Guest_Bob");
    put_web_user({.user = 102, .banned = 1, .active_periods = 0}, u"Guest_Cy");
    // The arguments are number, order, view level and post level. Level 6 admits everyone, 4
    // admits members, and 1 leaves only rank 6 of the visitors tried here.
    put_panel(1, 1, 6, 4);
    put_panel(2, 2, 6, 6);
    put_panel(3, 3, 6, 6);
    put_panel(4, 4, 1, 1);
    put_discussion(1, 2, {100, 101});
    // The last argument closes the discussion, so replies to it are refused whatever the rank.
    put_discussion(2, 2, {100}, 1);
    put_discussion(3, 2, {101});
    server_transaction transaction;
    uint8_t m[message_row_size];
    ASSERT_TRUE(read_message(3, 1, m));
    // A signal lives in two places, the flag and signaller in the message and a row in the
    // signaled table. Both are written so that taking the signal back starts from a complete
    // state.
    m[message_signaled] = 1;
    put_i64le(m + message_signaled_by, 200);
    // The message now refers to user 200, so that user's reference count rises with it.
    change_web_user_references(+1, 200);
    update_row(server_tables[table_message], m, sizeof m, "msg");
    uint8_t s[signaled_row_size] = {};
    put_u32le(s + signaled_domain, forum_domain);
    put_u32le(s + signaled_discussion, 3);
    put_u32le(s + signaled_message_nr, 1);
    std::memcpy(s + signaled_dtf, "20300315120000", 14);
    put_u32le(s + signaled_topic, 2);
    insert_row(server_tables[table_signaled], s, sizeof s);
  }

};

TEST_F(PostActions, RightsOfEveryVisitorOverEveryAction) {
  // Case matters in action names: BANN_USER changes nothing even for rank 6. The anonymous guest
  // may reply to discussion 3, which has one message, but not to discussion 1, which already has
  // two guest messages; an account holder may reply to both. Moving or deleting a panel changes
  // rows without a journal line, hence the false in those rows.
  const std::vector<rights_case> cases = {
      //                                          anon   banned account m1    m4    m6    observer banlisted
      {"/addpanel.html", "name=New&view=6&post=6", "", {0, 0, 0, 0, 0, 1, 0, 0}, true},
      {"/movepanel.html", "panel_id=2&dir=-1", "", {0, 0, 0, 0, 0, 1, 0, 0}, false},
      {"/deletepanel.html", "panel_id=3", "", {0, 0, 0, 0, 0, 1, 0, 0}, false},
      {"/modifypanel.html", "panel_id=3&name=Renamed&view=5&post=4", "", {0, 0, 0, 0, 0, 1, 0, 0}, true},
      {"/newmessage.html", "<b>hi</b>", "?p=2&d=0", {1, 0, 1, 1, 1, 1, 0, 0}, true},
      {"/newmessage.html", "<b>hi</b>", "?p=1&d=0", {0, 0, 0, 1, 1, 1, 0, 0}, true},
      {"/newmessage.html", "<b>hi</b>", "?p=4&d=0", {0, 0, 0, 0, 0, 1, 0, 0}, true},
      {"/newmessage.html", "reply", "?p=2&d=1", {0, 0, 1, 1, 1, 1, 0, 0}, true},
      {"/newmessage.html", "reply", "?p=2&d=3", {1, 0, 1, 1, 1, 1, 0, 0}, true},
      {"/newmessage.html", "reply", "?p=2&d=2", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"/delete_discussion.html", "discussion_id=1", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/close_discussion.html", "discussion_id=1", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/reopen_discussion.html", "discussion_id=2", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/delete_message.html", "discussion_id=1&message_nr=2", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/signal_message.html", "discussion_id=1&message_nr=1", "", {0, 0, 0, 1, 1, 1, 0, 0}, true},
      {"/designal_message.html", "discussion_id=3&message_nr=1", "", {0, 0, 0, 1, 1, 1, 0, 0}, true},
      {"/bann_user.html", "user_id=101", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/unbann_user.html", "user_id=102", "", {0, 0, 0, 0, 1, 1, 0, 0}, true},
      {"/BANN_USER.html", "user_id=101", "", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"/nothing.html", "user_id=101", "", {0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  // Each try runs in a transaction that is cancelled afterwards, so every
  // case starts from the seeded forum. Restricted and ban-listed visitors
  // are refused by the dispatch before any action or transaction.
  seed();
  for (const rights_case& c : cases) {
    bool message = std::string(c.path) == "/newmessage.html";
    for (size_t v = 0; v < std::size(rights_visitors); ++v) {
      SCOPED_TRACE(std::string(c.path) + " " + c.query + " visitor " + std::to_string(v));
      become(*rights_visitors[v]);
      built_request b;
      // Posted messages travel as multipart parts, while the other actions read an ordinary form.
      if (message)
        multipart(b, {{"subject", "Hello"}, {"text", c.body}, {"bkcol", "#FFFFFF"}}, c.query);
      else
        form(b, c.body, c.query);
      const visitor& who = *rights_visitors[v];
      std::string reply;
      bool changed;
      size_t lines;
      // These two kinds of visitor are sent through serve_post_action with the full "/domain7"
      // path, since the refusal under test is the dispatch's own. The snapshot's transaction ends
      // before the call, and a second one reads the state afterwards.
      if (who.restricted || who.ban_listed) {
        std::vector<std::vector<uint8_t>> before;
        {
          server_transaction transaction;
          before = forum_state();
          lines = journal_lines().size();
        }
        std::string full = "/domain7" + std::string(c.path);
        reply = gathered([&](tcp_handler& h) { serve_post_action(visitor_handler, h, full.c_str(), b.request); });
        server_transaction transaction;
        changed = forum_state() != before;
        // lines first holds the count from before and now becomes the number of lines added.
        lines = journal_lines().size() - lines;
      } else {
        server_transaction transaction;
        // Both snapshots are taken inside this transaction, so they see the action's rows before
        // the cancel drops them.
        transaction.cancel_at_exit();
        std::vector<std::vector<uint8_t>> before = forum_state();
        lines = journal_lines().size();
        reply = gathered([&](tcp_handler& h) {
          // run_forum_action is called past the dispatch and takes the path without its domain
          // part, so the visibility check is made here first.
          if (is_domain_group_visible(visitor_handler, forum_domain))
            run_forum_action(visitor_handler, h, forum_domain, c.path, b.request);
        });
        changed = forum_state() != before;
        lines = journal_lines().size() - lines;
      }
      EXPECT_EQ(changed, c.changes[v]);
      // Rank 6 adding a panel must write one line, and the same visitor moving a panel none. A
      // refused try writes none either, whatever journalled says.
      EXPECT_EQ(lines, c.changes[v] && c.journalled ? 1u : 0u);
      // A posted message answers with a script that leads to the message list. Other actions, and
      // refused posts, answer with nothing.
      if (message && c.changes[v])
        EXPECT_NE(reply.find("location.replace('messages.html?a=4&p="), std::string::npos);
      else
        EXPECT_EQ(reply, "");
    }
  }
}

TEST_F(PostActions, DispatchPathsAndHiddenDomains) {
  seed();
  // Domain 8 exists but is then marked blocked, so a refusal there comes from the flag and not
  // from a missing row.
  put_domain(8);
  {
    server_transaction transaction;
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, 8);
    ASSERT_TRUE(find_row(server_tables[table_domain5], row, sizeof row, search_equal, "primary"));
    row[domain_blocked] = 1;
    update_row(server_tables[table_domain5], row, sizeof row, "primary");
  }
  // Rank 6 may add panels in domain 7, as the rights table shows, so what stops the tries below is
  // the path or the domain.
  become(member6);
  // Apart from the blocked domain these are a domain number of 0, a capital in the prefix, no
  // prefix, a query left on the path, and a page that is not a forum action.
  const char* const paths[] = {"/domain8/addpanel.html", "/domain0/addpanel.html",
                               "/Domain7/addpanel.html", "/addpanel.html",
                               "/domain7/addpanel.html?x", "/jchat.html"};
  std::vector<std::vector<uint8_t>> before;
  {
    server_transaction transaction;
    before = forum_state();
  }
  // Nothing is cancelled between the tries, so one comparison after the loop covers the whole
  // list.
  for (const char* path : paths) {
    built_request b;
    form(b, "name=New&view=6&post=6");
    EXPECT_EQ(gathered([&](tcp_handler& h) { serve_post_action(visitor_handler, h, path, b.request); }), "") << path;
  }
  server_transaction transaction;
  EXPECT_EQ(forum_state(), before);
  EXPECT_TRUE(journal_lines().empty());
}

TEST_F(PostActions, PanelActionsAtTheirEdges) {
  put_web_user(member6);
  put_web_user(member4);
  become(member6, u"Owner");
  // Calls an action directly, without dispatch, in a transaction of its own that is not cancelled.
  // Each step therefore builds on the rows left by the one before, and the order of the calls
  // matters.
  auto run = [&](void (*action)(uint32_t, uint32_t, const http_request&), const std::string& body) {
    built_request b;
    form(b, body);
    server_transaction transaction;
    action(visitor_handler, forum_domain, b.request);
  };
  uint8_t row[topic_row_size];
  run(add_panel, "name=Seven&view=7&post=1");  // level 7 refused
  {
    server_transaction t;
    EXPECT_FALSE(read_topic(1, row));
  }
  run(add_panel, "name=&view=6&post=4");  // the first panel: number 1, order 1, name "."
  {
    server_transaction t;
    // The refused try above used up no number, so this panel is number 1.
    ASSERT_TRUE(read_topic(1, row));
    EXPECT_EQ(get_u32le(row + topic_order), 1u);
    EXPECT_EQ(get_utf16_field(row + topic_name, forum_name_units), u".");
    EXPECT_EQ(row[topic_view_level], 6);
    EXPECT_EQ(row[topic_post_level], 4);
    // The journal line holds the visitor's name and address, the panel's name, the domain, and the
    // view and post levels in that order.
    EXPECT_EQ(journal_lines().back(),
              u"GROUP USER Owner (IP=10.0.0.9:4321) : ADD PANEL '.' DOMAIN 7 RIGHTS 6 4");
  }
  put_panel(2, 5, 6, 6);
  run(add_panel, "name=Third&view=6&post=6");  // the highest order is 5: the next is 6
  {
    server_transaction t;
    ASSERT_TRUE(read_topic(3, row));
    EXPECT_EQ(get_u32le(row + topic_order), 6u);
  }
  // The result is indexed by panel number, not by position on the page: {1, 6, 5} means panel 3
  // stands before panel 2. It reuses row, so whatever a caller had read there is gone.
  auto orders = [&] {
    server_transaction t;
    std::vector<uint32_t> out;
    for (uint32_t topic = 1; topic <= 3; ++topic) {
      read_topic(topic, row);
      out.push_back(get_u32le(row + topic_order));
    }
    return out;
  };
  run(move_panel, "panel_id=1&dir=-1");  // first panel up: nothing
  run(move_panel, "panel_id=3&dir=1");   // last panel down: nothing
  run(move_panel, "panel_id=1&dir=2");   // no such direction
  EXPECT_EQ(orders(), (std::vector<uint32_t>{1, 5, 6}));
  // A move swaps order values with the nearest neighbour. Panel 3 trades its 6 for panel 2's 5;
  // then panel 1, moved down, trades its 1 for the 5 that panel 3 now holds.
  run(move_panel, "panel_id=3&dir=-1");
  EXPECT_EQ(orders(), (std::vector<uint32_t>{1, 6, 5}));
  run(move_panel, "panel_id=1&dir=1");
  EXPECT_EQ(orders(), (std::vector<uint32_t>{5, 6, 1}));

  put_web_user({.user = 100, .active_periods = 0});
  // The author must have a web user row before the discussion is made.
  put_discussion(1, 2, {100});
  run(delete_panel, "panel_id=2");  // holds a message: kept
  {
    server_transaction t;
    EXPECT_TRUE(read_topic(2, row));
  }
  run(modify_panel, "panel_id=2&name=Renamed&view=5&post=8");  // level out of range
  run(modify_panel, "panel_id=2&name=Renamed&view=5&post=3");
  {
    server_transaction t;
    ASSERT_TRUE(read_topic(2, row));
    EXPECT_EQ(get_utf16_field(row + topic_name, forum_name_units), u"Renamed");
    EXPECT_EQ(row[topic_view_level], 5);
    EXPECT_EQ(row[topic_post_level], 3);
    // Changing name and levels must leave the message count alone.
    EXPECT_EQ(get_u32le(row + topic_message_count), 1u);
  }
  become(member4);  // rank 4 owns nothing
  // Panel 3 is empty, so what prevents the deletion is the visitor's rank, not the panel's
  // content.
  run(delete_panel, "panel_id=3");
  run(add_panel, "name=X&view=6&post=6");
  server_transaction t;
  EXPECT_TRUE(read_topic(3, row));
  // Panels 1 to 3 exist, so 4 is the number a successful add would have used.
  EXPECT_FALSE(read_topic(4, row));
}

TEST_F(PostActions, GuestNames) {
  // icon is the expected icon kind: 1 for a guest who sends gender=f, 0 for the other cases.
  struct name_case {
    visitor who;
    std::string body;
    std::u16string name;
    int8_t icon;
  };
  // The prefix follows the visitor's language. The 20 letters of the second name are cut to 14,
  // which with "Guest_" makes 20 units. In the fourth case each pair %C3%A9 is UTF-8 for one
  // letter and must become one UTF-16 unit. The last visitor has an account, so neither the name
  // nor the gender sent is taken.
  const name_case cases[] = {
      {{.user = 500, .active_periods = 0}, "userid=Anna&gender=f", u"Guest_Anna", 1},
      {{.user = 501, .active_periods = 0}, "userid=abcdefghijklmnopqrst&gender=m",
       u"Guest_abcdefghijklmn", 0},
      {{.user = 502, .active_periods = 0, .language = 2}, "userid=Lu", u"Gast_Lu", 0},
      {{.user = 503, .active_periods = 0, .language = 0}, "userid=%C3%A9l%C3%A9", u"Invit\u00E9_\u00E9l\u00E9", 0},
      {{.user = 504, .account = 0x44}, "userid=Other&gender=f", u"Account", 0},
  };
  for (const name_case& c : cases) {
    // Each user starts out named "Account", so finding that name afterwards shows that the row's
    // name was left alone.
    put_web_user(c.who, u"Account");
    become(c.who);
    built_request b;
    form(b, c.body);
    // This path has no domain prefix, yet the dispatch accepts it.
    EXPECT_EQ(gathered([&](tcp_handler& h) { serve_post_action(visitor_handler, h, "/login1.html", b.request); }), "");
    uint8_t row[web_user_row_size];
    server_transaction t;
    ASSERT_TRUE(user_row(c.who.user, row));
    EXPECT_EQ(get_utf16_field(row + web_user_display_name, web_user_name_units), c.name);
    EXPECT_EQ(int8_t(row[web_user_icon_kind]), c.icon);
    // The flag marks a name chosen by a guest, so it stays 0 for the account holder.
    EXPECT_EQ(row[web_user_has_nickname], c.who.account ? 0 : 1);
    EXPECT_TRUE(journal_lines().empty());
  }
}

}  // namespace
}  // namespace tavrin::test
