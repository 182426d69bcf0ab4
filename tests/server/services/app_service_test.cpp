/*
 * Checks how app registrations, followers and queries pass between servers. Most tests feed in a
 * message with arrive(), then look at the rows of the two app tables, the messages sent out and
 * the script events queued. Reading sent messages or script events also empties their queue, so
 * each check sees only what happened since the last read. Time is a fake clock in 100-ns units: a
 * test moves it by hand and then calls ticks() to let the time-outs run.
 */
#include "server/services/app_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "messages_fixture.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_appfo.h"
#include "server/core/tables/layout_appif.h"

namespace tavrin {
namespace {

// Each constant is one byte that fills a whole identifier, 8 bytes for a server and 16 for a user,
// so comparing a single byte is enough to tell who is meant.
constexpr uint8_t own = 0xAA, far = 0xCC, other = 0xDD;
constexpr uint8_t registering = 0x11, par1 = 0x21, par2 = 0x22, listed = 0x31, asked = 0x41,
                  leaving = 0x51;
constexpr uint32_t attachment1 = 0x80000100, attachment2 = 0x80000101;

class AppServiceTest : public test::MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    store_server(far, 13600, 2);
    store_server(other, 13700, 3);
    // The query test expects its script events to be addressed to these two items.
    for (uint32_t a : {attachment1, attachment2}) store_script_item(a, 1, "app");
  }
  // One app message arriving inside the channel-6 transaction.
  void arrive(uint8_t from, uint32_t kind, uint8_t user, const char* app,
              const std::vector<uint8_t>& text) {
    server_transaction transaction;
    std::vector<uint8_t> name = name32(app);
    // The length is passed in 16-bit units: a registration of 328 bytes goes in as 164.
    treat_app_message(id(from).data(), kind, sig(user).data(), name.data(),
                      uint16_t(text.size() / 2), text.data());
  }
  // Builds a registration text: the attachment at 0, the status at 4, then 20 slots of 16 bytes
  // for listed users, 8 + 20 * 16 = 328 bytes. Unused slots stay zero, and the list may hold 20
  // users at most.
  static std::vector<uint8_t> registration(uint32_t attachment, uint32_t status,
                                           std::vector<uint8_t> list) {
    std::vector<uint8_t> text(328, 0);
    put_u32le(text.data(), attachment);
    put_u32le(text.data() + 4, status);
    for (size_t i = 0; i < list.size(); ++i) std::memset(text.data() + 8 + 16 * i, list[i], 16);
    return text;
  }
  void ticks(int n) {
    server_transaction transaction;
    for (int i = 0; i < n; ++i) send_queued_messages_and_timeouts();
  }
  // Stores a follower row whose visible field is still 0, so that a later registration has
  // something to change. The server far and attachment 7 are the address where par is to be told.
  void store_follower(uint8_t user, uint8_t par, const char* app) {
    uint8_t row[app_follower_row_size] = {};
    std::memset(row + app_follower_user, user, 16);
    std::memset(row + app_follower_par, par, 16);
    std::memcpy(row + app_follower_app, app, std::strlen(app));
    put_i64le(row + app_follower_time, int64_t(test::fake_filetime));
    std::memset(row + app_follower_server, far, 8);
    put_u32le(row + app_follower_attachment, 7);
    ASSERT_EQ(db_insert(server_tables[table_appfo], row, sizeof row), 0);
  }
  // The follower row, or an empty vector when there is none.
  std::vector<uint8_t> follower(uint8_t user, uint8_t par, const char* app) {
    // Only the key fields (user, par and app) are filled in before the search; the found row then
    // supplies the rest. A caller that reads fields straight from the result needs the row to
    // exist.
    std::vector<uint8_t> row(app_follower_row_size, 0);
    std::memset(row.data() + app_follower_user, user, 16);
    std::memset(row.data() + app_follower_par, par, 16);
    std::memcpy(row.data() + app_follower_app, app, std::strlen(app));
    if (db_retrieve(server_tables[table_appfo], row.data(), row.size(), search_equal, "user") != 0)
      return {};
    return row;
  }
  bool has_registration(uint8_t user, const char* app) {
    uint8_t row[app_info_row_size] = {};
    std::memset(row + app_info_user, user, 16);
    std::memcpy(row + app_info_app, app, std::strlen(app));
    return db_retrieve(server_tables[table_appif], row, sizeof row, search_equal, "user") == 0;
  }
  static size_t count_kind(const std::vector<test::sent_message>& sent, uint32_t kind) {
    size_t n = 0;
    for (const auto& m : sent) n += m.kind == kind;
    return n;
  }
};

