// The discussion and panel pages remember the web users they name (rows and
// shown names), walk a discussion's messages with the table's cursor, show
// dates through one page's table of moved hours and are written straight
// into the connection's reply, as are the panel list and the portal. On random forums (guests, banned guests,
// members of every rank, accounts outside the domain, two web users of one
// account, authors whose row has gone, deleted, reported and missing
// messages, visitors in time zones from -12 to +14 hours) every page is
// written twice for every viewer: once as built, once with every mention
// reading its rows again, every message searched by its number and the page
// kept in a buffer of its own that each send copies into the reply. The two
// must be the same bytes with the same sum of send waits.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/web/forum_action_fixture.h"
#include "web/get_page_dispatch.h"
#include "web/page_buffer.h"
#include "web/web_user_memo.h"

namespace tavrin::test {
namespace {

struct seeded_discussion {
  uint32_t id;
  uint32_t topic;
  uint32_t count;
};

struct seeded_user {
  int64_t number;
  uint8_t account;  // the signature's bytes; 0: a guest
  int8_t rank;      // membership in the domain; 0: none
  uint8_t banned;
  bool stored;  // false: the row has gone, only forum fields name it
  bool bare_account = false;  // an account flag without a signature
};

class ForumPageReads : public ForumActionTest {
 protected:
  void TearDown() override {
    set_forum_rows_remembered(true);
    set_pages_written_into_reply(true);
    ForumActionTest::TearDown();
  }

  // The bytes of a reply and the sum of the waits its writes asked for.
  struct page_reply {
    std::string bytes;
    uint32_t seconds = 0;
  };

  // The page as built (true) or in its earlier form (false).
  static page_reply page_as(bool built, const visitor& v, const std::string& path) {
    set_forum_rows_remembered(built);
    set_pages_written_into_reply(built);
    return page_bytes(v, path);
  }

  // People of every kind; two of them share account 0x31.
  std::vector<seeded_user> seed_people(std::mt19937& random, uint32_t domain) {
    std::vector<seeded_user> people;
    const int8_t ranks[] = {0, 1, 2, 3, 4, 5, 6, -1};
    int64_t number = 100 * int64_t(domain);
    for (int i = 0; i < 16; ++i) {
      seeded_user u{++number, 0, 0, 0, true};
      int kind = int(random() % 4);
      if (kind >= 2) {
        u.account = uint8_t(0x30 + i);
        u.rank = ranks[random() % 8];
      }
      u.banned = random() % 5 == 0;
      u.stored = random() % 8 != 0;
      people.push_back(u);
    }
    people.push_back({++number, 0x31, 0, 0, true});  // a second browser of account 0x31
    people.push_back({++number, 0, 0, 0, true, true});
    people.push_back({++number, 0, 0, 0, true, true});
    people[1].account = 0x31;
    people[1].rank = 4;
    people[1].stored = true;
    server_transaction transaction;
    std::set<uint8_t> members;  // one membership row per account
    for (const seeded_user& u : people) {
      if (u.stored) put_user_row(random, u);
      if (u.account && u.rank != 0 && members.insert(u.account).second) {
        uint8_t member[member_row_size] = {};
        put_u32le(member + member_domain_id, domain);
        std::memset(member + member_signature, u.account, 16);
        member[member_rank] = uint8_t(u.rank);
        insert_row(server_tables[table_members2], member, sizeof member);
      }
    }
    return people;
  }

  static void put_user_row(std::mt19937& random, const seeded_user& u) {
    uint8_t row[web_user_row_size] = {};
    put_i64le(row + web_user_number, u.number);
    put_u64le(row + web_user_cookie, uint64_t(u.number) * 7919u);
    std::memcpy(row + web_user_expire, "20300414", 8);
    row[web_user_has_account] = u.account || u.bare_account ? 1 : 0;
    row[web_user_banned] = u.banned;
    row[web_user_has_nickname] = random() % 2;
    row[web_user_icon_kind] = random() % 2;
    put_u32le(row + web_user_language, random() % 3);
    if (u.account) std::memset(row + web_user_signature, u.account, 16);
    put_u32le(row + web_user_active_periods, random() % 2 ? 20 : 3);
    std::u16string name = u"N<" + std::u16string(1, char16_t(u'a' + u.number % 26)) + u"&\u00e9";
    put_utf16_field(row + web_user_display_name, web_user_name_units, name);
    insert_row(server_tables[table_groupuser2], row, sizeof row);
  }

