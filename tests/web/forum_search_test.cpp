// The forum search page over raw GETs on a seeded forum: which messages
// and subjects are hits for which visitor, the summaries, the excerpt and
// links of a hit, the database given up between slices (counted through
// the pause, with an injected clock), the 1000-hit limit, and two searches
// that each report their own count.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/forum_action_fixture.h"
#include "web/forum_search.h"
#include "web/get_page_dispatch.h"
#include "web/request_parameters.h"

namespace tavrin::test {
namespace {

// The second value is the account byte: 0 makes a plain guest, while a nonzero one is what SetUp
// spreads over the visitor's signature.
const visitor guest{101, 0};
const visitor other_guest{102, 0};
const visitor banned_guest{103, 0, 0, 1};
const visitor member{201, 0x21, 1};
const visitor owner{203, 0x23, 6};
// The position in this list is the number a request passes as "as", so the as_ constants further
// down must follow its order. Index 1, the banned guest, has no constant because no test searches
// as that visitor; it serves as an author.
const visitor* const visitors[] = {&guest, &banned_guest, &member, &owner,
                                          &other_guest};

// One message for add_discussion. Its place in the vector gives the message number, counted from
// 1.
struct message_seed {
  int64_t author;
  std::string text;
  uint8_t deleted = 0;
  int signal_minutes = -1;  // minutes since its signal; -1: not signaled
};

// Resumes one character after the last match, so overlapping occurrences would count too. The
// markup pieces passed here cannot overlap themselves.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// What the pause between slices saw.
struct pause_log {
  // The hooks run while a search is under way, so the counter and the port are atomic and the hook
  // writes the other two fields under the lock. The test reads those only after its search has
  // returned.
  std::atomic<int> pauses{0};
  std::atomic<uint16_t> port{0};
  std::mutex lock;
  std::vector<std::string> order;
  std::string page_during_search;
};
// The pause hooks capture nothing, so they reach their state through this one static object. It
// outlives a test, which is why the slice fixture resets it in SetUp.
pause_log& pauses() {
  static pause_log log;
  return log;
}

class ForumSearch : public ForumActionTest {
 protected:
  void SetUp() override {
    ForumActionTest::SetUp();
    // Access is granted to everybody and posts do nothing, which leaves the real page dispatch to
    // be tested alone.
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = [](uint32_t, tcp_handler&, http_path, http_request&) {};
    // The query's "as" picks the visitor of the request.
    config_.reply_header_hook = [](uint32_t handler, tcp_handler&, http_path,
                                   http_request& request) {
      std::string as;
      get_query_parameter(request, "as", as, 8, "0");
      // The modulo keeps a number inside the list: with five visitors, as=7 would give index 2,
      // the member. std::stoul throws on text without a number, so requests must pass digits.
      const visitor& v = *visitors[std::stoul(as) % std::size(visitors)];
      // Handlers are reused between requests. Without the clearing, fields set for an earlier
      // visitor could remain, such as the signature, which is written for accounts alone.
      clear_handler_state(handler);
      http_handler_state& s = handler_state(handler);
      s.user_number = v.user;
      s.has_account = v.account ? 1 : 0;
      if (v.account) s.signature.fill(v.account);
      s.banned = v.banned;
      s.language = v.language;
      s.user_loaded = 1;
      // Eight digits copied without a terminating zero, giving the visitor a fixed date.
      std::memcpy(s.tz_date, "20300315", 8);
      return std::string();
    };
    // Built after the hooks are in place, since it starts from this config.
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
    for (const visitor* v : visitors) put_web_user(*v, u"Person");
    // Topics 1 and 3 are the ones the tests file their discussions under; topic 3 holds the
    // message a guest must not find.
    put_panel(1, 1, 6, 6);  // everyone
    put_panel(3, 2, 1, 1);  // the land owner only
  }
  // The pause hook is global and would otherwise fire in later tests. The listener goes before the
  // base fixture, so no request is being served while the database is taken down.
  void TearDown() override {
    set_search_pause(nullptr);
    listener_.reset();
    ForumActionTest::TearDown();
  }

