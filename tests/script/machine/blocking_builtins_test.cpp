// Blockings of avatars by a placed object: one avatar blocked, rewritten
// and unblocked, every avatar standing in the space at once, the list of
// blocked avatars, and the test of a place against a turned space.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "protocol/jobs_moves.h"
#include "script/machine/avatar_blocking.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_blocking.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// The scripts' globals.
const std::string declarations = "key k; key z; key n; space s; string(64) t; ";

// k set to a key of sixteen equal bytes.
std::string key_text(uint8_t who) {
  const std::string part = std::to_string(uint32_t{who} * 0x01010101u);
  return "k[0] = " + part + "; k[1] = " + part + "; k[2] = " + part + "; k[3] = " + part + "; ";
}

// Two metres each way, one metre up.
const std::string small_space =
    "s.min.x = -2.0; s.min.y = -2.0; s.min.z = 0.0; s.max.x = 2.0; s.max.y = 2.0; s.max.z = 1.0; ";

class BlockingBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    put_domain(9, u"Isle");
    put_member(9, 0x11, 3);  // the owner may act on the avatars of its domain
    std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
    put_u16le(row.data() + object_x_mm, 10000);
    put_u16le(row.data() + object_y_mm, 10000);
    put_object(row);
  }
  // A session in the relay standing dx, dy millimetres from the object.
  static void stand(uint32_t session, uint8_t who, int32_t dx, int32_t dy) {
    log_in(session, who);
    section_guard guard(session_lock());
    session_relay_record& r = relay_record(session);
    r.state = relay_in;
    put_u32le(r.move + move_x, 3u << 24 | uint32_t(10000 + dx) << 8);
    put_u32le(r.move + move_y, 4u << 24 | uint32_t(10000 + dy) << 8);
    put_u32le(r.move + move_z, 500u << 8);
  }
  static void hide(uint32_t session) {
    section_guard guard(session_lock());
    session_of(session).at(session_admin_flags)[admin_flag_hidden] = 1;
  }
  // The options of the object's row for the avatar; -1 when there is none.
  static int32_t options_of(uint8_t who, uint32_t object_id = 100) {
    uint8_t row[blocking_row_size] = {};
    std::memset(row + blocking_avatar, who, 16);
    put_u32le(row + blocking_object, object_id);
    if (!find_row(server_tables[table_blocking], row, sizeof row, search_equal, "id")) return -1;
    return static_cast<int32_t>(get_u32le(row + blocking_flags));
  }
  static void put_blocking(uint8_t who, int32_t options) {
    uint8_t row[blocking_row_size] = {};
    std::memset(row + blocking_avatar, who, 16);
    put_u32le(row + blocking_object, 100);
    put_u32le(row + blocking_flags, static_cast<uint32_t>(options));
    insert_row(server_tables[table_blocking], row, sizeof row);
  }
  // The sessions sent their blockings, in order.
  std::vector<uint32_t> blockings_sent() const {
    std::vector<uint32_t> out;
    for (const auto& sent : io.sent)
      if (get_u32le(sent.job.data()) == EVENT_TYPE_BLOCKINGS) out.push_back(sent.session);
    return out;
  }
};

TEST_F(BlockingBuiltinsTest, OneAvatarIsBlockedRewrittenAndUnblocked) {
  struct step {
    const char* what;
    uint8_t who;
    bool online, inside;
    int options;
    int row_after;
    bool sent;
  };
  const step steps[] = {
      {"offline and not blocked", 0x22, false, false, 5, -1, false},
      {"online but outside the space", 0x22, true, false, 5, -1, true},
      {"online in the space", 0x22, true, true, 5, 5, true},
      {"blocked: rewritten even outside", 0x22, true, false, 7, 7, true},
      {"unblocked", 0x22, true, true, 0, -1, true},
      {"unblocked when it was not blocked", 0x22, true, true, 0, -1, true},
      {"blocked while offline: rewritten", 0x23, false, false, 9, 9, false},
  };
  put_blocking(0x23, 4);
  for (const step& s : steps) {
    io.sent.clear();
    session_of(2).clear();
    if (s.online) stand(2, s.who, s.inside ? 1500 : 2500, 0);
    const std::string source = declarations + "event start() { " + key_text(s.who) + small_space + "block_avatar_options(k, " +
                               std::to_string(s.options) + ", s); say(itos(avatar_block_options(k))); }";
    const std::string expected = "SUCCESS | said " + std::to_string(s.row_after < 0 ? 0 : s.row_after) + " | globals";
    EXPECT_EQ(run(source, 100), expected) << s.what;
    EXPECT_EQ(options_of(s.who), s.row_after) << s.what;
    EXPECT_EQ(blockings_sent(), s.sent ? std::vector<uint32_t>{2} : std::vector<uint32_t>{}) << s.what;
  }
}