TEST_F(AppServiceTest, StatusDecidesWhoSeesTheUser) {
  // Status 1 shows the user to everyone, status 2 only to the users on the list. Both cases list
  // par1 alone, so par2 makes the difference. Each case has its own app name, which keeps the rows
  // apart.
  struct {
    const char* app;
    uint32_t status;
    uint32_t visible1, visible2;
  } cases[] = {{"everyone", 1, 1, 1}, {"listed", 2, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    store_follower(registering, par1, c.app);
    store_follower(registering, par2, c.app);
    arrive(far, 2, registering, c.app, registration(attachment1, c.status, {par1}));
    EXPECT_TRUE(has_registration(registering, c.app));
    EXPECT_EQ(get_u32le(follower(registering, par1, c.app).data() + app_follower_visible),
              c.visible1);
    EXPECT_EQ(get_u32le(follower(registering, par2, c.app).data() + app_follower_visible),
              c.visible2);
    // Each change is told to the server of par's attachment.
    std::vector<test::sent_message> sent = sent_messages();
    // Both rows start as not visible, so only a row that turns visible causes a message: two for
    // status 1, one for status 2.
    EXPECT_EQ(count_kind(sent, 6), size_t(c.visible1 + c.visible2));
    for (const auto& m : sent) {
      if (m.kind != 6) continue;
      EXPECT_EQ(m.target, far);
      EXPECT_EQ(m.user, registering);
      // The 7 is the attachment that store_follower put in the row, and the word after it is the
      // new visible state.
      EXPECT_EQ(get_u32le(m.text.data() + 24), 7u);
      EXPECT_EQ(get_u32le(m.text.data() + 28), 1u);
    }
  }
}

TEST_F(AppServiceTest, FollowerChangesOnlyWhenTheRegistrationMoves) {
  // Follower changes for the listed user go to that user's home server, so every kind 5 message
  // below must target far.
  store_home_servers(listed, {far});
  // The steps build on each other and must stay in this order: each one is compared with the
  // registration left by the step before. A new attachment is announced by an add alone, without a
  // removal of the old one.
  struct {
    uint32_t attachment;
    std::vector<uint8_t> list;
    size_t adds, removes;
  } steps[] = {
      {attachment1, {listed}, 1, 0},  // first registration
      {attachment1, {listed}, 0, 0},  // the same server, attachment and list
      {attachment2, {listed}, 1, 0},  // another attachment
      {attachment2, {}, 0, 1},        // the user is taken off the list
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    arrive(own, 2, registering, "chat", registration(s.attachment, 1, s.list));
    size_t adds = 0, removes = 0;
    for (const auto& m : sent_messages()) {
      if (m.kind != 5) continue;
      EXPECT_EQ(m.target, far);
      EXPECT_EQ(m.user, listed);
      // The text names the registering user first, then the attachment at 16 and a flag at 20,
      // where nonzero means add and 0 means remove.
      EXPECT_EQ(m.text[0], registering);
      EXPECT_EQ(get_u32le(m.text.data() + 16), s.attachment);
      (get_u32le(m.text.data() + 20) ? adds : removes)++;
    }
    EXPECT_EQ(adds, s.adds);
    EXPECT_EQ(removes, s.removes);
  }
}

TEST_F(AppServiceTest, FollowerRowFollowsTheListedUsersOwnRegistration) {
  // The follower message holds the registering user at 0, the attachment at 16, the add flag at 20
  // and the registering user's server at 24. The removal differs in the flag only.
  std::vector<uint8_t> add(32, 0), remove;
  std::memset(add.data(), registering, 16);
  put_u32le(add.data() + 16, attachment1);
  put_u32le(add.data() + 20, 1);
  std::memset(add.data() + 24, far, 8);
  remove = add;
  put_u32le(remove.data() + 20, 0);

  // The roles turn round here: the listed user owns the row and the registering user is its par.
  // With no registration of the listed user yet, the row starts as not visible and nobody is told.
  arrive(far, 5, listed, "chat", add);
  std::vector<uint8_t> row = follower(listed, registering, "chat");
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(get_u32le(row.data() + app_follower_visible), 0u);
  EXPECT_EQ(count_kind(sent_messages(), 6), 0u);
  // The listed user registers for everyone: the registering user's server hears it.
  arrive(own, 2, listed, "chat", registration(attachment2, 1, {}));
  std::vector<test::sent_message> sent = sent_messages();
  ASSERT_EQ(count_kind(sent, 6), 1u);
  // The target comes from the server stored at offset 24 of the add message.
  EXPECT_EQ(sent.back().target, far);
  EXPECT_EQ(get_u32le(follower(listed, registering, "chat").data() + app_follower_visible), 1u);
  // Removal clears the row beyond its key, for the 3-day purge.
  arrive(far, 5, listed, "chat", remove);
  row = follower(listed, registering, "chat");
  // The row itself must still be found after the removal; only its time and visible fields are
  // back to 0.
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(get_i64le(row.data() + app_follower_time), 0);
  EXPECT_EQ(get_u32le(row.data() + app_follower_visible), 0u);
}

TEST_F(AppServiceTest, QueriesAreToldApartAndTimeOutEmpty) {
  store_home_servers(asked, {far});
  std::vector<uint8_t> app = name32("chat");
  {
    server_transaction transaction;
    // The two queries share app and user and differ only in the attachment, so the number at the
    // start of each text is the only thing that can match an answer to its query.
    query_app_at_home_servers(app.data(), sig(asked).data(), attachment1);
    query_app_at_home_servers(app.data(), sig(asked).data(), attachment2);
  }
  std::vector<test::sent_message> sent = sent_messages();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.kind, 3u);
    EXPECT_EQ(m.target, far);
  }
  uint32_t second = get_u32le(sent[1].text.data());
  EXPECT_NE(get_u32le(sent[0].text.data()), second);

  // The answer repeats the query number at 0, then gives a server at 4, an attachment at 12 and a
  // 64-bit value at 16.
  std::vector<uint8_t> answer(24, 0);
  put_u32le(answer.data(), second);
  std::memset(answer.data() + 4, other, 8);
  put_u32le(answer.data() + 12, 0x1234);
  put_i64le(answer.data() + 16, 5);
  // Only the second query is answered, so a match by app and user alone would wake the wrong
  // attachment. The first query keeps its wait slot, which leaves one in use.
  arrive(far, 4, asked, "chat", answer);
  std::vector<test::queued_script_event> events = take_script_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].object_id, attachment2);
  EXPECT_EQ(events[0].event, script_event_app_response);
  ASSERT_EQ(events[0].data.size(), app_response_event_size);
  // The event data is the user (16 bytes), the app name (32), the server (8) and the attachment
  // (4), 60 bytes in all.
  EXPECT_EQ(events[0].data[0], asked);
  EXPECT_EQ(events[0].data[16], 'c');
  EXPECT_EQ(events[0].data[48], other);
  EXPECT_EQ(get_u32le(events[0].data.data() + 56), 0x1234u);
  EXPECT_EQ(app_wait_slots_in_use(), 1u);

  // 39000000 units are 3.9 s, when the open query must still wait. Another 0.2 s makes 4.1 s, past
  // its time-out.
  test::fake_filetime += 39000000;
  ticks(8);
  EXPECT_TRUE(take_script_events().empty());
  test::fake_filetime += 2000000;
  ticks(8);
  events = take_script_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].object_id, attachment1);
  // A time-out raises the same event with the server and the attachment, the last 12 bytes, all
  // zero.
  EXPECT_EQ(std::vector<uint8_t>(events[0].data.begin() + 48, events[0].data.end()),
            std::vector<uint8_t>(12, 0));
  EXPECT_EQ(app_wait_slots_in_use(), 0u);
}

