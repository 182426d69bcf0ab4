// tests/web/forum_action_fixture.h: a server database with one visible
// domain, its members and web users, a visitor set on handler 3, requests
// built as form data or as a spooled multipart body, the reply gathered in
// memory, and readers of the forum rows and journal lines.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/server_journal.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_llg.h"
#include "server/core/tables/layout_members2.h"
#include "tcpip/tcp_blocks.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/action_parameters.h"
#include "web/forum_model.h"
#include "web/handler_state.h"
#include "web/multipart.h"
#include "web/portal_pages.h"

namespace tavrin::test {

// Lets a test set up forum data, act as a chosen visitor and look at what changed. Rows are
// written straight into the server tables, a visitor is placed in the handler's state, a request
// is built in memory or through a spool file, and the action's output is collected in a string.
// The functions that put rows open their own transaction, while the readers leave that to the
// caller. A panel must exist before a discussion is put into it, because the discussion adds to
// the panel's message count.
constexpr uint32_t forum_domain = 7;
constexpr uint32_t visitor_handler = 3;

// Tests fill this with designated initializers, so these must follow the order of the fields.
// put_web_user turns it into database rows and become into handler state; a test often needs both.
struct visitor {
  int64_t user = 0;
  uint8_t account = 0;  // the first byte of its signature; 0: a guest
  // Used only together with an account; 0 means that no membership row is written.
  int8_t rank = 0;      // member rank in the forum domain (accounts)
  uint8_t banned = 0;
  uint8_t restricted = 0;
  uint8_t ban_listed = 0;
  // The default is high enough to escape the limits on newcomers, which the posting tests reach
  // with 0.
  uint32_t active_periods = 20;
  uint32_t language = 1;
};

// A request as the HTTP loop hands it to the action hook.
struct built_request {
  http_request request;
  // form and multipart point request.url at this member. The object must therefore stay in place
  // until the action is done; a copy's request would still point into the original.
  url_record url{};
  http_server_config config;
};

// SetUp adds nothing but the domain, so web users and panels are left to the derived class or the
// test.
class ForumActionTest : public WebDatabaseTest {
 protected:
  void SetUp() override {
    WebDatabaseTest::SetUp();
    put_domain(forum_domain);
  }
  void TearDown() override {
    // This state is looked up by handler number rather than held in the fixture, so it must be
    // cleared or the next test would start with this visitor.
    clear_handler_state(visitor_handler);
    WebDatabaseTest::TearDown();
  }