TEST_F(BlockingBuiltinsTest, TheZeroKeyBlocksEveryVisibleAvatarInTheSpaceAndRewritesTheOthers) {
  stand(2, 0x22, 1000, -1000);  // in the space
  stand(3, 0x24, 0, 2001);      // just outside
  stand(4, 0x26, 2000, 2000);   // on a corner of the space: inside
  stand(5, 0x28, 0, 0);         // in the space but hidden
  hide(5);
  put_blocking(0x30, 4);        // blocked earlier, now offline
  const std::string list =
      "n = next_avatar_blocked(z); t = \"\"; "
      "while (n[0] != 0) { t = t + itos(n[0] & 255) + \" \"; n = next_avatar_blocked(n); } say(t); ";
  EXPECT_EQ(run(declarations + "event start() { " + key_text(1) + small_space + "block_avatar_options(z, 6, s); " + list + "}", 100),
            "SUCCESS | said 34 38 48  | globals");
  EXPECT_EQ(options_of(0x22), 6);
  EXPECT_EQ(options_of(0x26), 6);
  EXPECT_EQ(options_of(0x30), 6);
  EXPECT_EQ(options_of(0x24), -1);
  EXPECT_EQ(options_of(0x28), -1);
  io.sent.clear();
  EXPECT_EQ(run(declarations + "event start() { " + key_text(1) + small_space + "block_avatar_options(z, 0, s); " + list + "}", 100),
            "SUCCESS | said  | globals");
  EXPECT_EQ(blockings_sent(), (std::vector<uint32_t>{2, 4}));  // 0x30 is offline
}

TEST_F(BlockingBuiltinsTest, WornObjectsAndSpacesOutOfBoundsAreRefused) {
  put_blocking(0x22, 4);
  struct refusal {
    uint32_t object_id;
    std::string body, outcome;
  };
  const uint32_t worn = 0x80000005u;
  const refusal cases[] = {
      {worn, small_space + "block_avatar_options(k, 1, s);",
       "E_BAD_ARGUMENT | globals | error: not allowed for worn object\n"},
      {worn, "say(itos(avatar_block_options(k)));", "SUCCESS | said 0 | globals"},
      {worn, "n = next_avatar_blocked(k); say(itos(n[0]));", "SUCCESS | said 0 | globals"},
      {100, "n = next_avatar_blocked(z); say(itos(n[0] & 255));", "SUCCESS | said 34 | globals"},
      {100, "n = next_avatar_blocked(k); say(itos(n[0]));", "SUCCESS | said 0 | globals"},
      {100, small_space + "s.max.y = 256.5; block_avatar_options(k, 1, s);", "E_BAD_ARGUMENT | globals"},
      {100, small_space + "s.min.z = -256.5; block_avatar_options(k, 1, s);", "E_BAD_ARGUMENT | globals"},
      {100, small_space + "s.min.x = -256.0; s.max.x = 256.0; block_avatar_options(k, 1, s);", "SUCCESS | globals"},
  };
  for (const refusal& c : cases)
    EXPECT_EQ(run(declarations + "event start() { " + key_text(0x22) + c.body + " }", c.object_id), c.outcome) << c.body;
  EXPECT_EQ(options_of(0x22), 1);
}

TEST(AvatarInSpace, PlacesAgainstAPlainAndATurnedSpace) {
  const float space[6] = {-1.0f, 2.0f, 0.0f, 1.0f, 4.0f, 3.0f};
  const uint32_t object[3] = {3u << 24 | 10000u << 8, 4u << 24 | 10000u << 8, 0};
  auto at = [&](int32_t dx, int32_t dy, int32_t dz) {
    return std::vector<uint32_t>{object[0] + uint32_t(dx << 8), object[1] + uint32_t(dy << 8),
                                 object[2] + uint32_t(dz << 8)};
  };
  struct place_case {
    int32_t dx, dy, dz;
    bool plain, turned;
  };
  // Turned a quarter about the vertical, the space's y axis lies along the
  // world's x axis, one way or the other.
  const place_case cases[] = {
      {0, 3000, 1000, true, false},     // inside
      {1000, 2000, 3000, true, false},  // on three faces
      {0, 4001, 1000, false, false},    // past max y
      {0, 3000, -1, false, false},      // below min z
      {1001, 3000, 0, false, false},    // past max x
      {3000, 0, 1000, false, true},     // along x: inside once turned
      {-3000, 0, 1000, false, false},
  };
  quat none{0, 0, 0, 1};
  quat turned;
  quat_from_heading(M_PI / 2, turned);
  for (const place_case& c : cases) {
    const std::vector<uint32_t> place = at(c.dx, c.dy, c.dz);
    EXPECT_EQ(avatar_in_space(place.data(), object, none, space), c.plain) << c.dx << " " << c.dy << " " << c.dz;
    EXPECT_EQ(avatar_in_space(place.data(), object, turned, space), c.turned) << c.dx << " " << c.dy << " " << c.dz;
  }
}

}  // namespace
}  // namespace tavrin::test