TEST_F(AppServiceTest, LeavingUnregistersAtOnceOrAfterNinetySeconds) {
  store_home_servers(leaving, {far});
  // Kind 8 reports that the user left, kind 9 that the user is back, and kind 10 is the
  // unregistering sent to the home server. Reason 0 sends it at once; another reason waits 90 s,
  // and a return within that time cancels it.
  struct {
    const char* name;
    uint16_t reason;
    bool returns;
    size_t at_once, after_90s;
  } cases[] = {{"reason 0", 0, false, 1, 0},
               {"another reason", 3, false, 0, 1},
               {"another reason, back within 90 s", 3, true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> reason(2);
    put_u16le(reason.data(), c.reason);
    arrive(own, 8, leaving, "", reason);
    EXPECT_EQ(count_kind(sent_messages(), 10), c.at_once);
    // 60 s pass before the possible return, then 30 s and one unit more, just beyond the 90 s
    // limit.
    test::fake_filetime += 600000000;
    ticks(8);
    if (c.returns) arrive(own, 9, leaving, "", {});
    test::fake_filetime += 300000001;
    ticks(8);
    std::vector<test::sent_message> sent = sent_messages();
    EXPECT_EQ(count_kind(sent, 10), c.after_90s);
    for (const auto& m : sent) {
      EXPECT_EQ(m.target, far);
      EXPECT_EQ(m.user, leaving);
    }
    // Holds in every case, so a return has to free the wait slot as well.
    EXPECT_EQ(app_wait_slots_in_use(), 0u);
  }
}

TEST_F(AppServiceTest, UnregisteringAndForgetting) {
  store_home_servers(listed, {far});
  arrive(far, 2, registering, "a", registration(attachment1, 1, {listed}));
  // This registration comes from a different server, so the kind 10 message from far must leave it
  // in place.
  arrive(other, 2, registering, "b", registration(attachment2, 1, {}));
  // Never sent by this system, and a wrong length: both ignored.
  arrive(far, 2, registering, "c", registration(attachment1, 0, {}));
  std::vector<uint8_t> short_text = registration(attachment1, 1, {});
  // 326 bytes are 163 units where a registration has 164.
  short_text.resize(326);
  arrive(far, 2, registering, "d", short_text);
  EXPECT_FALSE(has_registration(registering, "c"));
  EXPECT_FALSE(has_registration(registering, "d"));
  // Drops the messages of the registrations, so that the counts below cover the kind 10 message
  // only.
  sent_messages();

  // Kind 10 removes what the sending server registered and tells the listed.
  arrive(far, 10, registering, "", {});
  EXPECT_FALSE(has_registration(registering, "a"));
  EXPECT_TRUE(has_registration(registering, "b"));
  std::vector<test::sent_message> sent = sent_messages();
  ASSERT_EQ(count_kind(sent, 7), 1u);
  EXPECT_EQ(sent[0].user, listed);
  EXPECT_EQ(sent[0].text[0], registering);

  // Registering through the built-in with no home-server row: stored here.
  std::vector<uint8_t> app = name32("e"), list(320, 0);
  {
    server_transaction transaction;
    register_app_at_home_servers(app.data(), 2, list.data(), sig(registering).data(), attachment1);
  }
  EXPECT_TRUE(has_registration(registering, "e"));
  store_follower(registering, par1, "b");
  // Unlike kind 10, kind 1 removes the user's registrations whichever server made them: "b" came
  // from other and "e" was stored locally. The follower row goes completely, not just its fields.
  arrive(far, 1, registering, "", {});
  EXPECT_FALSE(has_registration(registering, "b"));
  EXPECT_FALSE(has_registration(registering, "e"));
  EXPECT_TRUE(follower(registering, par1, "b").empty());
}

}  // namespace
}  // namespace tavrin
