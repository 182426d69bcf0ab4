// Posting messages and the moderation actions at their edges: redirects,
// text limits, backgrounds, pictures taken over, newcomers, authors,
// signals and bans.
#include "web/forum_messages.h"

#include <gtest/gtest.h>

#include "tests/web/forum_action_fixture.h"
#include "web/moderation.h"
#include "web/picture_uploads.h"

namespace tavrin::test {
namespace {

// Runs the posting and moderation functions against real tables and checks the replies, rows,
// reference counts and journal lines they leave. A test picks its visitor with become, then posts
// through post_to or runs a moderation action through act. A refused post shows as an empty reply,
// while actions give no result, so their effect is read back from the rows. Several rules depend
// on the age of a message or on the current day, which is why tests move the clock between steps.
const visitor guest_a{.user = 100, .active_periods = 0};
const visitor guest_b{.user = 101, .active_periods = 0};
// Has an account but no rank, so put_web_user writes no membership for it; the two below become
// members of rank 1 and 4.
const visitor regular{.user = 200, .account = 0x20};
const visitor member{.user = 201, .account = 0x21, .rank = 1};
const visitor moderator{.user = 204, .account = 0x24, .rank = 4};

class ForumMessages : public ForumActionTest {
 protected:
  void SetUp() override {
    ForumActionTest::SetUp();
    // The rows must exist before any discussion is put, because each discussion and message adds
    // to its author's reference count.
    for (const visitor* v : {&guest_a, &guest_b, &regular, &member, &moderator}) put_web_user(*v);
    // post_to posts into panel 1 and no other.
    put_panel(1, 1, 6, 6);
  }

  // Discussion 0 starts a new discussion, while another number replies to that one. The result is
  // the page sent back, empty when the post was refused.
  std::string post_to(uint32_t discussion, const std::string& text,
                      const std::string& background = "", const std::string& subject = "Hi") {
    built_request b;
    std::vector<std::pair<std::string, std::string>> parts = {{"subject", subject},
                                                              {"bkcol", background}};
    // An empty text leaves the part out of the request altogether, which is not the same as
    // sending one that filtering empties.
    if (!text.empty()) parts.push_back({"text", text});
    multipart(b, parts);
    return gathered([&](tcp_handler& c) {
      // Ends when the lambda returns, so the post is finished before the reply is handed back and
      // before a test opens its own transaction to read.
      server_transaction transaction;
      post_message(visitor_handler, c, forum_domain, 1, discussion, b.request);
    });
  }

  // Takes actions that need only handler, domain and request. Those with a further argument, such
  // as the flag for a ban, go through act_with in a lambda.
  void act(void (*action)(uint32_t, uint32_t, const http_request&), const std::string& body) {
    act_with([&](const http_request& r) { action(visitor_handler, forum_domain, r); }, body);
  }
  template <typename F>
  void act_with(F&& action, const std::string& body) {
    built_request b;
    form(b, body);
    server_transaction transaction;
    action(b.request);
  }

  // An upload link of the web user: its seq.
  static uint64_t put_upload(int64_t user, uint8_t fill) {
    server_transaction transaction;
    // A hundred equal bytes stand in for a picture; a different `fill` makes a different picture.
    std::vector<uint8_t> picture(100, fill);
    return insert_upload_link(store_forum_image(picture.size(), picture.data()), user);
  }

  // Goes from the upload's link to the image's signature and from there to the image row, whose
  // count covers all links to that picture, not just this one.
  static uint32_t picture_references(uint64_t seq) {
    uint8_t link[forum_link_row_size] = {};
    put_u64le(link + forum_link_seq, seq);
    EXPECT_TRUE(find_row(server_tables[table_forum_link], link, sizeof link, search_equal, "seq"));
    uint8_t page[forum_image_row_size] = {};
    std::memcpy(page + forum_image_sig, link + forum_link_sig, 16);
    EXPECT_TRUE(find_row(server_tables[table_forum_image], page, sizeof page, search_equal, "PRIMARY"));
    return get_u32le(page + forum_image_ref_count);
  }