  // Three panels (everyone, accounts, the owner) and random discussions.
  static std::vector<seeded_discussion> seed_discussions(std::mt19937& random, uint32_t domain,
                                                         const std::vector<seeded_user>& people) {
    server_transaction transaction;
    const uint8_t levels[3] = {6, 5, 1};
    for (uint32_t topic = 1; topic <= 3; ++topic) {
      uint8_t row[topic_row_size] = {};
      put_u32le(row + topic_domain, domain);
      put_u32le(row + topic_id, topic);
      put_u32le(row + topic_order, topic);
      row[topic_view_level] = levels[topic - 1];
      row[topic_post_level] = levels[topic - 1];
      put_utf16_field(row + topic_name, forum_name_units, u"Panel <" + std::u16string(1, u'0' + topic));
      insert_row(server_tables[table_topic], row, sizeof row);
    }
    auto someone = [&] { return people[random() % people.size()].number; };
    std::vector<seeded_discussion> discussions;
    for (uint32_t id = 1; id <= 14; ++id) {
      uint32_t topic = random() % 4 == 0 ? 2 + random() % 2 : 1;
      uint32_t count = 1 + random() % 40;
      discussions.push_back({id, topic, count});
      std::string stamp = stamp_minutes_ago(int(3000 - id * 60 - random() % 50));
      uint8_t row[discussion_row_size] = {};
      put_u32le(row + discussion_domain, domain);
      put_u32le(row + discussion_id, id);
      put_u32le(row + discussion_topic, topic);
      std::memcpy(row + discussion_dtf, stamp.data(), 14);
      put_utf16_field(row + discussion_subject, forum_name_units, u"Talk \"" + std::u16string(1, u'A' + id));
      int64_t first_author = someone();
      put_i64le(row + discussion_author, first_author);
      put_u32le(row + discussion_last_message_nr, count);
      row[discussion_closed] = random() % 5 == 0;
      insert_row(server_tables[table_discussion], row, sizeof row);
      for (uint32_t nr = 1; nr <= count; ++nr) {
        if (nr > 1 && random() % 10 == 0) continue;  // a number missing within the count
        uint8_t m[message_row_size] = {};
        put_u32le(m + message_domain, domain);
        put_u32le(m + message_discussion, id);
        put_u32le(m + message_nr, nr);
        put_u32le(m + message_topic, topic);
        put_i64le(m + message_author, nr == 1 ? first_author : someone());
        std::string posted = random() % 3 ? stamp : stamp_minutes_ago(int(random() % 3000));
        std::memcpy(m + message_posted, posted.data(), 14);
        std::string text = "<i>text</i> " + std::to_string(id) + "/" + std::to_string(nr);
        text.append(random() % 1500, 'x');  // up to several text pages
        if (random() % 50 == 0) text.append(20000, 'y');  // more than one page send
        put_u64le(m + message_text_id,
                  store_message_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (random() % 8 == 0) {
          m[message_deleted] = 1;
          put_i64le(m + message_deleted_by, random() % 2 ? get_i64le(m + message_author) : someone());
        }
        if (random() % 6 == 0) {
          m[message_signaled] = 1;
          put_i64le(m + message_signaled_by, someone());
          std::string when = stamp_minutes_ago(int(60 + random() % 240));
          std::memcpy(m + message_signal_time, when.data(), 14);
        }
        uint32_t background = random() % 3;
        put_u32le(m + message_background_kind, background);
        put_u32le(m + message_background_color, uint32_t(random()));
        put_u64le(m + message_background_seq, random() % 1000);
        insert_row(server_tables[table_message], m, sizeof m);
      }
    }
    return discussions;
  }

  // Every viewer: each seeded person (as a guest or with its account), a
  // visitor without a row, and a restricted one.
  static std::vector<visitor> viewers_of(const std::vector<seeded_user>& people) {
    std::vector<visitor> viewers;
    for (const seeded_user& u : people) {
      visitor v;
      v.user = u.number;
      v.account = u.account;
      v.rank = u.rank;
      v.banned = u.banned;
      v.active_periods = u.number % 3 ? 20 : 3;
      v.language = uint32_t(u.number % 3);
      viewers.push_back(v);
    }
    viewers.push_back(visitor{0, 0});
    visitor restricted{people[0].number, 0};
    restricted.restricted = 1;
    viewers.push_back(restricted);
    return viewers;
  }

  static std::vector<std::string> paths_of(std::mt19937& random, uint32_t domain,
                                           const std::vector<seeded_discussion>& discussions) {
    std::string head = "/domain" + std::to_string(domain) + "/messages.html";
    std::vector<std::string> paths = {head, head + "?a=0", "/default.html"};
    for (uint32_t panel = 0; panel <= 3; ++panel) {
      std::string p = head + "?a=1&p=" + std::to_string(panel);
      paths.push_back(p + "&d=0&s=-1");
      uint32_t start = 1 + random() % discussions.size();
      paths.push_back(p + "&d=" + std::to_string(start) + "&s=-1");
      paths.push_back(p + "&d=" + std::to_string(start) + "&s=1");
    }
    for (const seeded_discussion& d : discussions) {
      for (uint32_t panel : {0u, d.topic}) {
        std::string p = head + "?a=4&p=" + std::to_string(panel) + "&d=" + std::to_string(d.id);
        int m1 = 1 + int(random() % d.count), m2 = m1 + int(random() % (d.count + 1 - m1));
        paths.push_back(p + "&m1=1&m2=" + std::to_string(d.count));
        paths.push_back(p + "&m1=" + std::to_string(m1) + "&m2=" + std::to_string(m2));
      }
      paths.push_back(head + "?a=4&p=0&d=" + std::to_string(d.id) + "&m1=0&m2=" +
                      std::to_string(d.count + 1));  // outside 1..n
    }
    return paths;
  }

  static page_reply page_bytes(const visitor& v, const std::string& path_and_query) {
    become(v);
    handler_state(visitor_handler).user_loaded = 1;
    handler_state(visitor_handler).tz_hours = int32_t(v.user % 27) - 12;
    size_t mark = path_and_query.find('?');
    std::string path = path_and_query.substr(0, mark);
    url_record url{};
    if (mark != std::string::npos)
      std::snprintf(url.rest, sizeof url.rest, "%s", path_and_query.substr(mark).c_str());
    http_request request;
    request.url = &url;
    tcp_handler connection;
    page_reply reply;
    begin_reply_buffer(connection, reply.bytes);
    serve_get_page(visitor_handler, connection, path.c_str(), request);
    reply.seconds = connection.reply_seconds;
    end_reply_buffer(connection);
    return reply;
  }
};

TEST_F(ForumPageReads, RememberedRowsWriteTheSameBytes) {
  size_t pages = 0, messages = 0, listed = 0, panel_lists = 0, portals = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    uint32_t domain = forum_domain + seed - 1;
    if (domain != forum_domain) put_domain(domain);
    std::mt19937 random(seed);
    std::vector<seeded_user> people = seed_people(random, domain);
    std::vector<seeded_discussion> discussions = seed_discussions(random, domain, people);
    std::vector<std::string> paths = paths_of(random, domain, discussions);
    for (const visitor& v : viewers_of(people)) {
      for (const std::string& path : paths) {
        page_reply built = page_as(true, v, path);
        page_reply earlier = page_as(false, v, path);
        ASSERT_EQ(built.bytes, earlier.bytes) << "seed " << seed << " viewer " << v.user << " " << path;
        ASSERT_EQ(built.seconds, earlier.seconds) << "seed " << seed << " viewer " << v.user << " " << path;
        const std::string& remembered = built.bytes;
        pages += !remembered.empty();
        for (size_t at = remembered.find("class=msgh"); at != std::string::npos;
             at = remembered.find("class=msgh", at + 1))
          ++messages;
        for (size_t at = remembered.find("<tr><td><a href=messages.html?a=4"); at != std::string::npos;
             at = remembered.find("<tr><td><a href=messages.html?a=4", at + 1))
          ++listed;
        panel_lists += remembered.find("<tr><td><a href=messages.html?a=1&p=") != std::string::npos;
        portals += remembered.find("<div class=portal-a>") != std::string::npos;
      }
    }
  }
  // The forums gave pages with messages and lists to compare.
  EXPECT_GT(pages, 1500u);
  EXPECT_GT(messages, 9000u);
  EXPECT_GT(listed, 1500u);
  EXPECT_GT(panel_lists, 30u);
  EXPECT_GT(portals, 30u);
}

}  // namespace
}  // namespace tavrin::test