  // Writes the discussion row and its message rows in one transaction, with the same time stamp on
  // all of them. The list must not be empty, because the discussion's author is taken from the
  // first message.
  static void add_discussion(uint32_t id, uint32_t topic, const std::u16string& subject,
                             const std::vector<message_seed>& messages, int minutes_ago) {
    server_transaction transaction;
    std::string stamp = stamp_minutes_ago(minutes_ago);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, forum_domain);
    put_u32le(row + discussion_id, id);
    put_u32le(row + discussion_topic, topic);
    std::memcpy(row + discussion_dtf, stamp.data(), 14);
    put_utf16_field(row + discussion_subject, forum_name_units, subject);
    put_i64le(row + discussion_author, messages[0].author);
    // Messages are numbered from 1 without gaps, so the count is also the last number.
    put_u32le(row + discussion_last_message_nr, uint32_t(messages.size()));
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
      // The row keeps just an id; the text itself is stored apart from it.
      put_u64le(m + message_text_id,
                store_message_text(reinterpret_cast<const uint8_t*>(s.text.data()),
                                   s.text.size()));
      m[message_deleted] = s.deleted;
      // A signal time of 0 minutes is valid, hence -1 as the default for "not signaled". The
      // member is the one who signals.
      if (s.signal_minutes >= 0) {
        m[message_signaled] = 1;
        put_i64le(m + message_signaled_by, member.user);
        std::string when = stamp_minutes_ago(s.signal_minutes);
        std::memcpy(m + message_signal_time, when.data(), 14);
      }
      insert_row(server_tables[table_message], m, sizeof m);
    }
  }