  // Opens its own transaction, so the tests call it where they hold none.
  static uint32_t count(server_table_slot slot, size_t size, str_desc index) {
    server_transaction t;
    return count_rows(slot, size, index);
  }
};

TEST_F(ForumMessages, RedirectShowsTheLastHundredMessages) {
  become(regular);
  // With 149 messages the new one is number 150, and the last hundred begin at 150 - 100 + 1 = 51.
  // Discussion 2 ends at 3, so its range simply starts at 1.
  std::vector<int64_t> authors(149, 100);
  put_discussion(1, 1, authors);
  put_discussion(2, 1, {100, 101});
  EXPECT_NE(post_to(1, "x").find("location.replace('messages.html?a=4&p=1&d=1&m1=51&m2=150#m150');"),
            std::string::npos);
  EXPECT_NE(post_to(2, "y").find("location.replace('messages.html?a=4&p=1&d=2&m1=1&m2=3#m3');"),
            std::string::npos);
  std::string first = post_to(0, "z");
  // rfind with position 0 matches only at the start of the page, so this checks how the reply
  // begins.
  EXPECT_EQ(first.rfind("<!DOCTYPE html><html><head><script>location.replace('messages.html?a=4&p=1&d=3&m1=1&m2=1#m1');</script></head>", 0), 0u);
  server_transaction t;
  uint8_t row[topic_row_size];
  ASSERT_TRUE(read_topic(1, row));
  // 149 and 2 messages put in place plus the three posts.
  EXPECT_EQ(get_u32le(row + topic_message_count), 154u);
  uint8_t d[discussion_row_size];
  ASSERT_TRUE(read_discussion(3, d));
  EXPECT_EQ(get_utf16_field(d + discussion_subject, forum_name_units), u"Hi");
  EXPECT_EQ(get_i64le(d + discussion_author), 200);
  // The journal names the message as domain/discussion/message.
  EXPECT_EQ(journal_lines().back(),
            u"GROUP USER Visitor (IP=10.0.0.9:4321) : NEW MESSAGE=7/3/1 SUBJECT 'Hi' TEXT 'z'");
}

TEST_F(ForumMessages, TextSizeLimitAndEmptyTexts) {
  become(regular);
  // A text of exactly the limit is taken; one byte more is refused.
  EXPECT_NE(post_to(0, std::string(posted_text_limit, 'a')), "");
  EXPECT_EQ(post_to(0, std::string(posted_text_limit + 1, 'a')), "");
  EXPECT_EQ(post_to(0, ""), "");  // no text part: nothing
  // Of the three attempts only the first left a discussion behind.
  EXPECT_EQ(count(table_discussion, discussion_row_size, "discussion"), 1u);
  EXPECT_NE(post_to(0, "<script></script>"), "");  // filtered to nothing: no text row
  server_transaction t;
  uint8_t m[message_row_size];
  ASSERT_TRUE(read_message(1, 1, m));
  EXPECT_EQ(read_message_text(get_u64le(m + message_text_id)).size(), posted_text_limit);
  ASSERT_TRUE(read_message(2, 1, m));
  // The message exists, but its text id is 0 because there was nothing to store.
  EXPECT_EQ(get_u64le(m + message_text_id), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()) ||
              folder_here_.count_files_ending(".tmp") == 0);
}

TEST_F(ForumMessages, BackgroundsAndPictures) {
  become(guest_a);
  uint64_t own = put_upload(guest_a.user, 1);
  uint64_t other = put_upload(guest_b.user, 2);
  struct background_case {
    std::string bkcol;
    uint32_t kind;
    uint32_t colour;
  };
  // Kind 0 is no background, 1 a colour and 2 a picture. White counts as none in either case of
  // letters, "#12" is read as 0x12, and values that are neither a hex colour nor a picture number
  // give none. A number names an upload, and only the visitor's own is accepted.
  const background_case cases[] = {
      {"#ffffff", 0, 0}, {"#FFFFFF", 0, 0}, {"#ff8800", 1, 0xFF8800}, {"#12", 1, 0x12},
      {"#zz", 0, 0},     {"blue", 0, 0},    {std::to_string(other), 0, 0},
      {std::to_string(own), 2, 0},
  };
  // Each case starts a discussion, so this follows the number the server gives it.
  uint32_t discussion = 0;
  for (const background_case& c : cases) {
    SCOPED_TRACE(c.bkcol);
    ++discussion;
    // Each guest may start one discussion a day: move to the next day.
    advance_days(1);
    ASSERT_NE(post_to(0, "text", c.bkcol), "");
    server_transaction t;
    uint8_t m[message_row_size];
    ASSERT_TRUE(read_message(discussion, 1, m));
    EXPECT_EQ(get_u32le(m + message_background_kind), c.kind);
    EXPECT_EQ(get_u32le(m + message_background_color), c.colour);
    if (c.kind == 2) {
      uint64_t seq = get_u64le(m + message_background_seq);
      // The message gets a link of its own, newer than both uploads. The picture then has two
      // references, the upload and this background.
      EXPECT_GT(seq, other);
      EXPECT_EQ(picture_references(seq), 2u);
    }
  }
  advance_days(1);
  // The visitor's own picture is kept under a new link number, while the other guest's image tag
  // loses its source.
  std::string text = "<img src=\"/img/" + std::to_string(own) + ".jpg\"><img src='/img/" +
                     std::to_string(other) + ".jpg'>";
  ASSERT_NE(post_to(0, text), "");
  server_transaction t;
  uint8_t m[message_row_size];
  ASSERT_TRUE(read_message(discussion + 1, 1, m));
  std::string stored = read_message_text(get_u64le(m + message_text_id));
  uint8_t link[forum_link_row_size] = {};
  // The highest seq belongs to the link made by this last post.
  ASSERT_TRUE(find_row(server_tables[table_forum_link], link, sizeof link, search_last, "seq"));
  EXPECT_EQ(stored, "<img src='/img/" + std::to_string(get_u64le(link + forum_link_seq)) +
                        ".jpg'><img>");
  EXPECT_EQ(link[forum_link_typ], forum_link_message);
  // The discussion number sits four bytes into this field.
  EXPECT_EQ(get_u32le(link + forum_link_link + 4), discussion + 1);
  EXPECT_EQ(get_u32le(link + forum_link_nr), 1u);
  // The upload, the background of the earlier post and the picture in this text.
  EXPECT_EQ(picture_references(own), 3u);
}

TEST_F(ForumMessages, NewcomersReplyToTheLatestOrTheirOwn) {
  put_discussion(1, 1, {101});
  put_discussion(2, 1, {100});
  // The clock counts 100-nanosecond units, so ten million make a second. Discussion 3 becomes
  // strictly newer than 1 and 2, which share a stamp.
  test_filetime() += 10000000;  // one second later
  put_discussion(3, 1, {101});
  test_filetime() += 10000000;
  become(guest_a);
  EXPECT_EQ(post_to(1, "no"), "");   // another's, not the latest
  EXPECT_NE(post_to(2, "own"), "");  // his own; now discussion 2 is the latest
  // Discussion 3 was the latest until the reply above, and it is not his own.
  EXPECT_EQ(post_to(3, "no"), "");
  EXPECT_EQ(post_to(0, "new"), "");  // he started discussion 2, active today
  advance_days(1);
  EXPECT_NE(post_to(0, "new"), "");  // the next day
  // With ten active periods the same kinds of post go through: a reply to an old discussion of
  // someone else and two new discussions on one day.
  become({.user = 200, .account = 0x20, .active_periods = 10});
  EXPECT_NE(post_to(1, "any"), "");
  EXPECT_NE(post_to(0, "one"), "");
  EXPECT_NE(post_to(0, "two"), "");
}

TEST_F(ForumMessages, AuthorsModeratorsSignalsAndBans) {
  // Her row and membership must exist before discussion 5, which she starts; her rank is what
  // keeps her message from being signalled.
  put_web_user({.user = 300, .account = 0x30, .rank = 2});
  put_discussion(1, 1, {100});
  put_discussion(2, 1, {100, 101});
  // Discussions 3 and 4 stand on either side of the age limit: 31 days can still be signalled, 32
  // cannot.
  put_discussion(3, 1, {100}, 0, 32);
  put_discussion(4, 1, {100}, 0, 31);
  put_discussion(5, 1, {300});
  // Returns a copy of the row and closes its transaction, so the next action can open one.
  auto message = [&](uint32_t d, uint32_t n) {
    server_transaction t;
    std::vector<uint8_t> m(message_row_size);
    EXPECT_TRUE(read_message(d, n, m.data()));
    return m;
  };
  auto exists = [&](uint32_t d) {
    server_transaction t;
    uint8_t row[discussion_row_size];
    return read_discussion(d, row);
  };
  become(guest_a);
  act(delete_discussion, "discussion_id=2");  // a reply came: not his alone
  EXPECT_TRUE(exists(2));
  act(delete_discussion, "discussion_id=1");
  EXPECT_FALSE(exists(1));

  become(member);
  act(signal_message, "discussion_id=3&message_nr=1");  // 32 days old
  EXPECT_EQ(message(3, 1)[message_signaled], 0);
  act(signal_message, "discussion_id=4&message_nr=1");  // 31 days old
  EXPECT_EQ(message(4, 1)[message_signaled], 1);
  act(signal_message, "discussion_id=5&message_nr=1");  // a member's message
  EXPECT_EQ(message(5, 1)[message_signaled], 0);
  act(signal_message, "discussion_id=2&message_nr=2");
  EXPECT_EQ(get_i64le(message(2, 2).data() + message_signaled_by), member.user);
  // The two that took effect are messages 4/1 and 2/2.
  EXPECT_EQ(count(table_signaled, signaled_row_size, "msg"), 2u);

  become(guest_b);  // deletes his own signalled message: the signal goes
  act(delete_forum_message, "discussion_id=2&message_nr=2");
  // Deleting keeps the row and marks it, with the one who deleted it, so the message can still be
  // read here.
  std::vector<uint8_t> m = message(2, 2);
  EXPECT_EQ(m[message_deleted], 1);
  EXPECT_EQ(m[message_signaled], 0);
  EXPECT_EQ(get_i64le(m.data() + message_signaled_by), 0);
  EXPECT_EQ(get_i64le(m.data() + message_deleted_by), guest_b.user);
  EXPECT_EQ(count(table_signaled, signaled_row_size, "msg"), 1u);

  become(moderator);
  // The final argument 1 sets the ban.
  auto ban = [](const http_request& r) { set_web_user_banned(visitor_handler, forum_domain, r, 1); };
  act_with(ban, "user_id=200");  // an account: nothing
  act_with(ban, "user_id=101");
  act_with([](const http_request& r) { set_discussion_closed(visitor_handler, forum_domain, r, 1); },
           "discussion_id=4");
  uint8_t row[web_user_row_size];
  {
    // The block ends this transaction before the next act opens one.
    server_transaction t;
    ASSERT_TRUE(user_row(200, row));
    EXPECT_EQ(row[web_user_banned], 0);
    ASSERT_TRUE(user_row(101, row));
    EXPECT_EQ(row[web_user_banned], 1);
    std::vector<std::u16string> lines = journal_lines();
    ASSERT_GE(lines.size(), 2u);
    // The ban of user 101 and the closing are the last two lines, in the order they were done. The
    // target's name comes from the web user's row.
    EXPECT_EQ(lines[lines.size() - 2], u"GROUP USER Visitor (IP=10.0.0.9:4321) : BANN 1 USER someone");
    EXPECT_EQ(lines.back(),
              u"GROUP USER Visitor (IP=10.0.0.9:4321) : CLOSE DISCUSSION 7/4 SUBJECT 'Subject 4'");
  }
  act(designal_message, "discussion_id=4&message_nr=1");
  EXPECT_EQ(message(4, 1)[message_signaled], 0);
  EXPECT_EQ(count(table_signaled, signaled_row_size, "msg"), 0u);
  // Every reference released: the guests' counts equal what still names them.
  server_transaction t;
  // This member wrote nothing, so only signals could refer to him. One went with the deleted
  // message and the other was just taken back.
  ASSERT_TRUE(user_row(member.user, row));
  EXPECT_EQ(get_u32le(row + web_user_reference_count), 0u);
}

// The test's today is 15 March 2030. From 12 February it is 16 days to the end of that month plus
// 15, so 31. Text that is no date gives 0, the same as a message of today.
TEST_F(ForumMessages, MessageAgeInDays) {
  EXPECT_EQ(message_age_in_days("20300315120000"), 0);
  EXPECT_EQ(message_age_in_days("20300212000000"), 31);
  EXPECT_EQ(message_age_in_days("20290315000000"), 365);
  EXPECT_EQ(message_age_in_days("garbage"), 0);
}

}  // namespace
}  // namespace tavrin::test
