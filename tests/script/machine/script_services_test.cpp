// The services that built-in families share, on a fresh server database:
// acting on avatars, sessions in range, names, text lines, worn objects,
// the object item sender, giving items, timers and the area's time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/object_item_sender.h"
#include "script/machine/script_objects.h"
#include "script/machine/script_runner.h"
#include "script/machine/server_builtins.h"
#include "script/machine/text_lines.h"
#include "foundation/object_ownership.h"
#include "server/world/object_pages.h"
#include "machine_test_support.h"
#include "platform/sync.h"
#include "protocol/jobs_moves.h"
#include "script_machine_fixture.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_timer_queue.h"
#include "server/world/avatar_appearance.h"
#include "server/world/relay_records.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// The column is the low byte and the row the high byte: area (13, 6) is 0x060D.
uint16_t area_of(uint8_t x, uint8_t y) { return static_cast<uint16_t>(x | y << 8); }

// Places the avatar of a relay slot (24.8 coordinates).
void place_avatar(uint32_t slot, uint32_t x, uint32_t y, uint32_t z) {
  section_guard guard(session_lock());
  session_relay_record& r = relay_record(slot);
  put_u32le(r.move + move_x, x);
  put_u32le(r.move + move_y, y);
  put_u32le(r.move + move_z, z);
}
// A coordinate holds the area in its top byte, millimetres in the next 16 bits and a fraction in
// the low 8. Area 13 with 1000 mm gives 0x0D03E800, one metre inside the area.
void place_avatar_in_area(uint32_t slot, uint8_t x, uint8_t y) {
  place_avatar(slot, uint32_t{x} << 24 | 1000u << 8, uint32_t{y} << 24 | 1000u << 8, 0);
}

// The UTF-16 text as a script holds it.
struct held_text {
  // Owns the little-endian bytes that text() points into, so it has to live as long as the
  // script_text is used. A temporary inside a call's arguments lasts until that full expression
  // ends, which is enough for the calls below.
  std::vector<uint8_t> bytes;
  explicit held_text(const std::u16string& s) : bytes(2 * s.size()) {
    for (size_t i = 0; i < s.size(); i++) put_u16le(bytes.data() + 2 * i, s[i]);
  }
  script_text text() const { return {bytes.data(), static_cast<uint32_t>(bytes.size() / 2)}; }
};

// Empties MEMBERS2 by fetching the first row and deleting it until no row is found. search_first
// is right on each round because the previous first row is gone.
void clear_members() {
  uint8_t row[member_row_size] = {};
  while (db_retrieve(server_tables[table_members2], row, sizeof row, search_first, "primary") == 0)
    ASSERT_EQ(db_delete(server_tables[table_members2], row, sizeof row, "primary"), 0);
}

class ScriptServicesTest : public ScriptMachineTest {
 protected:
  // Resets every relay slot, so that places and relay states set by one test do not reach the
  // next. The base class then undoes its own setup.
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; s++) {
      section_guard guard(session_lock());
      relay_record(s) = session_relay_record{};
    }
    ScriptMachineTest::TearDown();
  }
  // A placed object owned by the 16 bytes of `owner`.
  static void put_owned_object(uint32_t id, uint16_t area, uint8_t owner) {
    // The object's number within the area is the id cut to 16 bits, so ids used in the same area
    // must differ in their low halves.
    std::vector<uint8_t> row = object_record(area, static_cast<uint16_t>(id), id);
    std::memset(row.data() + object_owner, owner, 16);
    put_object(row);
  }
};

// --- may_act_on_avatar ------------------------------------------------------------

TEST_F(ScriptServicesTest, MayActOnAvatarFollowsRankDistanceAndDomain) {
  // The script's object stands in area (10, 10) of domain 7, owned by 0x11.
  put_owned_object(100, area_of(10, 10), 0x11);
  // Distance counts in areas along the longer axis. From (10, 10), area (13, 6) is 3 and 4 away,
  // so 4; column 253 is 243 away one way and 13 across the wrap, so 13.
  put_area(10, 10, 1, 7);
  put_area(13, 6, 1, 8);   // 4 areas away, another domain
  put_area(15, 10, 1, 8);  // 5 areas away, another domain
  put_area(40, 40, 1, 7);  // far, the same domain
  put_area(253, 10, 1, 8);  // across the wrap: 13 areas
  put_area(8, 12, 1, 0);   // near, no domain
  event_context script;
  script.object_id = 100;
  struct row {
    const char* what;
    uint8_t avatar;
    uint8_t x, y;
    int8_t owner_rank;  // in domain 8 (and 7)
    bool event_avatar;
    bool online;
    bool expected;
  };
  // Each refused row changes one condition of an accepted one. The event's own avatar and the
  // owner are accepted at any distance; for others the script owner needs rank 3 in the domain
  // where the avatar stands, and that place must be within 4 areas or in the script object's own
  // domain.
  const row rows[] = {
      {"offline", 0x22, 13, 6, 3, false, false, false},
      {"event's avatar", 0x22, 200, 200, 0, true, true, true},
      {"the owner", 0x11, 200, 200, 0, false, true, true},
      {"rank 3 within 4 areas", 0x22, 13, 6, 3, false, true, true},
      {"rank 2 within 4 areas", 0x22, 13, 6, 2, false, true, false},
      {"rank 3, 5 areas away", 0x22, 15, 10, 3, false, true, false},
      {"rank 3, far in the same domain", 0x22, 40, 40, 3, false, true, true},
      {"rank 3 across the wrap", 0x22, 253, 10, 3, false, true, false},
      {"near, no domain there", 0x22, 8, 12, 3, false, true, false},
  };
  for (const row& r : rows) {
    // Rows share the database and sessions, so logins and memberships from the row before are
    // removed first. Otherwise the offline row's opposite could leak into a later one.
    for (uint32_t s = 0; s < 8; s++) session_of(s).clear();
    clear_members();
    if (r.owner_rank) {
      // The rank belongs to the script's owner, 0x11, not to the avatar acted on. Both domains get
      // it, so a refusal for distance cannot come from a missing membership.
      put_member(7, 0x11, r.owner_rank);
      put_member(8, 0x11, r.owner_rank);
    }
    if (r.online) log_in(3, r.avatar);
    // Done for the offline row too: it has a near place and rank 3, so its refusal can only come
    // from the missing login.
    place_avatar_in_area(3, r.x, r.y);
    uint8_t key[16];
    std::memset(key, r.avatar, 16);
    // The first 16 parameter bytes name the event's avatar. They are rewritten for each row
    // because the context is shared by all rows.
    std::memset(script.parameters, r.event_avatar ? r.avatar : 0, 16);
    EXPECT_EQ(may_act_on_avatar(script, key), r.expected) << r.what;
  }
}

