// The avatar built-ins run by scripts: account fields of known and unknown
// avatars, online state, headings, ranks and their changes, the avatars
// near an object, and the arms of worn objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/seat_records.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Scripts run on object 100, which lies on area (3, 4) of domain 9, and their said text and result
// are compared as one string. A test first prepares the state a built-in reads: account rows,
// member rows, or sessions with a position in their relay record. Most then go through touched_by,
// which hands the script the key of a chosen avatar as k. An avatar is named by one byte repeated
// 16 times, so 0x22 is the same person in accounts, sessions and member rows.
class AvatarBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    put_domain(9, u"Isle");
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  }
  void TearDown() override {
    // Seat records are released for all session numbers, whichever a test used, and before the
    // base fixture is torn down, so an ending flag set here does not reach the next test.
    for (uint32_t s = 0; s < session_count; s++) {
      section_guard guard(session_lock());
      release_seat_record(s);
    }
    ServerBuiltinsTest::TearDown();
  }
  // Inserts an account whose fields hold distinct values, so a built-in reading the wrong field
  // shows up. The name is copied without a length check and must fit the record.
  static void put_person(uint8_t who, const std::u16string& name) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    avatar_name_record record;
    std::copy(name.begin(), name.end(), record.name.begin());
    record.write(row + account_current_name);
    row[account_time_zone] = 0xFE;  // -2
    row[account_gender] = 2;
    const std::u16string title = u"Captain";
    // The title is stored as two bytes a unit, and the zeroed row behind it ends the text.
    for (size_t i = 0; i < title.size(); i++) put_u16le(row + account_profile_block + 2 * i, title[i]);
    put_u32le(row + account_profile_value, 33);
    row[account_profile_login_flag] = 1;
    put_f32le(row + account_experience, 7.5f);
    server_transaction t;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  // A coordinate holds the area number in its top byte and the millimetres within the area from
  // bit 8 up. Area 3 at 1000 mm is 3 << 24 | 1000 << 8. The millimetres must stay below 65536 or
  // they would spill into the area number.
  static void place(uint32_t session, uint8_t x, uint8_t y, uint16_t heading, uint32_t mm = 1000) {
    section_guard guard(session_lock());
    put_u32le(relay_record(session).move + move_x, uint32_t{x} << 24 | mm << 8);
    put_u32le(relay_record(session).move + move_y, uint32_t{y} << 24 | 1000u << 8);
    put_u32le(relay_record(session).move + move_z, 900u << 8);
    put_u16le(relay_record(session).move + move_heading, heading);
  }
  static std::string touched_by(uint8_t who, const std::string& body) {
    uint8_t avatar[16];
    std::memset(avatar, who, 16);
    return run("event touch() { key k = touched_avatar(); " + body + " }", 100, 2, avatar, true);
  }
};

TEST_F(AvatarBuiltinsTest, AccountFieldsOfKnownAndUnknownAvatars) {
  put_person(0x22, u"Zoe");
  struct field_case {
    uint8_t who;
    std::string expression, said;
  };
  // Each expression is asked for 0x22, who has an account, and for 0x33, who has none. The full
  // stop added to the title makes an empty title visible in the said text.
  const field_case cases[] = {
      {0x22, "avatar_name(k)", "Zoe"},
      {0x33, "avatar_name(k)", "(unknown)"},
      {0x22, "itos(avatar_gender(k))", "2"},
      {0x33, "itos(avatar_gender(k))", "0"},
      {0x22, "itos(avatar_timezone(k))", "-2"},
      {0x33, "itos(avatar_timezone(k))", "0"},
      {0x22, "itos(avatar_language(k))", "33"},
      {0x33, "itos(avatar_language(k))", "-1"},
      {0x22, "itos(avatar_adult(k))", "1"},
      {0x33, "itos(avatar_adult(k))", "-1"},
      {0x22, "itos(avatar_experience(k))", "3"},  // trunc(log2(8.5))
      {0x33, "itos(avatar_experience(k))", "-1"},
      {0x22, "avatar_title(k) + \".\"", "Captain."},
      {0x33, "avatar_title(k) + \".\"", "."},
  };
  for (const field_case& c : cases)
    EXPECT_EQ(touched_by(c.who, "say(" + c.expression + ");"), "SUCCESS | said " + c.said + " | globals") << c.expression;
}