  // Like the other row builders here, this starts from a zeroed buffer and sets fields at their
  // offsets, so whatever is not set is stored as zero.
  static void put_domain(uint32_t domain) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, domain);
    row[domain_group_level] = 6;
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
  }

  // The web user's row (and its membership when it has an account).
  static void put_web_user(const visitor& v, const std::u16string& name = u"someone") {
    server_transaction transaction;
    uint8_t row[web_user_row_size] = {};
    put_i64le(row + web_user_number, v.user);
    // The fill alone would give users 44 and 300 the same cookie, since both end in byte 0x2C.
    // Writing the full number over the first eight bytes afterwards keeps them apart, so the order
    // matters.
    std::memset(row + web_user_cookie, int(v.user & 0xFF), 16);
    put_u64le(row + web_user_cookie, uint64_t(v.user));
    // Eight digits without a terminator: 30 days after the date that become puts in the handler's
    // state.
    std::memcpy(row + web_user_expire, "20300414", 8);
    row[web_user_has_account] = v.account ? 1 : 0;
    row[web_user_banned] = v.banned;
    // become and the membership row repeat the account byte 16 times in the same way, so all three
    // carry one signature. A guest's stays zero.
    if (v.account) std::memset(row + web_user_signature, v.account, 16);
    put_u32le(row + web_user_active_periods, v.active_periods);
    put_utf16_field(row + web_user_display_name, web_user_name_units, name);
    insert_row(server_tables[table_groupuser2], row, sizeof row);
    // An account with rank 0 is known to the site but is no member of the domain.
    if (v.account && v.rank != 0) {
      uint8_t member[member_row_size] = {};
      put_u32le(member + member_domain_id, forum_domain);
      std::memset(member + member_signature, v.account, 16);
      // The cast keeps the byte of a negative rank, so -1 is stored as 0xFF.
      member[member_rank] = uint8_t(v.rank);
      insert_row(server_tables[table_members2], member, sizeof member);
    }
  }

  // The handler's state as the reply-header hook leaves it.
  static void become(const visitor& v, const std::u16string& name = u"Visitor") {
    // Clearing comes first because the signature is set for accounts only; a guest who follows a
    // member would otherwise keep the member's. No row is written here. The default name differs
    // from the one in put_web_user, so a journal line shows whether it took the name from the
    // handler or from the row.
    clear_handler_state(visitor_handler);
    http_handler_state& s = handler_state(visitor_handler);
    s.user_number = v.user;
    s.has_account = v.account ? 1 : 0;
    if (v.account) s.signature.fill(v.account);
    s.banned = v.banned;
    s.restricted = v.restricted;
    s.ban_listed = v.ban_listed;
    s.active_periods = v.active_periods;
    s.language = v.language;
    // An IPv4 address mapped into IPv6: two 0xFF bytes, then 10.0.0.9. Bytes 13 and 14 are left at
    // the zero of the cleared state.
    s.remote_address.bytes[10] = s.remote_address.bytes[11] = 0xFF;
    s.remote_address.bytes[12] = 10, s.remote_address.bytes[15] = 9;
    s.remote_port = 4321;
    // The name must fit in display_name, as std::copy checks no bound.
    std::copy(name.begin(), name.end(), s.display_name.begin());
    std::memcpy(s.tz_date, "20300315", 8);
  }

  // `body` is form text as a browser sends it, such as "discussion_id=2&message_nr=1". A query
  // longer than url.rest is cut to fit.
  static void form(built_request& b, const std::string& body, const std::string& query = "") {
    b.request.body_kind = body_parameters;
    b.request.parameter_block = body;
    std::snprintf(b.url.rest, sizeof b.url.rest, "%s", query.c_str());
    b.request.url = &b.url;
  }

  // A multipart body of (name, value) parts spooled to "<n>.post.temp".
  static void multipart(built_request& b, const std::vector<std::pair<std::string, std::string>>& parts,
                        const std::string& query = "") {
    // The counter runs on through the whole process, so each request gets its own spool file:
    // 900.post.temp, then 901.post.temp.
    static int serial = 0;
    std::string spool = std::to_string(900 + serial++) + ".post.temp";
    std::ofstream out(spool, std::ios::binary);
    const std::string boundary = "----tavrinboundary42";
    for (const auto& [name, value] : parts) {
      out << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"" << name << "\"";
      // Only the part called "thefile" carries a file name, which makes it an uploaded file
      // instead of a plain field.
      if (name == "thefile") out << "; filename=\"picture.png\"";
      out << "\r\n\r\n" << value << "\r\n";
    }
    out << "--" << boundary << "--\r\n";
    // The stream must be closed before setup_part_list reads the file by name, or the last bytes
    // could still be in its buffer.
    out.close();
    b.request.body_kind = body_spooled;
    b.request.spool_file_name = spool;
    // A failure returns from this function only; the calling test goes on.
    ASSERT_EQ(setup_part_list(spool, b.config, b.request.part_list), 0);
    std::snprintf(b.url.rest, sizeof b.url.rest, "%s", query.c_str());
    b.request.url = &b.url;
  }

  // Runs an action with the reply gathered; returns the reply.
  template <typename F>
  static std::string gathered(F&& action) {
    tcp_handler connection;
    std::string reply;
    // From here to end_reply_buffer the action's output lands in `reply`. Both objects are local,
    // so the action must not keep the connection.
    begin_reply_buffer(connection, reply);
    action(connection);
    end_reply_buffer(connection);
    return reply;
  }

  // `messages` lets the count start above zero; put_discussion adds to it.
  static void put_panel(uint32_t topic, uint32_t order, uint8_t view, uint8_t post,
                        uint32_t messages = 0) {
    server_transaction transaction;
    uint8_t row[topic_row_size] = {};
    put_u32le(row + topic_domain, forum_domain);
    put_u32le(row + topic_id, topic);
    put_u32le(row + topic_order, order);
    put_u32le(row + topic_message_count, messages);
    row[topic_view_level] = view;
    row[topic_post_level] = post;
    insert_row(server_tables[table_topic], row, sizeof row);
  }

  // The page stamp of the clock `minutes` ago.
  static std::string stamp_minutes_ago(int minutes) {
    uint64_t saved = test_filetime();
    // The clock counts units of 100 nanoseconds, so a minute is 60 x 10,000,000 = 600,000,000 of
    // them.
    test_filetime() -= uint64_t(minutes) * 600000000ull;
    std::string stamp = web_stamp_text();
    // The clock is shared with the code under test, so it must be put back before anything else
    // reads it.
    test_filetime() = saved;
    return stamp;
  }

  // A discussion of `count` messages by the authors, posted `age_days` ago.
  static void put_discussion(uint32_t number, uint32_t topic, const std::vector<int64_t>& authors,
                             uint8_t closed = 0, int age_days = 0) {
    server_transaction transaction;
    // The discussion and all its messages share this one stamp. For 32 days the clock goes back
    // 46,080 minutes.
    std::string stamp = stamp_minutes_ago(age_days * 24 * 60);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, forum_domain);
    put_u32le(row + discussion_id, number);
    put_u32le(row + discussion_topic, topic);
    std::memcpy(row + discussion_dtf, stamp.data(), 14);
    // The digit is made by adding to '0', so only numbers up to 9 give a readable subject; 4 gives
    // "Subject 4".
    put_utf16_field(row + discussion_subject, forum_name_units, u"Subject " + std::u16string(1, char16_t(u'0' + number)));
    // The first author also started the discussion, so `authors` must not be empty.
    put_i64le(row + discussion_author, authors[0]);
    // Each row that names a web user counts as one reference. With authors 100 and 101, user 100
    // gains two, for the discussion and message 1, and user 101 gains one. Without this, deleting
    // the rows would release references that were never counted.
    change_web_user_references(+1, authors[0]);
    put_u32le(row + discussion_last_message_nr, uint32_t(authors.size()));
    row[discussion_closed] = closed;
    insert_row(server_tables[table_discussion], row, sizeof row);
    for (size_t i = 0; i < authors.size(); ++i) {
      uint8_t m[message_row_size] = {};
      put_u32le(m + message_domain, forum_domain);
      put_u32le(m + message_discussion, number);
      // Message numbers start at 1, so the last one equals the number of authors stored in the
      // discussion row.
      put_u32le(m + message_nr, uint32_t(i + 1));
      put_u32le(m + message_topic, topic);
      put_i64le(m + message_author, authors[i]);
      change_web_user_references(+1, authors[i]);
      std::memcpy(m + message_posted, stamp.data(), 14);
      insert_row(server_tables[table_message], m, sizeof m);
    }
    uint8_t t[topic_row_size] = {};
    put_u32le(t + topic_domain, forum_domain);
    put_u32le(t + topic_id, topic);
    // Reads the panel's row first so that the update changes only the count and keeps the other
    // fields. It fails if put_panel was not called for this topic.
    ASSERT_TRUE(find_row(server_tables[table_topic], t, sizeof t, search_equal, "topic"));
    put_u32le(t + topic_message_count, get_u32le(t + topic_message_count) + uint32_t(authors.size()));
    update_row(server_tables[table_topic], t, sizeof t, "topic");
  }

  static std::vector<std::vector<uint8_t>> rows_of(server_table_slot slot, size_t size,
                                                   str_desc index) {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(size, 0);
    // `row` is both result and key: each step asks for the first row after the one it holds, until
    // none is left. `size` must be the row size of that table.
    for (uint16_t mode = search_first; find_row(server_tables[slot], row.data(), size, mode, index);
         mode = search_greater)
      rows.push_back(row);
    return rows;
  }

  // Every forum row and web-user row, to see whether an action changed any.
  static std::vector<std::vector<uint8_t>> forum_state() {
    std::vector<std::vector<uint8_t>> all;
    auto add = [&](server_table_slot slot, size_t size, str_desc index) {
      auto rows = rows_of(slot, size, index);
      all.insert(all.end(), rows.begin(), rows.end());
      // An empty entry marks the end of each table, so two states compare equal only if every
      // table matches by itself.
      all.push_back({});
    };
    add(table_topic, topic_row_size, "topic");
    add(table_discussion, discussion_row_size, "discussion");
    add(table_message, message_row_size, "msg");
    add(table_signaled, signaled_row_size, "msg");
    add(table_groupuser2, web_user_row_size, "user");
    add(table_forum_link, forum_link_row_size, "seq");
    add(table_msg_data, msg_data_row_size, "PRIMARY");
    return all;
  }

  // The journal's lines, the "[hh:mm] " stamp taken off.
  static std::vector<std::u16string> journal_lines() {
    std::vector<std::u16string> lines;
    uint8_t row[llg_row_size] = {};
    for (uint16_t mode = search_first;
         find_row(server_tables[table_llg], row, sizeof row, mode, "PRIMARY"); mode = search_greater) {
      std::u16string text;
      // The length counts UTF-16 units, each stored as two bytes with the low one first.
      for (uint32_t i = 0; i < get_u32le(row + llg_length); ++i)
        text += char16_t(get_u16le(row + llg_text + 2 * i));
      // A long line is spread over several rows; a continuation is joined to the line before it.
      if (row[llg_continued] && !lines.empty())
        lines.back() += text;
      else
        lines.push_back(text);
    }
    // The stamp is 8 units long and is cut after joining, since only the start of a line has one.
    // The minimum matters for shorter lines, where substr would throw.
    for (std::u16string& line : lines) line = line.substr(std::min<size_t>(8, line.size()));
    return lines;
  }

  // `row` must hold topic_row_size bytes. It goes in as the key, zero but for domain and topic,
  // and comes back as the full row; false means there is none. read_message and read_discussion
  // work the same way.
  static bool read_topic(uint32_t topic, uint8_t* row) {
    std::memset(row, 0, topic_row_size);
    put_u32le(row + topic_domain, forum_domain);
    put_u32le(row + topic_id, topic);
    return find_row(server_tables[table_topic], row, topic_row_size, search_equal, "topic");
  }
  static bool read_message(uint32_t discussion, uint32_t number, uint8_t* row) {
    std::memset(row, 0, message_row_size);
    put_u32le(row + message_domain, forum_domain);
    put_u32le(row + message_discussion, discussion);
    put_u32le(row + message_nr, number);
    return find_row(server_tables[table_message], row, message_row_size, search_equal, "msg");
  }
  static bool read_discussion(uint32_t number, uint8_t* row) {
    std::memset(row, 0, discussion_row_size);
    put_u32le(row + discussion_domain, forum_domain);
    put_u32le(row + discussion_id, number);
    return find_row(server_tables[table_discussion], row, discussion_row_size, search_equal,
                    "discussion");
  }

  // In place from before SetUp until after TearDown, as gtest builds and destroys the fixture
  // object around both.
  current_test_folder folder_here_;
};

}  // namespace tavrin::test