// The distance is the larger of the two axis distances, each taken the shorter way round 256
// areas: columns 254 to 1 are 3 apart, rows 0 to 255 are 1 apart, and 128 is the largest value
// possible.
TEST(ScriptAreas, AreaDistanceWrapsRoundTheWorld) {
  EXPECT_EQ(area_distance(area_of(254, 10), area_of(1, 10)), 3u);
  EXPECT_EQ(area_distance(area_of(10, 0), area_of(12, 255)), 2u);
  EXPECT_EQ(area_distance(area_of(0, 0), area_of(128, 3)), 128u);
}

// --- sessions_in_range ------------------------------------------------------------

TEST_F(ScriptServicesTest, SessionsInRangeMatchBruteForceDistances) {
  // The fixed seed makes the places repeatable with a given standard library, although the
  // distribution itself may map them differently in another.
  std::mt19937 random(12345);
  // One metre is 256000 units, so 400 m is 102400000. Added to the origin 1677721600 it still fits
  // in 32 bits and no coordinate wraps.
  std::uniform_int_distribution<uint32_t> spread(0, 400u * 256000u);  // 400 m
  const uint32_t origin = 100u << 24;
  std::vector<std::array<uint32_t, 3>> places(session_count);
  for (uint32_t s = 0; s < session_count; s++) {
    places[s] = {origin + spread(random), origin + spread(random), spread(random) / 8};
    place_avatar(s, places[s][0], places[s][1], places[s][2]);
    section_guard guard(session_lock());
    // Every seventh slot has left the relay. It has a place like the others, so only its state can
    // keep it out of the result.
    relay_record(s).state = s % 7 == 3 ? relay_left : relay_in;
  }
  const uint32_t centre[3] = {origin + 200u * 256000u, origin + 200u * 256000u, 10u * 256000u};
  // The allowance is in metres and the range in centimetres, both added to a base of 114 m. The
  // three limits are 134 m, 348 m and 114 m; the second covers the whole square, whose corners lie
  // about 283 m from the centre on the ground.
  for (const auto& [allowance, range] : {std::pair{0.0f, 2000u}, std::pair{114.0f, 12000u}, std::pair{0.0f, 0u}}) {
    std::vector<uint32_t> expected;
    bool near_boundary = false;
    for (uint32_t s = 0; s < session_count; s++) {
      if (s % 7 == 3) continue;
      double d2 = 0;
      for (int k = 0; k < 3; k++) {
        // Converted to double before subtracting, since an unsigned difference would wrap for
        // places below the centre.
        const double d = (double(places[s][k]) - double(centre[k])) / 256000.0;
        d2 += d * d;
      }
      const double slack = std::sqrt(d2) - 114.0 - allowance - range * 0.01;
      // A place within 1 cm of the limit could fall on either side through rounding. The test then
      // stops instead of comparing, and a different seed or spread would be needed.
      if (std::fabs(slack) < 0.01) near_boundary = true;
      // The limit itself counts as in range. Sessions are collected in rising order, and the
      // comparison below expects sessions_within to return them in that order.
      if (slack <= 0) expected.push_back(s);
    }
    ASSERT_FALSE(near_boundary);
    EXPECT_EQ(sessions_within(centre, allowance, range, session_count), expected) << range;
    EXPECT_GT(expected.size(), 0u);
    EXPECT_LT(expected.size(), 900u);
  }
}

TEST_F(ScriptServicesTest, FindSessionOfAvatarTakesTheValidSession) {
  uint8_t key[16];
  std::memset(key, 0x44, 16);
  EXPECT_EQ(find_session_of_avatar(key), -1);
  log_in(9, 0x44);
  EXPECT_EQ(find_session_of_avatar(key), 9);
  // Only the activity flag changes and nothing clears the login, so the lookup must check that the
  // session is still valid and not just compare keys.
  io.active[9] = false;
  EXPECT_EQ(find_session_of_avatar(key), -1);
}