  // The query goes into the URL unchanged, so callers percent-encode it themselves and write "+"
  // between words. Returns the body without the headers.
  std::string search(const std::string& query, int as = 0) {
    return reply_body(exchange(listener_->port(), "GET /domain7/search.html?s=" + query +
                                                      "&as=" + std::to_string(as) +
                                                      " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

enum { as_guest = 0, as_member = 2, as_owner = 3, as_other_guest = 4 };

// One seeded forum and a table of queries against it. Each row gives the visitor, the expected
// hits of both kinds and the summary text.
TEST_F(ForumSearch, HitsAndSummaries) {
  // The first text is found with accented letters in either case, though it has none. The signaled
  // messages sit on both sides of a time limit: after 120 minutes the text is still found, after
  // 180 it is gone even for the owner.
  add_discussion(1, 1, u"Evening classes",
                 {{member.user, "l'Ecole du soir <b>opens</b> at nine"},
                  {member.user, "foo<br>bar together"},
                  {member.user,
                   "<a href=\"http://x/hiddenword\">shown</a> <!-- commentword --> "
                   "<script>scriptword</script><style>.styleword{}</style>"},
                  {member.user, "deletedword", 1},
                  {member.user, "expiredword", 0, 180},
                  {member.user, "recentword", 0, 120},
                  {member.user, "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10"}},
                 30);
  // Filed under topic 3, so the same query finds it as the owner and not as a guest.
  add_discussion(2, 3, u"Owners only", {{member.user, "secretword"}}, 20);
  add_discussion(3, 1, u"Kingbird sightings", {{member.user, "nothing special"}}, 10);
  // A banned author's message stays out of the results even for the owner.
  add_discussion(4, 1, u"Banned", {{banned_guest.user, "bannedword"}}, 5);
  add_discussion(5, 1, u"Guest talk", {{guest.user, "guestword"}}, 4);

  struct search_case {
    const char* query;
    int as;
    int subject_hits;
    int message_hits;
    const char* summary;
  };
  const search_case cases[] = {
      {"", as_guest, 0, 0, "no keywords"},
      {"+++", as_guest, 0, 0, "no keywords"},
      {"%C3%A9cole", as_guest, 0, 1, "1 result"},  // é
      {"%C3%89COLE", as_guest, 0, 1, "1 result"},  // É
      {"ecole+soir", as_guest, 0, 1, "1 result"},
      {"ngbir", as_guest, 1, 0, "1 result"},       // inside a longer word
      {"foobar", as_guest, 0, 1, "1 result"},      // joined across a br
      {"foo+bar", as_guest, 0, 1, "1 result"},
      {"hiddenword", as_guest, 0, 0, "no results"},
      {"commentword", as_guest, 0, 0, "no results"},
      {"scriptword", as_guest, 0, 0, "no results"},
      {"styleword", as_guest, 0, 0, "no results"},
      {"deletedword", as_owner, 0, 0, "no results"},
      {"expiredword", as_owner, 0, 0, "no results"},
      {"recentword", as_guest, 0, 1, "1 result"},
      {"secretword", as_guest, 0, 0, "no results"},
      {"secretword", as_owner, 0, 1, "1 result"},
      {"bannedword", as_owner, 0, 0, "no results"},
      {"guestword", as_other_guest, 0, 0, "no results"},  // another guest's writing
      {"guestword", as_guest, 0, 1, "1 result"},
      // Twelve words: the last two, found nowhere, are not used.
      {"w1+w2+w3+w4+w5+w6+w7+w8+w9+w10+nowhere11+nowhere12", as_guest, 0, 1, "1 result"},
      {"w1+w2+w3+w4+w5+w6+w7+w8+w9+nowhere10", as_guest, 0, 0, "no results"},
  };
  // Subject hits and message hits carry different div classes, so a hit of the wrong kind fails
  // even when the total is right.
  for (const search_case& c : cases) {
    std::string body = search(c.query, c.as);
    SCOPED_TRACE(std::string(c.query) + " as " + std::to_string(c.as));
    EXPECT_EQ(count_of(body, "<div class=qresultd>"), size_t(c.subject_hits));
    EXPECT_EQ(count_of(body, "<div class=qresultm>"), size_t(c.message_hits));
    // The summary is looked up together with its closing tag; otherwise "1 result" would also
    // match the start of "1 results".
    EXPECT_NE(body.find(std::string("<div class=queryresults>") + c.summary + "</div>"),
              std::string::npos);
    bool hits = c.subject_hits + c.message_hits > 0;
    // The element named search2 must be there exactly when the page has at least one hit.
    EXPECT_EQ(body.find("name=search2") != std::string::npos, hits);
    // Shows that the page was written to its end, with or without hits.
    EXPECT_NE(body.find("</html>"), std::string::npos);
  }
}

TEST_F(ForumSearch, HitShowsLinkExcerptAndEscapedQuery) {
  // Pushes the keyword far enough into the text for the excerpt to be cut. "filler10 filler11 the
  // " is 22 units; with "filler9 " in front it would be 30, over the 25 allowed, so the excerpt
  // starts at filler10.
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += "filler" + std::to_string(i) + " ";
  add_discussion(8, 1, u"Tom & <Jerry>",
                 {{member.user, "first"}, {member.user, filler + "the <i>needle</i> &amp; more"}},
                 10);
  // One of the two keywords is not in the text, so there is no hit, but the heading must still
  // repeat the query as typed, with its markup escaped.
  std::string body = search("NEEDLE+%3Cb%3E", 0);
  EXPECT_NE(body.find("<div class=keyw>Search: NEEDLE &lt;b&gt;</div>"), std::string::npos);
  EXPECT_NE(body.find("no results"), std::string::npos);

  body = search("needle", 0);
  // The keyword is in the second message, so m1 and m2 are both 2; d is the discussion and p its
  // topic. The subject is escaped inside the link.
  size_t hit = body.find("<div class=qresultm><a href=messages.html?a=4&p=1&d=8&m1=2&m2=2>"
                         "Tom &amp; &lt;Jerry&gt;</a> ");
  ASSERT_NE(hit, std::string::npos) << body;
  // The excerpt starts at a word boundary 25 units or less before the
  // keyword.
  EXPECT_NE(body.find("<br>filler10 filler11 the needle &amp; more</div>", hit), std::string::npos)
      << body.substr(hit);
}

TEST_F(ForumSearch, StopsAfterAThousandHits) {
  // Three discussions of 400 messages give 1200 message hits and 3 subject hits, well past the
  // limit.
  std::vector<message_seed> messages(400, message_seed{member.user, "many"});
  for (uint32_t id = 1; id <= 3; ++id) add_discussion(id, 1, u"Many", messages, int(10 * id));
  std::string body = search("many", 0);
  // Each discussion's subject is a hit before its messages.
  EXPECT_EQ(count_of(body, "<div class=qresultd>"), 3u);
  // The first two discussions give 401 hits each, 802 in all. The third adds its subject, 803, and
  // then 198 messages, so the search ends at 1001 hits: 400 + 400 + 198 = 998 messages and 3
  // subjects. The hit that passes 1000 is still shown and counted.
  EXPECT_EQ(count_of(body, "<div class=qresultm>"), 998u);
  EXPECT_NE(body.find("1001 results"), std::string::npos);
}

// The hits in their order, each with its excerpt: the newest discussion
// first and each one's messages in turn, whatever the order their texts
// were stored in, with left-out authors between the hits and texts of
// several pages.
TEST_F(ForumSearch, HitsComeInDiscussionAndMessageOrder) {
  // 1130 bytes, mostly spaces. Its excerpt must come out as "alpha in a long text end", with each
  // run of spaces reduced to one and the tags dropped.
  const std::string long_text = std::string(600, ' ') + "alpha in a long text" +
                                std::string(500, ' ') + "<b>end</b>";
  // For the other guest, messages 1, 3 and 6 are hits. Number 2 has a banned author, and 4 and 5
  // are another guest's writing, so hits must keep their own numbers across those gaps.
  add_discussion(1, 1, u"Older",
                 {{member.user, "alpha one"},
                  {banned_guest.user, "alpha banned"},
                  {member.user, long_text},
                  {guest.user, "alpha by a guest"},
                  {guest.user, "alpha by a guest again"},
                  {member.user, "alpha three"}},
                 50);
  add_discussion(2, 1, u"Newer alpha", {{member.user, "beta"}, {member.user, long_text}}, 40);
  add_discussion(3, 1, u"Newest", {{member.user, "alpha &eacute;t&eacute;"}}, 30);
  std::string body = search("alpha", as_other_guest);
  std::vector<std::string> hits;
  // The shortened class name matches subject and message hits alike, which keeps them in page
  // order. Each hit is cut at its closing div.
  for (size_t at = body.find("<div class=qresult"); at != std::string::npos;
       at = body.find("<div class=qresult", at + 1))
    hits.push_back(body.substr(at, body.find("</div>", at) - at));
  const std::vector<std::string> expected = {
      "<div class=qresultm><a href=messages.html?a=4&p=1&d=3&m1=1&m2=1>Newest</a> ",
      "<div class=qresultd><a href=messages.html?a=4&p=1&d=2&m1=1&m2=2>Newer alpha</a> ",
      "<div class=qresultm><a href=messages.html?a=4&p=1&d=2&m1=2&m2=2>Newer alpha</a> ",
      "<div class=qresultm><a href=messages.html?a=4&p=1&d=1&m1=1&m2=1>Older</a> ",
      "<div class=qresultm><a href=messages.html?a=4&p=1&d=1&m1=3&m2=3>Older</a> ",
      "<div class=qresultm><a href=messages.html?a=4&p=1&d=1&m1=6&m2=6>Older</a> ",
  };
  // An empty entry marks the subject hit, whose excerpt is not compared. The first entry is UTF-8
  // for the two &eacute; entities.
  const std::vector<std::string> excerpts = {"alpha \xC3\xA9t\xC3\xA9", "", "alpha in a long text end",
                                             "alpha one", "alpha in a long text end",
                                             "alpha three"};
  ASSERT_EQ(hits.size(), expected.size()) << body;
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].substr(0, expected[i].size()), expected[i]) << hits[i];
    if (!excerpts[i].empty()) {
      // The 4 skips the "<br>" itself. As the hit was cut at its div, this compares the excerpt to
      // its very end.
      EXPECT_EQ(hits[i].substr(hits[i].find("<br>") + 4), excerpts[i]);
    }
  }
  EXPECT_NE(body.find("6 results"), std::string::npos);
}

class ForumSearchSlices : public ForumSearch {
 protected:
  void SetUp() override {
    ForumSearch::SetUp();
    // One message for each discussion, and a higher id is newer: id 200 is 800 minutes old and id
    // 1 is 999.
    for (uint32_t id = 1; id <= 200; ++id)
      add_discussion(id, 1, u"Slice",
                     {{member.user, "slice " + std::to_string(id) + " common"}}, int(1000 - id));
    // Every tick read is 61 ms after the one before: each discussion ends a
    // slice.
    set_web_clock([] { return test_filetime().load(); },
                  [] { return test_tick().fetch_add(61); });
    pauses().pauses = 0;
    pauses().order.clear();
    pauses().page_during_search.clear();
    pauses().port = listener_->port();
  }
};

// The hook asks for a page that reads the database while the search is still unfinished. The order
// log then proves that the page was answered before the search was.
TEST_F(ForumSearchSlices, PagesAreServedBetweenSlices) {
  set_search_pause([] {
    // Counts each pause, but just the first one sends the request.
    if (pauses().pauses++ != 0) return;
    // The first pause: another visitor's page is answered now.
    std::string page = reply_body(exchange(
        pauses().port.load(),
        "GET /domain7/messages.html?a=4&p=1&d=5&m1=1&m2=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Taken after the exchange, so the lock is not held while waiting for the network.
    std::lock_guard<std::mutex> lock(pauses().lock);
    pauses().page_during_search = page;
    pauses().order.push_back("page");
  });
  std::string body = search("common", 0);
  {
    std::lock_guard<std::mutex> lock(pauses().lock);
    pauses().order.push_back("search");
  }
  EXPECT_EQ(count_of(body, "<div class=qresultm>"), 200u);
  EXPECT_NE(body.find("200 results"), std::string::npos);
  // 200 discussions have 199 gaps between them; the lower bound also allows a pause after the last
  // one.
  EXPECT_GE(pauses().pauses.load(), 199);
  EXPECT_NE(pauses().page_during_search.find("slice 5 common"), std::string::npos);
  EXPECT_EQ(pauses().order, (std::vector<std::string>{"page", "search"}));
}

// Both searches give up the database between slices and so can interleave. Hits or counts kept in
// common would show up as wrong totals.
TEST_F(ForumSearchSlices, TwoSearchesEachCountTheirOwnHits) {
  set_search_pause([] { pauses().pauses++; });
  std::string first, second;
  std::thread a([&] { first = search("common", as_guest); });
  // The numbers 1..200 that hold a 7.
  std::thread b([&] { second = search("7", as_owner); });
  a.join();
  b.join();
  EXPECT_NE(first.find("200 results"), std::string::npos);
  EXPECT_EQ(count_of(first, "<div class=qresultm>"), 200u);
  EXPECT_NE(second.find("38 results"), std::string::npos);
  EXPECT_EQ(count_of(second, "<div class=qresultm>"), 38u);
}

}  // namespace
}  // namespace tavrin::test