TEST_F(AvatarBuiltinsTest, OnlineStateCountsNoClosingSession) {
  log_in(2, 0x22);
  log_in(3, 0x33);
  EXPECT_EQ(touched_by(0x22, "say(btos(avatar_online(k)) + itos(avatars_online_count()));"),
            "SUCCESS | said true2 | globals");
  {
    section_guard guard(session_lock());
    // Session 2 stays logged in but no longer counts, so the total falls from 2 to 1. The braces
    // give the lock back before the next script runs.
    seat_record_of(2).ending = true;
  }
  EXPECT_EQ(touched_by(0x22, "say(btos(avatar_online(k)) + itos(avatars_online_count()));"),
            "SUCCESS | said false1 | globals");
  EXPECT_EQ(touched_by(0x44, "say(btos(avatar_online(k)));"), "SUCCESS | said false | globals");
}

TEST_F(AvatarBuiltinsTest, HeadingsTurnIntoDegreesFromMinus180) {
  log_in(2, 0x22);
  // A full turn is 65536 steps and the upper half counts as negative, so 0x8000 is -180. 0xFFFF is
  // about -0.005 degrees and gives -1, which shows rounding down rather than towards zero.
  const std::pair<uint16_t, std::string> cases[] = {{0, "0"}, {0x4000, "90"}, {0x8000, "-180"}, {0xFFFF, "-1"}};
  for (const auto& [heading, degrees] : cases) {
    place(2, 3, 4, heading);
    EXPECT_EQ(touched_by(0x22, "say(itos(avatar_z_rotation(k)));"), "SUCCESS | said " + degrees + " | globals");
  }
}

TEST_F(AvatarBuiltinsTest, RanksInTheDomainOfTheObject) {
  put_member(9, 0x22, 4);
  put_member(9, 0x33, 0);
  EXPECT_EQ(touched_by(0x22, "say(itos(avatar_rank(k)) + btos(has_rank(k)));"), "SUCCESS | said 4true | globals");
  // A member of rank 0 still has a rank: has_rank goes by the member row, while avatar_rank says 0
  // with or without one.
  EXPECT_EQ(touched_by(0x33, "say(itos(avatar_rank(k)) + btos(has_rank(k)));"), "SUCCESS | said 0true | globals");
  EXPECT_EQ(touched_by(0x44, "say(itos(avatar_rank(k)) + btos(has_rank(k)));"), "SUCCESS | said 0false | globals");
  put_object(owned_object(101, area_of(60, 60), 1, 0x11));  // free land
  uint8_t avatar[16];
  std::memset(avatar, 0x22, 16);
  EXPECT_EQ(run("event touch() { say(btos(has_rank(touched_avatar()))); }", 101, 2, avatar),
            "SUCCESS | said false | globals");
}

TEST_F(AvatarBuiltinsTest, RankChangesFollowTheGrantersRank) {
  put_person(0x22, u"Zoe");
  put_member(9, 0x11, 5);  // the owner of the object grants
  struct rank_case {
    std::string call;
    std::string outcome;
    int expected_rank;  // of 0x22 afterwards, -2: no member row
  };
  // The cases share one member row, so their order matters. 7 and -2 are refused as arguments and
  // make no row. 6 is accepted as an argument but lies above the granter's 5, so the script goes
  // on and the rank stays 0.
  const rank_case cases[] = {
      {"set_avatar_rank(k, 7);", "E_BAD_ARGUMENT | globals", -2},
      {"set_avatar_rank(k, -2);", "E_BAD_ARGUMENT | globals", -2},
      {"set_avatar_rank(k, 6); say(\"on\");", "SUCCESS | said on | globals", 0},  // the row is made, no change
      {"set_avatar_rank(k, 3);", "SUCCESS | globals", 3},
      {"set_avatar_rank(k, -1);", "SUCCESS | globals", -1},
  };
  for (const rank_case& c : cases) {
    EXPECT_EQ(touched_by(0x22, c.call), c.outcome) << c.call;
    uint8_t row[member_row_size];
    uint8_t who[16];
    std::memset(who, 0x22, 16);
    const bool member = read_member_row(9, who, row);
    // The rank is a signed byte, so a stored 0xFF reads as -1. No call can set -2, which leaves it
    // free to mean a missing row.
    EXPECT_EQ(member ? int(int8_t(row[member_rank])) : -2, c.expected_rank) << c.call;
  }
}