// --- names ------------------------------------------------------------------------

TEST(ScriptNames, ItemAndObjectNames) {
  struct row {
    std::u16string text;
    int32_t item_result;
    int32_t object_result;
    std::string stored;  // by make_object_name
  };
  // Exactly the size of the name field, the longest name that both functions take whole.
  const std::u16string a32(32, u'a');
  const row rows[] = {
      {u"lamp", 0, 0, "lamp"},
      {a32, 0, 0, std::string(32, 'a')},
      {a32 + u"b", -1, 0, std::string(32, 'a')},  // cut for set_object_name
      {u"caf\u00e9", 0, 0, "caf\xe9"},
      {u"x\u0100y", -1, -1, "x?y"},
  };
  // An item name over 32 characters is refused, an object name is cut. A character above U+00FF
  // fails in both and is stored as '?', while U+00E9 becomes the single byte 0xE9.
  for (const row& r : rows) {
    const held_text held(r.text);
    uint8_t name[32];
    EXPECT_EQ(make_item_name(name, held.text()), r.item_result);
    // Writes the same buffer as the line above, so the stored text compared next is this
    // function's. strnlen is needed because a name of 32 characters has no terminator.
    EXPECT_EQ(make_object_name(name, held.text()), r.object_result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 32)), r.stored);
  }
}

TEST_F(ScriptServicesTest, ANameOfThirtyThreeCharactersFindsNoItemEvenWhenItsPrefixWould) {
  put_owned_object(100, area_of(10, 10), 0x11);
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, 100);
  put_u32le(row + item_number, 1);
  row[item_type] = 4;
  // All 32 bytes are used, so the stored name has no terminator. A 33-character name cut to the
  // field would equal it, which is why make_item_name has to refuse the longer one.
  std::memset(row + item_name, 'a', 32);
  insert_row(server_tables[table_object_item2], row, item_row_size);
  event_context script;
  script.object_id = 100;
  std::vector<uint8_t> state(64), params(64);
  // No script code runs on this machine; it only gives the call a context. Its first two blocks
  // are empty and the other two are 64 bytes each.
  machine m{{{}, {}, state, params}, script, machine_builtins()};
  builtin_args args;
  builtin_call call{m, args};
  uint8_t name[32];
  EXPECT_EQ(make_item_name(name, held_text(std::u16string(32, u'a')).text()), 0);
  uint8_t found[item_row_size];
  EXPECT_EQ(find_object_item(script, name, found), 0);
  EXPECT_EQ(make_item_name(name, held_text(std::u16string(33, u'a')).text()), -1);
  // Mesh numbers count from 1 up to and including the number of meshes. 5 of 5 passes, 0 and 6
  // fail, and with no meshes there is no valid number.
  EXPECT_EQ(check_mesh_number(call, 0, 5), -1);
  EXPECT_EQ(check_mesh_number(call, 5, 5), 0);
  EXPECT_EQ(check_mesh_number(call, 6, 5), -1);
  EXPECT_EQ(check_mesh_number(call, 0, 0), -1);
}

// --- text lines ---------------------------------------------------------------------

std::u16string line_of(const uint8_t signature[16], int32_t line, uint32_t room = 100) {
  // The buffer holds 100 units, so `room` must not exceed 100. The count starts at 0, so a read
  // that delivers nothing gives an empty string.
  char16_t out[100] = {};
  uint32_t count = 0;
  read_text_line(signature, line, room, out, count);
  return std::u16string(out, count);
}

// The signature is just the seed repeated, not computed from the text, so two texts in one test
// need different seeds.
void store_text(const std::u16string& text, uint8_t signature[16], uint8_t seed) {
  const held_text held(text);
  std::memset(signature, seed, 16);
  store_container(text_container_kind, signature, 0, static_cast<uint32_t>(held.bytes.size()), held.bytes.data());
}

TEST_F(ScriptServicesTest, TextLinesWithAndWithoutTheLastLineEnd) {
  struct row {
    std::u16string text;
    uint32_t lines;
    std::u16string first, second;
  };
  // A line end at the very end adds no further line, a carriage return before it is not part of
  // the line, and an empty text counts as one empty line.
  const row rows[] = {
      {u"first\nsecond\n", 2, u"first", u"second"},
      {u"first\nsecond", 2, u"first", u"second"},
      {u"first\r\n\nthird", 3, u"first", u""},
      {u"", 1, u"", u""},
  };
  uint8_t seed = 1;
  for (const row& r : rows) {
    uint8_t signature[16];
    store_text(r.text, signature, seed++);
    EXPECT_EQ(count_text_lines(signature), r.lines);
    EXPECT_EQ(line_of(signature, 1), r.first);
    EXPECT_EQ(line_of(signature, 2), r.second);
    // Lines are numbered from 1; number 0 and the one after the last both read as empty.
    EXPECT_EQ(line_of(signature, 0), u"");
    EXPECT_EQ(line_of(signature, static_cast<int32_t>(r.lines) + 1), u"");
  }
}

