// The forum rows: numbering, text and picture pages, the link number
// keeper, the same-person rule, and 10,000 random forum operations against
// a plain model of what must hold: every web-user and picture count equals
// the fields and links naming it, and nothing is left orphaned.
#include "web/forum_model.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/web/web_db_fixture.h"
#include "web/domain_forum.h"
#include "web/web_users.h"

namespace tavrin::test {
namespace {

// Runs the forum row functions against test tables, first in fixed sequences with exact expected
// numbers, then in a long random run. ForumModel builds rows and scans whole tables;
// ForumOperations changes the tables and an in-memory model in step, so that a later scan can
// compare the two. Row changes happen inside a server_transaction: put_users opens its own, while
// the other helpers rely on the one their caller holds. Picture references are counted by hand
// here: whoever inserts a link must already have taken one reference for it, and deleting the link
// gives it back.
class ForumModel : public WebDatabaseTest {
 protected:
  // Web users 1..n; users 5 and 6 share account 0x66.
  static void put_users(int n) {
    server_transaction transaction;
    for (int user = 1; user <= n; ++user) {
      uint8_t row[web_user_row_size] = {};
      put_i64le(row + web_user_number, user);
      // The number fills all sixteen cookie bytes, so cookies differ from user to user only while
      // n stays below 256.
      std::memset(row + web_user_cookie, user, 16);
      std::memcpy(row + web_user_expire, "20300414", 8);
      if (user >= 5) {
        row[web_user_has_account] = 1;
        std::memset(row + web_user_signature, 0x66, 16);
      }
      insert_row(server_tables[table_groupuser2], row, sizeof row);
    }
  }
  static uint32_t references_of(int64_t user) {
    uint8_t row[web_user_row_size];
    EXPECT_TRUE(user_row(user, row));
    return get_u32le(row + web_user_reference_count);
  }
  // Counts page rows, not pictures: one picture of 32769 bytes counts as two.
  static uint32_t image_pages() {
    return count_rows(table_forum_image, forum_image_row_size, "PRIMARY");
  }
  // Walks the table in index order. The same buffer is search key and result, so it must still
  // hold the last row when search_greater asks for the next one; rows receives copies.
  static std::vector<std::vector<uint8_t>> all_rows(server_table_slot slot, size_t size,
                                                    str_desc index) {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(size, 0);
    for (uint16_t mode = search_first; find_row(server_tables[slot], row.data(), size, mode, index);
         mode = search_greater)
      rows.push_back(row);
    return rows;
  }
  static std::vector<uint8_t> link_row(uint8_t typ, uint32_t domain, uint32_t discussion,
                                       uint32_t message, uint32_t nr, const signature& sig) {
    // The link field holds three 32-bit numbers, domain, discussion and message, in the same order
    // as the twelve-byte key at the start of a message row. check_invariants compares the two byte
    // for byte.
    std::vector<uint8_t> row(forum_link_row_size, 0);
    row[forum_link_typ] = typ;
    put_u32le(row.data() + forum_link_link, domain);
    put_u32le(row.data() + forum_link_link + 4, discussion);
    put_u32le(row.data() + forum_link_link + 8, message);
    put_u32le(row.data() + forum_link_nr, nr);
    std::memcpy(row.data() + forum_link_sig, sig.bytes, 16);
    // The stamp replaces the domain and discussion numbers of an upload link, so uploads built
    // from equal arguments still differ. Being static, it counts on through all tests of the
    // process.
    static uint64_t upload_stamp = 0;
    if (typ == forum_link_upload) put_u64le(row.data() + forum_link_link, ++upload_stamp);
    return row;
  }
};

// A reader kept across texts gives each text as a fresh read does, whether
// the next text is stored right after the last one read or anywhere else,
// is missing, deleted, empty (id 0), or lies before it.
TEST_F(ForumModel, TextsReadInTurnMatchSingleReads) {
  server_transaction transaction;
  // The lengths sit around the 484 bytes that fit one text row: 484 fills one, 485 needs two, 968
  // fills two exactly and 1000 needs three.
  std::vector<std::string> texts = {std::string(484, 'a'), std::string(485, 'b'), "c",
                                    std::string(968, 'd'), std::string(1000, 'e'), "f"};
  std::vector<uint64_t> ids;
  for (const std::string& text : texts)
    ids.push_back(store_message_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // Leaves a hole between stored texts, so the orders below also cross an id that once had rows.
  delete_message_text(ids[2]);
  const std::vector<std::vector<uint64_t>> orders = {
      {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]},
      {ids[5], ids[4], ids[3], ids[1], ids[0]},
      {ids[1], ids[3], ids[4], 0, ids[5], 99, ids[0], ids[1], ids[1]},
      {ids[3], ids[2], ids[3], ids[4], ids[5], ids[5] + 1, ids[0]},
  };
  for (const std::vector<uint64_t>& order : orders) {
    message_text_reader reader;
    // The string is reused for the whole order, so each read must replace what it holds. After the
    // 485 letters of ids[1], the deleted ids[2] has to give an empty text.
    std::string text = "left over";
    for (uint64_t id : order) {
      read_message_text(id, text, reader);
      EXPECT_EQ(text, read_message_text(id)) << "text " << id;
    }
  }
  // The loop above only compares two ways of reading with each other; this part compares with the
  // stored letters, going from a text of three rows to the one stored right after it.
  message_text_reader reader;
  std::string text;
  read_message_text(ids[4], text, reader);
  EXPECT_EQ(text, texts[4]);
  read_message_text(ids[5], text, reader);
  EXPECT_EQ(text, "f");
}

TEST_F(ForumModel, FirstNumbersTextPagesAndPicturePages) {
  server_transaction transaction;
  EXPECT_EQ(next_topic_id(3), 1u);
  EXPECT_EQ(next_topic_order(3), 1u);
  EXPECT_EQ(next_discussion_id(3), 1u);
  // Id and order are given different values to show that each is numbered on its own: 4 leads to
  // 5, and 9 leads to 10.
  uint8_t topic[topic_row_size] = {};
  put_u32le(topic + topic_domain, 3);
  put_u32le(topic + topic_id, 4);
  put_u32le(topic + topic_order, 9);
  insert_row(server_tables[table_topic], topic, sizeof topic);
  EXPECT_EQ(next_topic_id(3), 5u);
  EXPECT_EQ(next_topic_order(3), 10u);
  // Domains 2 and 4 lie on either side of domain 3, so a search for the highest number must not
  // run over into a neighbour's topics.
  EXPECT_EQ(next_topic_id(2), 1u);
  EXPECT_EQ(next_topic_id(4), 1u);

  // An empty text gets id 0 and no row: the next text still receives id 1 and is then the only row
  // in the table.
  EXPECT_EQ(store_message_text(nullptr, 0), 0u);
  std::string a(484, 'a'), b(485, 'b');
  uint64_t first = store_message_text(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(count_rows(table_msg_data, msg_data_row_size, "PRIMARY"), 1u);
  uint64_t second = store_message_text(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(count_rows(table_msg_data, msg_data_row_size, "PRIMARY"), 3u);
  EXPECT_EQ(read_message_text(second), b);
  // The second text follows directly in number, so the delete must stop at the end of the first
  // one's rows.
  delete_message_text(first);
  EXPECT_EQ(read_message_text(first), "");
  EXPECT_EQ(read_message_text(second), b);

  std::vector<uint8_t> picture(32768, 7);
  signature sig = store_forum_image(picture.size(), picture.data());
  EXPECT_EQ(image_pages(), 1u);
  // Storing equal bytes again adds a reference instead of pages, so it takes two releases, 2 to 1
  // to 0, before the page goes.
  store_forum_image(picture.size(), picture.data());
  EXPECT_EQ(image_pages(), 1u);
  std::vector<uint8_t> page0;
  auto rows = all_rows(table_forum_image, forum_image_row_size, "PRIMARY");
  EXPECT_EQ(get_u32le(rows[0].data() + forum_image_ref_count), 2u);
  release_forum_image(sig);
  EXPECT_EQ(image_pages(), 1u);
  release_forum_image(sig);
  EXPECT_EQ(image_pages(), 0u);
  // One byte more than 32768 needs a second page.
  picture.push_back(1);
  store_forum_image(picture.size(), picture.data());
  EXPECT_EQ(image_pages(), 2u);
}

TEST_F(ForumModel, TheHighestLinkNumberIsNeverGivenTwice) {
  server_transaction transaction;
  std::vector<uint8_t> picture(10, 3);
  signature sig = store_forum_image(picture.size(), picture.data());
  // With the reference from storing, these make three, one for each link inserted below. The
  // picture therefore lasts until the third link is deleted.
  add_forum_image_reference(sig);
  add_forum_image_reference(sig);
  auto a = link_row(forum_link_upload, 0, 0, 0, 0, sig);
  auto b = link_row(forum_link_upload, 0, 0, 0, 0, sig);
  auto c = link_row(forum_link_upload, 0, 0, 0, 0, sig);
  EXPECT_EQ(insert_forum_link(a.data()), 1u);
  EXPECT_EQ(insert_forum_link(b.data()), 2u);
  delete_forum_link(b.data());  // the highest: a keeper holds 2
  // Link a and the keeper. Without the keeper the highest number left would be 1, and the next
  // link would be given 2 again.
  EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 2u);
  EXPECT_EQ(insert_forum_link(c.data()), 3u);
  EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 2u);  // keeper gone
  delete_forum_link(a.data());  // not the highest: no keeper
  EXPECT_EQ(count_rows(table_forum_link, forum_link_row_size, "seq"), 1u);
  EXPECT_EQ(image_pages(), 1u);
  delete_forum_link(c.data());
  EXPECT_EQ(image_pages(), 0u);
  // No link to the picture remains, yet the highest number given is still known.
  EXPECT_EQ(last_forum_link_seq(), 3u);
}

TEST_F(ForumModel, SamePersonAndReferences) {
  put_users(6);
  server_transaction transaction;
  EXPECT_TRUE(same_web_person(1, 1));
  EXPECT_FALSE(same_web_person(1, 2));  // two guests
  EXPECT_TRUE(same_web_person(5, 6));   // one account
  // User 99 has no row, so there is no account to match.
  EXPECT_FALSE(same_web_person(5, 99));
  change_web_user_references(1, 3);
  change_web_user_references(0, 0);
  EXPECT_EQ(references_of(3), 1u);
  // A user is queued only once nothing names it any more: not at a count of 1, but after the
  // change back to 0.
  EXPECT_FALSE(queued(3));
  change_web_user_references(-1, 3);
  EXPECT_TRUE(queued(3));
}

// The plain model of the random operations.
struct model_message {
  int64_t author = 0, signaled_by = 0, deleted_by = 0;
  // The last number given to a picture of this message; attach raises it first, so the first
  // picture is number 1.
  uint32_t pictures = 0;
};
struct model_discussion {
  int64_t author = 0;
  // Message nr is at index nr - 1. Marking a message deleted keeps its entry, so the size is also
  // the last number given.
  std::vector<model_message> messages;
};
struct model_upload {
  std::vector<uint8_t> row;
};

class ForumOperations : public ForumModel {
 protected:
  void SetUp() override {
    ForumModel::SetUp();
    put_users(users);
    // Sizes are 100, 20100, 40100 and 60100 bytes: the first two fit one page of 32768, the others
    // need two. The fill byte differs too, so no two share a signature.
    for (int i = 0; i < 4; ++i) pictures.push_back(std::vector<uint8_t>(size_t(100 + i * 20000), uint8_t(i + 1)));
  }