TEST_F(AvatarBuiltinsTest, NegativeRanksNeedAGranterOfThree) {
  put_person(0x22, u"Zoe");
  put_member(9, 0x11, 2);
  put_member(9, 0x22, 0);
  // A granter of rank 2 may set 1 but not -1, and the refusal is silent: the script goes on and
  // reads the old rank.
  EXPECT_EQ(touched_by(0x22, "set_avatar_rank(k, -1); say(itos(avatar_rank(k)));"), "SUCCESS | said 0 | globals");
  EXPECT_EQ(touched_by(0x22, "set_avatar_rank(k, 1); say(itos(avatar_rank(k)));"), "SUCCESS | said 1 | globals");
}

TEST_F(AvatarBuiltinsTest, NextAvatarWalksTheSessionsNearTheObject) {
  std::vector<uint8_t> near = owned_object(102, area_of(3, 4), 2, 0x11);
  put_u16le(near.data() + object_x_mm, 1000);
  put_u16le(near.data() + object_y_mm, 1000);
  put_object(near);
  for (uint32_t s : {2u, 5u, 7u}) log_in(s, static_cast<uint8_t>(0x20 + s));
  place(2, 3, 4, 0);
  place(5, 9, 9, 0);            // areas away
  place(7, 3, 4, 0, 60000);     // 59 m away on the same area
  {
    section_guard guard(session_lock());
    seat_record_of(7).ending = false;
  }
  // The walk starts from a negative n, and n comes back as one more than the session found: 3 for
  // session 2, 8 for session 7. Session 5 is passed over, and at the end n is 0 with a key that is
  // not online.
  EXPECT_EQ(run("event start() { int n = -5; key k; int i; for (i = 0; i < 3; i++) { k = next_avatar(ref n); "
                "say(itos(n) + \" \" + btos(avatar_online(k))); } }",
                102),
            "SUCCESS | said 3 true | said 8 true | said 0 false | globals");
}

TEST_F(AvatarBuiltinsTest, WorldPositionsAreTheFeetInTheWorldOrAtTheSavedPlace) {
  put_person(0x22, u"Zoe");
  put_person(0x55, u"Max");
  {
    // Max logged out at area (7, 8), 2 m and 3 m in, 1 m above level 0.
    server_transaction t;
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, 0x55, 16);
    // The row holds the signature as search key, then the whole account, so the update changes the
    // saved place and keeps the name.
    ASSERT_TRUE(find_row(server_tables[table_signature2], row, sizeof row, search_equal, "signature"));
    put_u32le(row + account_saved_place, 7u << 24 | 2000u << 8);
    put_u32le(row + account_saved_place + 4, 8u << 24 | 3000u << 8);
    put_u32le(row + account_saved_place + 8, 1000u << 8);
    update_row(server_tables[table_signature2], row, sizeof row, "signature");
  }
  log_in(2, 0x22);
  place(2, 3, 4, 0, 1500);
  const std::string say_position =
      "world_position p = avatar_world_position(k); say(itos(p.x) + \" \" + itos(p.y) + \" \" + itos(p.z));";
  struct place_case {
    uint8_t who;
    std::string said;
  };
  // Heights come out 900 mm lower than stored: the session's 900 gives 0 and Max's saved 1000
  // gives 100. 0x66 has neither session nor account and gets zeros.
  const place_case cases[] = {
      {0x22, std::to_string(3u << 24 | 1500u << 8) + " " + std::to_string(4u << 24 | 1000u << 8) + " 0"},
      {0x55, std::to_string(7u << 24 | 2000u << 8) + " " + std::to_string(8u << 24 | 3000u << 8) + " " +
                 std::to_string(100u << 8)},
      {0x66, "0 0 0"},
  };
  for (const place_case& c : cases)
    EXPECT_EQ(touched_by(c.who, say_position), "SUCCESS | said " + c.said + " | globals") << int{c.who};
}

TEST_F(AvatarBuiltinsTest, ArmsBelongToWornObjects) {
  // The refusal is E_BAD_SEQUENCE here, where register_app answers E_BAD_ARGUMENT with the same
  // message.
  EXPECT_EQ(run("event start() { set_arm_power(3); }", 100),
            "E_BAD_SEQUENCE | globals | error: only allowed for worn object\n");
  EXPECT_EQ(run("event start() { set_arm_range(3.0); }", 100),
            "E_BAD_SEQUENCE | globals | error: only allowed for worn object\n");
}

}  // namespace
}  // namespace tavrin::test