TEST_F(ScriptServicesTest, ALineIsCutToTheRoomAndTheIndexIsStoredOnce) {
  uint8_t signature[16];
  // 5 units, then 9001, then 4. At two bytes a unit the lines start at bytes 0, 10 and 18012, and
  // the text ends at 18020.
  std::u16string long_text = u"head\n" + std::u16string(9000, u'x') + u"\ntail";
  store_text(long_text, signature, 9);
  // The index is kept as level 1 of the text's own container. It is missing until the first count
  // builds and stores it.
  EXPECT_FALSE(container_lod1_exists(signature, text_container_kind));
  EXPECT_EQ(count_text_lines(signature), 3u);
  EXPECT_TRUE(container_lod1_exists(signature, text_container_kind));
  const std::vector<uint8_t> index = retrieve_container(text_container_kind, signature, 1);
  // The layout is the line count, one byte offset per line start and the end of the text, each a
  // 32-bit value: 20 bytes for three lines.
  const uint32_t expected[] = {3, 0, 10, 18012, 18020};
  ASSERT_EQ(index.size(), sizeof expected);
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(get_u32le(index.data() + 4 * i), expected[i]);
  EXPECT_EQ(line_of(signature, 2, 7), u"xxxxxxx");
  EXPECT_EQ(line_of(signature, 3), u"tail");  // past the first page of the text
  // A count with the index already present gives the same answer and leaves the stored bytes as
  // they were.
  EXPECT_EQ(count_text_lines(signature), 3u);
  EXPECT_EQ(retrieve_container(text_container_kind, signature, 1), index);
}

TEST_F(ScriptServicesTest, ADamagedLineIndexIsBuiltAgain) {
  uint8_t signature[16];
  store_text(u"one\ntwo", signature, 12);
  uint8_t bad[16];
  // The text is 7 units or 14 bytes, so a good index would read 2, 0, 8, 14. This one has the
  // right size and line count, and only its offsets show that it cannot belong to the text.
  put_u32le(bad, 2);
  put_u32le(bad + 4, 0);
  put_u32le(bad + 8, 4000);  // past the text
  put_u32le(bad + 12, 9000);
  store_container(text_container_kind, signature, 1, sizeof bad, bad);
  EXPECT_EQ(line_of(signature, 2), u"two");
  EXPECT_EQ(line_of(signature, 1), u"one");
}

// --- worn objects -------------------------------------------------------------------

void wear(uint32_t session, uint32_t k, const char* name) {
  section_guard guard(session_lock());
  attachment_slot& slot = appearance_of(session).attachments[k];
  slot.in_use = 1;
  // Each slot gets its own object signature, 0x30 plus the slot number. The name field is cleared
  // first because it is padded with zeros, and a name must fit in 32 bytes.
  std::memset(slot.object, 0x30 + static_cast<int>(k), 16);
  std::memset(slot.name, 0, 32);
  std::memcpy(slot.name, name, std::strlen(name));
}

TEST_F(ScriptServicesTest, UnwearObjectsByPatternOrAllObjectsCode) {
  log_in(4, 0x55);
  reset_avatar_appearance_record(4, 0);
  wear(4, 1, "hat1");
  wear(4, 5, "hat22");
  wear(4, 9, "boots");
  struct row {
    std::u16string pattern;
    std::vector<uint32_t> slots;
    uint8_t all;
  };
  // A pattern must match the whole name: "hat?" takes hat1 but not hat22, and "boot" does not take
  // boots. Eight F's in either case mean all objects and set the flag; seven are an ordinary
  // pattern that matches nothing.
  const row rows[] = {
      {u"*", {1, 5, 9}, 0},          {u"FFFFFFFF", {1, 5, 9}, 1}, {u"ffffffff", {1, 5, 9}, 1},
      {u"hat?", {1}, 0},             {u"hat*", {1, 5}, 0},        {u"*t*", {1, 5, 9}, 0},
      {u"boot", {}, 0},              {u"fffffff", {}, 0},
  };
  for (const row& r : rows) {
    io.sent.clear();
    unwear_objects(held_text(r.pattern).text(), 4);
    std::vector<uint32_t> slots;
    for (const sent_job& j : io.sent) {
      // The job is the event type, the slot number and the flag byte, 4 + 4 + 1 bytes. Even with
      // the flag set, one job goes out for each worn object, in slot order.
      ASSERT_EQ(j.job.size(), 9u);
      EXPECT_EQ(j.channel, 6);
      EXPECT_EQ(j.session, 4u);
      EXPECT_EQ(get_u32le(j.job.data()), uint32_t{EVENT_TYPE_UNWEAR_OBJECT});
      EXPECT_EQ(j.job[8], r.all);
      slots.push_back(get_u32le(j.job.data() + 4));
    }
    EXPECT_EQ(slots, r.slots) << std::string(r.pattern.begin(), r.pattern.end());
  }
}

TEST_F(ScriptServicesTest, NextWornObjectNameWalksTheSlots) {
  log_in(4, 0x55);
  reset_avatar_appearance_record(4, 0);
  wear(4, 2, "ring");
  wear(4, 30, "cape");
  std::vector<std::string> names;
  // A negative index starts the walk at the first slot. Each call then leaves the number of the
  // slot after the one it found, so slot 2 gives 3 and slot 30 gives 31; when nothing is left, the
  // name is empty and the index 0.
  int32_t index = -5;
  for (int i = 0; i < 3; i++) {
    uint8_t name[32];
    next_worn_object_name(name, index, 4);
    names.push_back(std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), 32)) +
                    "@" + std::to_string(index));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ring@3", "cape@31", "@0"}));
}