  void new_discussion(uint32_t domain, int64_t author) {
    uint32_t id = next_discussion_id(domain);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, domain);
    put_u32le(row + discussion_id, id);
    put_i64le(row + discussion_author, author);
    put_u32le(row + discussion_last_message_nr, 0);
    insert_row(server_tables[table_discussion], row, sizeof row);
    // This reference is for the discussion's own author field. The post below takes another for
    // the first message, so a new discussion adds two to its author's count.
    change_web_user_references(1, author);
    forums[domain][id].author = author;
    post(domain, id, author);
  }
  void post(uint32_t domain, uint32_t discussion, int64_t author) {
    model_discussion& d = forums[domain][discussion];
    uint32_t nr = uint32_t(d.messages.size()) + 1;
    uint8_t row[message_row_size] = {};
    put_u32le(row + message_domain, domain);
    put_u32le(row + message_discussion, discussion);
    put_u32le(row + message_nr, nr);
    put_i64le(row + message_author, author);
    // Lengths run from 0 to 1199, which covers the empty text with id 0 and texts of one to three
    // rows.
    std::string text(size_t(random() % 1200), 't');
    put_u64le(row + message_text_id,
              store_message_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    insert_row(server_tables[table_message], row, sizeof row);
    change_web_user_references(1, author);
    d.messages.push_back(model_message{author, 0, 0, 0});
    // Only the key is set before the search; find_row fills in the rest, so the update changes the
    // last number and keeps the author.
    uint8_t disc[discussion_row_size] = {};
    put_u32le(disc + discussion_domain, domain);
    put_u32le(disc + discussion_id, discussion);
    ASSERT_TRUE(find_row(server_tables[table_discussion], disc, sizeof disc, search_equal, "discussion"));
    put_u32le(disc + discussion_last_message_nr, nr);
    update_row(server_tables[table_discussion], disc, sizeof disc, "discussion");
  }
  bool read_message(uint32_t domain, uint32_t discussion, uint32_t nr, uint8_t* row) {
    std::memset(row, 0, message_row_size);
    put_u32le(row + message_domain, domain);
    put_u32le(row + message_discussion, discussion);
    put_u32le(row + message_nr, nr);
    return find_row(server_tables[table_message], row, message_row_size, search_equal, "msg");
  }
  // Deletes the signaled row at once but changes the message only in the caller's buffer, so the
  // caller must write it back with update_row.
  void withdraw_signal(uint8_t* row, model_message& m) {
    if (!row[message_signaled]) return;
    uint8_t signal[signaled_row_size] = {};
    std::memcpy(signal, row, 12);
    delete_row(server_tables[table_signaled], signal, sizeof signal, "msg");
    row[message_signaled] = 0;
    // The count must drop before the next line clears the field that names the user.
    change_web_user_references(-1, get_i64le(row + message_signaled_by));
    put_i64le(row + message_signaled_by, 0);
    m.signaled_by = 0;
  }
  void signal(uint32_t domain, uint32_t discussion, uint32_t nr, int64_t user, bool on) {
    uint8_t row[message_row_size];
    ASSERT_TRUE(read_message(domain, discussion, nr, row));
    model_message& m = forums[domain][discussion].messages[nr - 1];
    // A message that is already signaled or deleted is left alone, so it never counts more than
    // one signaling user.
    if (on && !row[message_signaled] && !row[message_deleted]) {
      row[message_signaled] = 1;
      put_i64le(row + message_signaled_by, user);
      change_web_user_references(1, user);
      m.signaled_by = user;
      uint8_t signal_row[signaled_row_size] = {};
      std::memcpy(signal_row, row, 12);
      insert_row(server_tables[table_signaled], signal_row, sizeof signal_row);
    } else if (!on) {
      withdraw_signal(row, m);
    }
    update_row(server_tables[table_message], row, sizeof row, "msg");
  }
  void mark_deleted(uint32_t domain, uint32_t discussion, uint32_t nr, int64_t user) {
    uint8_t row[message_row_size];
    ASSERT_TRUE(read_message(domain, discussion, nr, row));
    model_message& m = forums[domain][discussion].messages[nr - 1];
    // A second deletion must not replace the first user, whose reference would then never be given
    // back.
    if (row[message_deleted]) return;
    withdraw_signal(row, m);
    row[message_deleted] = 1;
    put_i64le(row + message_deleted_by, user);
    change_web_user_references(1, user);
    m.deleted_by = user;
    update_row(server_tables[table_message], row, sizeof row, "msg");
  }
  void upload(int64_t user) {
    const std::vector<uint8_t>& picture = pictures[random() % pictures.size()];
    signature sig = store_forum_image(picture.size(), picture.data());
    model_upload u{link_row(forum_link_upload, 0, 0, 0, 0, sig)};
    // The link's user takes no reference: check_invariants adds up only the fields of discussions
    // and messages.
    put_i64le(u.row.data() + forum_link_user, user);
    insert_forum_link(u.row.data());
    // Copied after the insert, so the model keeps the row as the insert left it for the later
    // delete.
    uploads.push_back(u);
  }
  void attach(uint32_t domain, uint32_t discussion, uint32_t nr) {
    if (uploads.empty()) return;
    const model_upload& u = uploads[random() % uploads.size()];
    signature sig;
    std::memcpy(sig.bytes, u.row.data() + forum_link_sig, 16);
    model_message& m = forums[domain][discussion].messages[nr - 1];
    // The message link needs its own reference, so the picture stays when release_upload deletes
    // the upload link it came from.
    add_forum_image_reference(sig);
    auto row = link_row(forum_link_message, domain, discussion, nr, ++m.pictures, sig);
    insert_forum_link(row.data());
  }
  void release_upload() {
    if (uploads.empty()) return;
    size_t i = random() % uploads.size();
    delete_forum_link(uploads[i].row.data());
    uploads.erase(uploads.begin() + long(i));
  }
  void delete_discussion(uint32_t domain, uint32_t discussion) {
    model_discussion& d = forums[domain][discussion];
    // Messages marked deleted still have rows, so every number from 1 up is removed here.
    for (uint32_t nr = 1; nr <= d.messages.size(); ++nr) delete_message(domain, discussion, nr);
    uint8_t row[discussion_row_size] = {};
    put_u32le(row + discussion_domain, domain);
    put_u32le(row + discussion_id, discussion);
    delete_row(server_tables[table_discussion], row, sizeof row, "discussion");
    // d refers into forums, so its author must be read before the erase below destroys it.
    change_web_user_references(-1, d.author);
    forums[domain].erase(discussion);
  }

  // Every count equals the fields and links naming it; nothing is orphaned.
  void check_invariants() {
    std::map<int64_t, uint32_t> named;
    for (auto& row : all_rows(table_discussion, discussion_row_size, "discussion"))
      ++named[get_i64le(row.data() + discussion_author)];
    std::set<uint64_t> texts;
    std::set<std::vector<uint8_t>> signaled_messages, message_keys;
    uint32_t model_messages = 0;
    for (auto& [domain, discussions] : forums)
      for (auto& [id, d] : discussions) model_messages += uint32_t(d.messages.size());
    auto messages = all_rows(table_message, message_row_size, "msg");
    ASSERT_EQ(messages.size(), model_messages);
    for (auto& row : messages) {
      // One message can name the same user up to three times, and each naming counts.
      for (uint32_t field : {uint32_t(message_author), uint32_t(message_signaled_by),
                             uint32_t(message_deleted_by)})
        ++named[get_i64le(row.data() + field)];
      if (uint64_t id = get_u64le(row.data() + message_text_id)) texts.insert(id);
      std::vector<uint8_t> key(row.begin(), row.begin() + 12);
      message_keys.insert(key);
      if (row[message_signaled]) signaled_messages.insert(key);
    }
    // Number 0 means nobody, as in the signaled_by field of a message without a signal.
    named.erase(0);
    // Looking up a user that nothing names yields 0, so users without references are checked as
    // well.
    for (int64_t user = 1; user <= users; ++user)
      ASSERT_EQ(references_of(user), named[user]) << "user " << user;
    std::set<uint64_t> stored_texts;
    for (auto& row : all_rows(table_msg_data, msg_data_row_size, "PRIMARY"))
      stored_texts.insert(get_u64le(row.data() + msg_data_id));
    // Equality works both ways: it finds a message whose text is gone and a text that no message
    // names.
    ASSERT_EQ(stored_texts, texts);
    std::set<std::vector<uint8_t>> signals;
    for (auto& row : all_rows(table_signaled, signaled_row_size, "msg"))
      signals.insert(std::vector<uint8_t>(row.begin(), row.begin() + 12));
    ASSERT_EQ(signals, signaled_messages);
    std::map<std::vector<uint8_t>, uint32_t> links_of_picture;
    for (auto& row : all_rows(table_forum_link, forum_link_row_size, "seq")) {
      // A keeper holds a number, not a picture, so it must not count as a reference.
      if (row[forum_link_typ] == forum_link_keeper) continue;
      links_of_picture[std::vector<uint8_t>(row.begin() + forum_link_sig,
                                            row.begin() + forum_link_sig + 16)]++;
      if (row[forum_link_typ] == forum_link_message) {
        ASSERT_TRUE(message_keys.count(std::vector<uint8_t>(row.begin() + forum_link_link,
                                                            row.begin() + forum_link_link + 12)));
      }
    }
    // The count is read from page 0 alone, so a picture of two pages is entered once.
    std::map<std::vector<uint8_t>, uint32_t> counted;
    for (auto& row : all_rows(table_forum_image, forum_image_row_size, "PRIMARY"))
      if (get_u32le(row.data() + forum_image_page) == 0)
        counted[std::vector<uint8_t>(row.begin(), row.begin() + 16)] =
            get_u32le(row.data() + forum_image_ref_count);
    ASSERT_EQ(counted, links_of_picture);
  }

  uint32_t random() { return uint32_t(engine()); }
  int64_t any_user() { return 1 + random() % users; }

  static constexpr int users = 6;
  // The fixed seed makes a failing step repeatable. Every choice draws from this one engine, so an
  // added or removed draw changes all later steps.
  std::mt19937 engine{20300315};
  std::vector<std::vector<uint8_t>> pictures;
  std::map<uint32_t, std::map<uint32_t, model_discussion>> forums;  // domain -> id -> discussion
  std::vector<model_upload> uploads;
};

TEST_F(ForumOperations, RandomOperationsKeepEveryCountAndLeaveNoOrphans) {
  for (int step = 0; step < 10000; ++step) {
    server_transaction transaction;
    uint32_t domain = 1 + random() % 3;
    auto& discussions = forums[domain];
    uint32_t kind = random() % 100;
    // An empty domain must get a discussion first, as the picks below divide by the number of
    // discussions. Each discussion starts with one message, so the pick of nr is never a division
    // by zero either.
    if (discussions.empty() || kind < 12) {
      new_discussion(domain, any_user());
      continue;
    }
    auto it = discussions.begin();
    std::advance(it, random() % discussions.size());
    uint32_t id = it->first;
    uint32_t nr = 1 + random() % uint32_t(it->second.messages.size());
    if (kind < 40) post(domain, id, any_user());
    else if (kind < 52) signal(domain, id, nr, any_user(), true);
    else if (kind < 60) signal(domain, id, nr, 0, false);
    else if (kind < 66) mark_deleted(domain, id, nr, any_user());
    else if (kind < 76) upload(any_user());
    else if (kind < 86) attach(domain, id, nr);
    else if (kind < 92) release_upload();
    else if (kind < 98) delete_discussion(domain, id);
    else {
      // Uploads belong to no domain here, so the model keeps them when a whole forum goes.
      delete_domain_forum(domain);
      forums.erase(domain);
    }
    if (step % 1000 == 999) {
      SCOPED_TRACE(step);
      check_invariants();
      // A failed ASSERT leaves only check_invariants, so the loop has to stop the test itself.
      if (HasFatalFailure()) return;
    }
  }
  // Takes everything down: the forums first, then the uploads that outlive them. After that no
  // link holds a picture and no field names a user, so the counts below must all be zero.
  server_transaction transaction;
  for (uint32_t domain = 1; domain <= 3; ++domain) {
    delete_domain_forum(domain);
    forums.erase(domain);
  }
  while (!uploads.empty()) release_upload();
  check_invariants();
  EXPECT_EQ(count_rows(table_topic, topic_row_size, "topic"), 0u);
  EXPECT_EQ(count_rows(table_discussion, discussion_row_size, "discussion"), 0u);
  EXPECT_EQ(count_rows(table_message, message_row_size, "msg"), 0u);
  EXPECT_EQ(count_rows(table_msg_data, msg_data_row_size, "PRIMARY"), 0u);
  EXPECT_EQ(image_pages(), 0u);
  for (int64_t user = 1; user <= users; ++user) EXPECT_EQ(references_of(user), 0u);
}

}  // namespace
}  // namespace tavrin::test