TEST_F(ScriptServicesTest, AWornObjectsParentIsTheObjectThatHadItWorn) {
  log_in(4, 0x55);
  reset_avatar_appearance_record(4, 0);
  wear(4, 2, "ring");
  wear(4, 3, "cape");
  {
    section_guard guard(session_lock());
    // Set for the ring only, so the cape shows the result for an attachment without a parent,
    // which is 0.
    appearance_of(4).attachments[2].notify_id = 1234;
  }
  const uint32_t ring = attachment_id(session_id(4), 2);
  const uint32_t cape = attachment_id(session_id(4), 3);
  EXPECT_EQ(worn_object_parent_id(ring), 1234u);
  EXPECT_EQ(worn_object_parent_id(cape), 0u);
  // The wearer gone: no slot to read.
  io.active[4] = false;
  // The slot still holds 1234, since only the session's activity changed; the parent must not be
  // read through a session that is no longer active.
  EXPECT_EQ(worn_object_parent_id(ring), 0u);
  io.active[4] = true;
  reset_avatar_appearance_record(4, 0);
}

TEST_F(ScriptServicesTest, AvatarPlaceIsTheSessionsPlaceElseTheAccountsSavedPlace) {
  const uint8_t saved[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Both accounts get the same saved place, but only 0x21 logs in below. 0x23 gets no account at
  // all.
  for (uint8_t who : {0x21, 0x22}) {
    uint8_t row[account_record_size] = {};
    std::memset(row + account_signature, who, 16);
    std::memcpy(row + account_saved_place, saved, 16);
    server_transaction t;
    insert_row(server_tables[table_signature2], row, sizeof row);
  }
  log_in(6, 0x21);
  place_avatar(6, 0x03000100, 0x04000200, 0x00E10000);
  {
    section_guard guard(session_lock());
    put_u16le(relay_record(6).move + move_heading, 0x4000);
  }
  struct place_case {
    uint8_t who;
    bool known;
    std::vector<uint8_t> place;
  };
  // A place is x, y and z as 32-bit values and a 16-bit heading, all little-endian, 14 bytes in
  // total. x = 0x03000100 becomes 00 01 00 03, and heading 0x4000 becomes 00 40.
  const place_case cases[] = {
      // In the world: its session's place wins over the saved one.
      {0x21, true, {0x00, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0xE1, 0x00, 0x00, 0x40}},
      // Logged out: the saved place, without its two motion bytes.
      {0x22, true, std::vector<uint8_t>(saved, saved + script_place_size)},
      // No account.
      {0x23, false, std::vector<uint8_t>(script_place_size, 0)},
  };
  for (const place_case& c : cases) {
    uint8_t key[16];
    std::memset(key, c.who, 16);
    uint8_t out[script_place_size];
    // Filled with a marker byte so that the unknown account also proves that the output is zeroed
    // when the lookup fails.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(script::avatar_place(out, key), c.known) << int{c.who};
    EXPECT_EQ(std::vector<uint8_t>(out, out + script_place_size), c.place) << int{c.who};
  }
}

// --- giving and the object item sender -------------------------------------------------

TEST_F(ScriptServicesTest, WearTextureOnAnAvatarTheScriptMayNotActOnDoesNothing) {
  put_owned_object(100, area_of(10, 10), 0x11);
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, 100);
  put_u32le(row + item_number, 1);
  row[item_type] = item_type_texture;
  std::memcpy(row + item_name, "skin", 4);
  std::memset(row + item_content, 0x77, 16);
  insert_row(server_tables[table_object_item2], row, item_row_size);
  log_in(6, 0x66);
  // Area (100, 100) is far from the object's (10, 10), and the owner has no membership, so the
  // script has no right to act on this avatar.
  place_avatar_in_area(6, 100, 100);
  event_context script;
  script.object_id = 100;
  std::vector<uint8_t> state(64), params(64);
  machine m{{{}, {}, state, params}, script, machine_builtins()};
  builtin_args args;
  builtin_call call{m, args};
  uint8_t avatar[16];
  std::memset(avatar, 0x66, 16);
  io.sent.clear();
  // Lack of permission is not an error to the script: the result is 0, no job is sent and no error
  // text is written.
  EXPECT_EQ(give_and_wear_item(call, avatar, held_text(u"skin").text(), true, item_type_texture, 0), 0);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(script.error_text[0], 0);
  // The event's own avatar may be dressed.
  std::memset(script.parameters, 0x66, 16);
  // With the key in the event's parameters the same call is allowed, at the same distance. The
  // context is shared with the machine, so the change takes effect without rebuilding it.
  EXPECT_EQ(give_and_wear_item(call, avatar, held_text(u"skin").text(), false, item_type_texture, 0), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& job = io.sent[0].job;
  // The item type is at byte 4, the 16-byte content signature from 5 and the name from 21. The
  // flag passed as false above arrives as 1 at byte 74.
  ASSERT_EQ(job.size(), give_simple_item_event_size);
  EXPECT_EQ(get_u32le(job.data()), uint32_t{EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY});
  EXPECT_EQ(job[4], item_type_texture);
  EXPECT_EQ(job[5], 0x77);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.data() + 21)), "skin");
  EXPECT_EQ(job[74], 1);  // not permanent
  EXPECT_EQ(job[75], 1);  // worn
  // A shape name that names a texture is refused with the family's line.
  EXPECT_EQ(give_and_wear_item(call, avatar, held_text(u"skin").text(), false, item_type_shape, 0), -1);
  EXPECT_EQ(std::u16string(script.error_text), u"error: item is not shape\n");
}

std::vector<uint8_t> object_container(uint32_t entries) {
  std::vector<uint8_t> c(object_container_header_size + object_container_item_size * size_t{entries});
  // Because 13 is odd, the pattern repeats only after 256 bytes, so data copied from a slightly
  // wrong offset does not compare equal.
  for (size_t i = 0; i < c.size(); i++) c[i] = static_cast<uint8_t>(i * 13 + 5);
  return c;
}

TEST_F(ScriptServicesTest, TheObjectItemSenderSendsTheContainerByteForByte) {
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_object;
  std::memcpy(row + item_name, "chair", 5);
  std::memset(row + item_content, 0x42, 16);
  const std::vector<uint8_t> container = object_container(2);
  store_container(object_container_kind, row + item_content, 0, static_cast<uint32_t>(container.size()), container.data());
  for (const auto& [mode, temporary, extra] : {std::tuple{object_item_give_mode, false, 0u},
                                               std::tuple{object_item_wear_mode, true, 100u}}) {
    io.sent.clear();
    EXPECT_EQ(send_object_item(5, row, mode, temporary, extra), 0);
    ASSERT_EQ(io.sent.size(), 1u);
    const std::vector<uint8_t>& job = io.sent[0].job;
    // The job is a 45-byte head, the 2640-byte container header, the entry count at 2685 and the
    // entries from 2689. Two entries of 80 bytes make 160, for 2849 bytes in total.
    std::vector<uint8_t> expected(2689 + 160, 0);
    put_u32le(expected.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
    put_u32le(expected.data() + 4, mode);
    expected[8] = temporary ? 1 : 0;
    std::memcpy(expected.data() + 9, "chair", 5);
    put_u32le(expected.data() + 41, extra);
    std::memcpy(expected.data() + 45, container.data(), 2640);
    put_u32le(expected.data() + 2685, 2);
    std::memcpy(expected.data() + 2689, container.data() + 2640, 160);
    EXPECT_EQ(job, expected);
    EXPECT_EQ(io.sent[0].channel, 6);
    EXPECT_EQ(io.sent[0].session, 5u);
  }
  std::memset(row + item_content, 0x43, 16);
  // With 9001 entries the object is not sent, yet the sender still returns 0. A caller cannot tell
  // from the result whether a job went out.
  const std::vector<uint8_t> too_many = object_container(9001);
  store_container(object_container_kind, row + item_content, 0, static_cast<uint32_t>(too_many.size()), too_many.data());
  io.sent.clear();
  EXPECT_EQ(send_object_item(5, row, object_item_give_mode, false, 0), 0);
  EXPECT_TRUE(io.sent.empty());
}

// --- timers and the area's time ---------------------------------------------------------

// Runs START of `source` for the script (object_id, item 4) with the
// server's bodies and the printing say.
std::string run_on_server(const std::string& source, uint32_t object_id) {
  script_instance instance;
  std::string error;
  if (!testing::load_utf8_script(source, instance, &error)) return "compile: " + error;
  // Taken from the loaded instance before its table is replaced, then put back into the server's
  // table, so that outcome_line can still report the said lines.
  const builtin_body say = instance.builtins.bodies[slot_of_opcode(P_SAY)];
  instance.builtins = server_builtins();
  instance.builtins.bodies[slot_of_opcode(P_SAY)] = say;
  instance.context->object_id = object_id;
  instance.context->item_number = 4;
  return testing::outcome_line(instance, run_event(instance, 0));
}

TEST_F(ScriptServicesTest, AreaTimeOffsetByColumn) {
  // The rows fit 86400 / 256 = 337.5 seconds a column, counted from column 246 the shorter way
  // round. Column 0 is 10 columns on, 3375; column 255 is 9, 3037.5 cut to 3037; column 118 is 128
  // back, -43200.
  const std::pair<uint8_t, const char*> rows[] = {{0, "3375"}, {118, "-43200"}, {246, "0"}, {255, "3037"}};
  uint32_t id = 100;
  for (const auto& [column, offset] : rows) {
    // A new object for each column, because the builtin takes the area from the object that the
    // script is in.
    put_owned_object(id, area_of(column, 7), 0x11);
    EXPECT_EQ(run_on_server("event start() { say(itos(area_time_offset())); }", id),
              std::string("SUCCESS | said ") + offset + " | globals");
    id++;
  }
  // The script's object gone while its event runs.
  const std::string gone = run_on_server("event start() { say(itos(area_time_offset())); }", 999);
  // The event ends with an internal error before say runs, so no said line appears.
  EXPECT_EQ(gone, "E_INTERN_ERROR | globals");
}

TEST_F(ScriptServicesTest, TwoStartTimerCallsLeaveOneRow) {
  put_owned_object(100, area_of(118, 3), 0x11);
  init_script_clock();
  EXPECT_EQ(run_on_server("event start() { start_timer(1, 0.5); start_timer(1, 0.5); start_timer(2, 1.0); }", 100),
            "SUCCESS | globals");
  std::vector<uint32_t> numbers;
  uint8_t row[timer_row_size] = {};
  uint16_t mode = search_first;
  // Starting timer 1 again replaces its row instead of adding one, so the walk in key order finds
  // the numbers 1 and 2 once each.
  while (find_row(server_tables[table_timer_queue], row, sizeof row, mode, "key1")) {
    mode = search_greater;
    EXPECT_EQ(get_u64le(row + timer_script), key_of(100, 4));
    numbers.push_back(get_u32le(row + timer_number));
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

using namespace tavrin::script;

TEST_F(ScriptServicesTest, RezzObjectItemGivesTheScriptsOwnerTheNewObject) {
  put_area(10, 10, 1, 7, 0, 100000);
  put_member(7, 0x11, 2);
  std::vector<uint8_t> script_object = object_record(area_of(10, 10), 1, 100);
  std::memset(script_object.data() + object_owner, 0x11, 16);
  put_object(script_object);
  // An object container whose header names another owner.
  std::vector<uint8_t> container(object_container_header_size, 0);
  // The offsets add up to object_header_owner. The owner written here differs from the script
  // object's 0x11, so the check on the new object shows which of the two was used.
  std::memset(container.data() + object_header_attributes + object_header_owner - object_header_attributes, 0x99, 16);
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, 100);
  put_u32le(row + item_number, 1);
  row[item_type] = item_type_object;
  std::memcpy(row + item_name, "chair", 5);
  std::memset(row + item_content, 0x42, 16);
  store_container(object_container_kind, row + item_content, 0, static_cast<uint32_t>(container.size()), container.data());
  insert_row(server_tables[table_object_item2], row, item_row_size);
  row[item_type] = item_type_texture;
  put_u32le(row + item_number, 2);
  // The row is reused for the second item. Without clearing the name, "skin" would be followed by
  // the last letter of "chair" and no longer match.
  std::memset(row + item_name, 0, 32);
  std::memcpy(row + item_name, "skin", 4);
  insert_row(server_tables[table_object_item2], row, item_row_size);

  event_context script;
  script.object_id = 100;
  std::vector<uint8_t> state(64), params(64);
  machine m{{{}, {}, state, params}, script, machine_builtins()};
  builtin_args args;
  builtin_call call{m, args};
  const quat turn{0, 0, 0, 1};
  // Area 10 in the top byte and 5000 mm below it, 0x0A138800 for x. The new record must show them
  // apart again, as 10 and 5000.
  const uint32_t position[3] = {10u << 24 | 5000u << 8, 10u << 24 | 6000u << 8, 0};
  struct row_case {
    std::u16string name;
    int32_t result;
    std::u16string line;
  };
  const row_case refusals[] = {
      {u"skin", rezz_item_refused, u"error: item is not object\n"},
      {u"table", rezz_item_refused, u"error: object not found\n"},
      {std::u16string(33, u'c'), rezz_item_refused, u"error: object name invalid\n"},
  };
  for (const row_case& r : refusals) {
    EXPECT_EQ(rezz_object_item(call, turn, position, held_text(r.name).text()), r.result);
    // The whole error text is compared, so each refusal must replace the line of the one before
    // and not append to it.
    EXPECT_EQ(std::u16string(script.error_text), r.line);
  }
  const uint32_t slice_before = m.slice_used;
  const int32_t id = rezz_object_item(call, turn, position, held_text(u"chair").text());
  ASSERT_GT(id, 0);
  // The cost of a created object is charged to the script's time slice exactly once. The base is
  // read after the refusals, so whatever they used does not count.
  EXPECT_EQ(m.slice_used - slice_before, slice_cost_per_object_created);
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  ASSERT_EQ(read_object_by_id(parts, record, static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(std::vector<uint8_t>(record + object_owner, record + object_owner + 16), std::vector<uint8_t>(16, 0x11));
  // The new object records the script's object as its parent, and that is what marks it as a clone
  // for checks like those in the next test.
  EXPECT_EQ(get_u32le(record + object_parent_id), 100u);
  EXPECT_EQ(record[object_x], 10);
  EXPECT_EQ(get_u16le(record + object_x_mm), 5000);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

using namespace tavrin::script;

TEST_F(ScriptServicesTest, WornCloneAndRangeChecks) {
  std::vector<uint8_t> clone = object_record(area_of(10, 10), 2, 200);
  // A parent id makes object 200 a clone; object 100 has none.
  put_u32le(clone.data() + object_parent_id, 100);
  put_object(clone);
  put_object(object_record(area_of(10, 10), 1, 100));
  log_in(3, 0x33);
  struct row {
    uint32_t object_id;
    int32_t require_worn, refuse_worn, refuse_clone_or_worn;
    const char16_t* last_line;
  };
  // The id alone marks a worn object: it is built from session 3 and slot 4, and nothing is put
  // into that slot here.
  const uint32_t worn = attachment_id(session_id(3), 4);
  const row rows[] = {
      {100, -1, 0, 0, u"error: only allowed for worn object\n"},
      {200, -1, 0, -1, u"error: only allowed for worn object\n"},
      {worn, 0, -1, -1, u"error: not allowed for worn object\n"},
  };
  for (const row& r : rows) {
    event_context script;
    script.object_id = r.object_id;
    std::vector<uint8_t> state(64), params(64);
    machine m{{{}, {}, state, params}, script, machine_builtins()};
    builtin_args args;
    builtin_call call{m, args};
    // The order matters for the text compared below, which is that of the last check to fail. For
    // object 200 the third check overwrites the clone message, while for the worn object the third
    // passes and leaves the second's line.
    EXPECT_EQ(refuse_clone_or_worn_object(call), r.refuse_clone_or_worn) << r.object_id;
    EXPECT_EQ(refuse_worn_object(call), r.refuse_worn) << r.object_id;
    EXPECT_EQ(require_worn_object(call), r.require_worn) << r.object_id;
    EXPECT_EQ(std::u16string(script.error_text), r.last_line) << r.object_id;
    // A refusal is the script's own error; the internal fault flag is kept for a server-side
    // inconsistency such as the missing object below.
    EXPECT_FALSE(call.internal_fault);
  }
  // The script's own object gone: an internal fault, not a script error.
  event_context gone;
  gone.object_id = 300;
  std::vector<uint8_t> state(64), params(64);
  machine m{{{}, {}, state, params}, gone, machine_builtins()};
  builtin_args args;
  builtin_call call{m, args};
  EXPECT_EQ(refuse_clone_or_worn_object(call), -1);
  EXPECT_TRUE(call.internal_fault);
  EXPECT_EQ(std::u16string(gone.error_text), u"error: object of the script is gone\n");
  // Looking another object up.
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  // A new call on the same machine starts without the fault flag, while the error text stays in
  // the shared context until the next failure replaces it.
  builtin_call lookup{m, args};
  EXPECT_EQ(find_object(lookup, 4242, record, parts), -1);
  EXPECT_EQ(std::u16string(gone.error_text), u"error: object id 4242 was not found\n");
  EXPECT_EQ(find_object(lookup, 200, record, parts), 0);
}

TEST(ScriptConversions, FloatsBecomeIntsOnlyInsideTheirRange) {
  struct row {
    float value;
    bool inside;
    int32_t result;
  };
  // Values are cut towards zero, so -3.5 gives -3. The range is checked before cutting: 255.5 is
  // refused although it would become 255. A refused value, NaN included, sets the output to 0
  // instead of leaving the 99.
  const row rows[] = {{2.9f, true, 2}, {-3.5f, true, -3}, {1e10f, false, 0}, {-1e10f, false, 0},
                      {std::nanf(""), false, 0}, {255.0f, true, 255}, {255.5f, false, 0}};
  for (const row& r : rows) {
    int32_t out = 99;
    EXPECT_EQ(float_to_int_within(r.value, -255, 255, out), r.inside) << r.value;
    EXPECT_EQ(out, r.result) << r.value;
  }
  char16_t wide[4] = {9, 9, 9, 9};
  const uint8_t narrow[4] = {'a', 0xE9, 'c', 'd'};
  // With room for 3 units and 4 characters to write, nothing is written at all, not even a
  // shortened text. Room for exactly 4 is enough, as no terminator is added.
  EXPECT_FALSE(widen_text(wide, 3, narrow, 4));
  EXPECT_EQ(wide[0], 9);
  EXPECT_TRUE(widen_text(wide, 4, narrow, 4));
  EXPECT_EQ(std::u16string(wide, 4), u"a\u00e9cd");
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

using namespace tavrin::script;

TEST_F(ScriptServicesTest, AMovingOrCarryingObjectWidensTheRange) {
  const uint32_t origin = 100u << 24;
  const uint32_t centre[3] = {origin, origin, 0};
  {
    section_guard guard(session_lock());
    relay_record(5).state = relay_in;
  }
  place_avatar(5, origin + 200u * 256000u, origin, 0);  // 200 m away
  place_avatar(6, origin + 150u * 256000u, origin, 0);  // the sitter, 50 m from session 5
  // The base margin is 114 m and session 5 is 200 m away, so it is out of range at first, for
  // object 100 as well.
  EXPECT_TRUE(sessions_in_range(centre, 0, 0, session_count).empty());
  EXPECT_TRUE(sessions_in_range(centre, 100, 0, session_count).empty());
  // Queued moves: the relay's margin once more.
  uint8_t move[object_move_row_size] = {};
  put_u64le(move + object_move_due, 130000000000000000ull);
  put_u32le(move + object_move_object, 100);
  insert_row(server_tables[table_object_move], move, sizeof move);
  // A second margin makes 228 m, which reaches session 5. Object 101 has no queued move and keeps
  // the single margin.
  EXPECT_EQ(sessions_in_range(centre, 100, 0, session_count), std::vector<uint32_t>{5});
  EXPECT_TRUE(sessions_in_range(centre, 101, 0, session_count).empty());
  // An avatar sitting on the object: its place, and the margin once more.
  session_of(6).set_u8(session_sitting, 1);
  session_of(6).set_u32(session_seat_object, 101);
  // Measured from the sitter, session 5 is only 50 m away. The sitter's own slot was never set to
  // relay_in, so it is not in the result.
  EXPECT_EQ(sessions_in_range(centre, 101, 0, session_count), std::vector<uint32_t>{5});
  // Undone by hand because this fixture's TearDown resets the relay records and not the session's
  // sitting state.
  session_of(6).set_u8(session_sitting, 0);
}

}  // namespace
}  // namespace tavrin::test
