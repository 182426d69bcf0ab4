// The object and world built-ins run by scripts on a fresh server database:
// object facts, the objects of an area, renaming, the domain, the server's
// name and rezzing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "geometry/math3d.h"
#include "machine_test_support.h"
#include "platform/sync.h"
#include "protocol/jobs_moves.h"
#include "script/machine/call_preparation.h"
#include "script/machine/item_services.h"
#include "script/machine/script_runner.h"
#include "script/machine/server_builtins.h"
#include "server_builtins_fixture.h"
#include "server/core/attachment_ids.h"
#include "server/services/url_list.h"
#include "server/world/avatar_appearance.h"
#include "server/world/object_pages.h"
#include "server/world/relay_records.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

using ObjectWorldBuiltinsTest = ServerBuiltinsTest;

TEST_F(ObjectWorldBuiltinsTest, ObjectFactsOfPlacedAndUnknownObjects) {
  std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
  std::memcpy(row.data() + object_name, "lamp", 4);
  // The access built-in returns these bits as a number, so 0x0A is said as 10.
  put_u16le(row.data() + object_attribute_bits, 0x0A);
  put_u16le(row.data() + object_x_mm, 1500);
  put_u16le(row.data() + object_y_mm, 2500);
  put_u16le(row.data() + object_z_mm, 700);
  row[object_z_level] = 2;
  put_object(row);
  std::vector<uint8_t> dated = owned_object(101, area_of(3, 4), 2, 0x22);
  // Owner days count from 1 January 2014: day 0 of object 100 reads as 20140101 and day 31 as
  // 20140201.
  put_u16le(dated.data() + object_owner_day, 31);
  put_u32le(dated.data() + object_parent_id, 100);
  put_object(dated);

  struct row_case {
    const char* source;
    uint32_t object_id;
    const char* outcome;
  };
  // A coordinate is the area times 16777216 plus the millimetres times 256: x is 3 * 16777216 +
  // 1500 * 256 = 50715648, and z takes level 2 in place of an area. For an unknown object the date
  // and the name are empty strings, but position and rotation end the run, with the id printed as
  // a signed number. An object without a parent says -1.
  const row_case cases[] = {
      {"event start() { say(itos(object_id())); }", 100, "SUCCESS | said 100 | globals"},
      {"event start() { say(itos(parent_object_id())); }", 100, "SUCCESS | said -1 | globals"},
      {"event start() { say(itos(parent_object_id())); }", 101, "SUCCESS | said 100 | globals"},
      {"event start() { say(object_owner_date(100) + \"/\" + object_owner_date(101) + \"/\" + object_owner_date()); }",
       101, "SUCCESS | said 20140101/20140201/20140201 | globals"},
      {"event start() { say(\"[\" + object_owner_date(555) + \"]\"); }", 100, "SUCCESS | said [] | globals"},
      {"event start() { say(object_name(100) + \"|\" + object_name() + \"|\" + object_name(555)); }", 100,
       "SUCCESS | said lamp|lamp| | globals"},
      {"event start() { say(itos(object_access())); }", 100, "SUCCESS | said 10 | globals"},
      {"event start() { world_position p = object_world_position(100); say(itos(p.x) + \" \" + itos(p.y) + \" \" + "
       "itos(p.z)); }",
       100, "SUCCESS | said 50715648 67748864 33733632 | globals"},
      {"event start() { world_position p = object_world_position(555); say(\"after\"); }", 100,
       "E_BAD_ARGUMENT | globals | error: object id 555 was not found\n"},
      {"event start() { vector v = object_rotation(-5); say(\"after\"); }", 100,
       "E_BAD_ARGUMENT | globals | error: object id -5 was not found\n"},
  };
  for (const row_case& c : cases) EXPECT_EQ(run(c.source, c.object_id), c.outcome) << c.source;
}

TEST_F(ObjectWorldBuiltinsTest, AWornObjectsParentIsTheObjectThatHadItWorn) {
  log_in(3, 0x33);
  // The appearance record is held in memory and not in the database, so it is reset here and again
  // at the end, lest slot 5 show up in another test.
  reset_avatar_appearance_record(3, 0);
  {
    // The lock covers just the write; the braces release it before the scripts run.
    section_guard guard(session_lock());
    appearance_of(3).attachments[5].notify_id = 100;
  }
  const char* source = "event start() { say(itos(parent_object_id())); }";
  // The id is made from the session and the slot. Slot 5 names object 100 as the one that had it
  // worn; slot 6 names none, which gives -1.
  EXPECT_EQ(run(source, attachment_id(session_id(3), 5)), "SUCCESS | said 100 | globals");
  EXPECT_EQ(run(source, attachment_id(session_id(3), 6)), "SUCCESS | said -1 | globals");
  reset_avatar_appearance_record(3, 0);
}

TEST_F(ObjectWorldBuiltinsTest, OwnersAreKeysOfTheRowOrNull) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  put_object(owned_object(101, area_of(3, 4), 2, 0x22));
  // The three keys lie in the globals in the order of their declaration, 16 bytes each: a at 0, b
  // at 16 and c at 32. An unknown object gives a key of zeros and not an error.
  const std::vector<uint8_t> globals =
      globals_after("key a; key b; key c; event start() { a = object_owner(101); b = object_owner(); "
                    "c = object_owner(555); }",
                    100);
  ASSERT_GE(globals.size(), 48u);
  EXPECT_EQ(std::vector<uint8_t>(globals.begin(), globals.begin() + 16), std::vector<uint8_t>(16, 0x22));
  EXPECT_EQ(std::vector<uint8_t>(globals.begin() + 16, globals.begin() + 32), std::vector<uint8_t>(16, 0x11));
  EXPECT_EQ(std::vector<uint8_t>(globals.begin() + 32, globals.begin() + 48), std::vector<uint8_t>(16, 0));
}

TEST_F(ObjectWorldBuiltinsTest, RotationsComeBackAsDegreesInStepsOf1024th) {
  struct turn {
    float x, y, z;
  };
  // The turns include none at all, negative angles, one close to the half turn and uneven
  // fractions, so that signs and rounding both show.
  const turn turns[] = {{0, 0, 0}, {10, 20, 30}, {-45, 0, 90}, {0, 0, 179}, {33.3f, -12.7f, -150.1f}};
  uint32_t id = 200;
  for (const turn& t : turns) {
    std::vector<uint8_t> row = owned_object(id, area_of(1, 1), static_cast<uint16_t>(id), 0x11);
    const double k = 3.14159265358979323846 / 180.0;
    quat q;
    // The angles go in as radians and in the order z, x, y, while the script's vector comes back
    // as x, y, z.
    quat_from_angles(t.z * k, t.x * k, t.y * k, q);
    uint64_t packed = 0;
    pack_rotation(q, packed);
    put_u64le(row.data() + object_rotation, packed);
    put_object(row);
    const std::vector<uint8_t> globals = globals_after("vector v; event start() { v = object_rotation(object_id()); }", id);
    ASSERT_GE(globals.size(), 12u);
    const float got[3] = {as_float(get_u32le(globals.data())), as_float(get_u32le(globals.data() + 4)),
                          as_float(get_u32le(globals.data() + 8))};
    const float want[3] = {t.x, t.y, t.z};
    for (int a = 0; a < 3; a++) {
      // The tolerance has to cover the loss in the packed rotation as well as the rounding, whose
      // step is about 0.001 degree.
      EXPECT_NEAR(got[a], want[a], 0.01) << id << " axis " << a;
      // Multiplying a float by 1024 is exact, so a multiple of 1/1024 must come out whole. For
      // example 33.3 * 1024 is 34099.2, and the nearest step, 34099, stands for about 33.2998
      // degrees.
      EXPECT_EQ(got[a] * 1024.0f, std::round(got[a] * 1024.0f)) << id << " axis " << a;
    }
    // Each turn gets an object of its own, with a new id and a new number in the area, so no row
    // replaces an earlier one.
    id++;
  }
}

TEST_F(ObjectWorldBuiltinsTest, NextObjectOfAreaListsEachObjectOnceThenZero) {
  const uint16_t here = area_of(7, 8);
  // The area gets objects at the numbers 0, 2 and 5, with a tombstone at 1 and gaps at 3 and 4.
  // The two objects in neighbouring areas must not appear in the list.
  put_object(owned_object(300, here, 0, 1));
  put_object(object_record(here, 1, 301, false));  // a deleted object's tombstone
  put_object(object_record(here, 2, 302, true, 7));  // three pages
  put_object(object_record(here, 5, 305));
  put_object(object_record(area_of(8, 8), 0, 400));
  put_object(object_record(area_of(7, 9), 3, 401));
  // The pages of 302.
  for (uint8_t page = 1; page <= 2; page++) {
    std::vector<uint8_t> p = object_record(here, 2, 302);
    // A further page shares area, number and id with the object's first row, so a listing that did
    // not skip pages would name 302 three times.
    p[object_page_number] = page;
    put_object(p);
  }
  // After each call snr is the number to look at next, one past the object found: 302 at number 2
  // gives 3. At the end both the id and snr are 0. The bound on n stops the script if a 0 never
  // comes.
  EXPECT_EQ(run("event start() { int snr = 0; int n = 0; int id = -1; while (id != 0 && n < 10) { "
                "id = next_object_of_area(7, 8, ref snr); say(itos(id) + \" \" + itos(snr)); n++; } }",
                300),
            "SUCCESS | said 300 1 | said 302 3 | said 305 6 | said 0 0 | globals");
  // Starting at 3 passes over the empty numbers and finds 305 at 5. A start of 70000 lies beyond
  // any 16-bit number and finds nothing, and a negative start counts as the beginning of the area.
  EXPECT_EQ(run("event start() { int snr = 3; say(itos(next_object_of_area(7, 8, ref snr)) + \" \" + itos(snr)); "
                "snr = 70000; say(itos(next_object_of_area(7, 8, ref snr)) + \" \" + itos(snr)); "
                "snr = -4; say(itos(next_object_of_area(7, 8, ref snr)) + \" \" + itos(snr)); }",
                300),
            "SUCCESS | said 305 6 | said 0 0 | said 300 1 | globals");
}

TEST_F(ObjectWorldBuiltinsTest, SetObjectNameWritesTheRowAndTellsTheArea) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  EXPECT_EQ(run("event start() { set_object_name(\"garden bench\"); say(object_name()); }", 100),
            "SUCCESS | said garden bench | globals");
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  ASSERT_EQ(read_object_by_id(parts, record, 100), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + object_name)), "garden bench");
  // Renaming also stamps the row's attributes; the test asks just for a stamp other than zero, as
  // its value depends on the clock.
  EXPECT_NE(get_u64le(record + object_attributes_stamp), 0u);
  // The longest name accepted has 32 characters. It can fill the field without a zero after it,
  // which is why the last check reads exactly 32 bytes and not up to a terminator.
  const std::string name_of_32(32, 'n');
  EXPECT_EQ(run("event start() { set_object_name(\"" + name_of_32 + "\"); say(object_name()); }", 100),
            "SUCCESS | said " + name_of_32 + " | globals");
  // A name too long or with a character above 255 ends the run without a line.
  EXPECT_EQ(run("event start() { set_object_name(\"" + name_of_32 + "x\"); say(\"after\"); }", 100),
            "E_BAD_ARGUMENT | globals");
  // The two bytes C4 80 are UTF-8 for character 256, the first one above the limit of 255.
  EXPECT_EQ(run("event start() { set_object_name(\"a\xC4\x80\"); say(\"after\"); }", 100), "E_BAD_ARGUMENT | globals");
  // Both refused names must leave the earlier name of 32 characters in the row.
  ASSERT_EQ(read_object_by_id(parts, record, 100), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + object_name), 32), name_of_32);
}

TEST_F(ObjectWorldBuiltinsTest, TheDomainUnderTheScriptsObject) {
  // Three situations: an area with domain 9, an area whose domain is 0, and area 6,6, which gets
  // no row at all.
  put_area(3, 4, 1, 9);
  put_area(5, 5, 1, 0);
  put_domain(9, u"Isle", [](uint8_t* row) { row[domain_card_byte] = 1; });
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  put_object(owned_object(101, area_of(5, 5), 1, 0x11));
  put_object(owned_object(102, area_of(6, 6), 1, 0x11));
  const char* source = "event start() { say(itos(domain_id()) + \"[\" + domain_name() + \"]\" + btos(domain_adult())); }";
  EXPECT_EQ(run(source, 100), "SUCCESS | said 9[Isle]true | globals");
  EXPECT_EQ(run(source, 101), "SUCCESS | said 0[]false | globals");
  // A missing area answers like one without a domain: id 0, an empty name and false, with no
  // error.
  EXPECT_EQ(run(source, 102), "SUCCESS | said 0[]false | globals");
}

TEST_F(ObjectWorldBuiltinsTest, ServerNameFollowsTheEventAvatarsAddressFamily) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  load_own_host_names(13500);
  // The arrays start as zeros, and the copies below leave out the terminator, so the zeros behind
  // the text are what ends each name.
  uint8_t v4_host[256] = {}, v6_host[256] = {};
  std::memcpy(v4_host, "world.example.org", 17);
  std::memcpy(v6_host, "[2001:db8::5]", 13);
  set_own_host_name(false, v4_host, 13500);
  set_own_host_name(true, v6_host, 13500);
  log_in(3, 0x33);
  log_in(4, 0x44);
  std::memset(session_of(3).at(session_client_address), 0, 16);
  session_of(3).at(session_client_address)[0] = 0x20;  // 2000::
  // Ten zero bytes followed by two of 0xFF is the IPv4-mapped form of an address, so this session
  // counts as an IPv4 client although the field holds 16 bytes.
  std::memset(session_of(4).at(session_client_address) + 10, 0xFF, 2);  // ::ffff:0.0.0.0
  // The key repeats the byte given to log_in, which is how the event's avatar is matched to
  // session 3. The key of 0x44 bytes matches session 4, and that of 0x55 bytes belongs to nobody
  // logged in.
  const uint8_t via_v6[16] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                              0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
  uint8_t via_v4[16];
  std::memset(via_v4, 0x44, 16);
  uint8_t offline[16];
  std::memset(offline, 0x55, 16);
  const char* restart = "event server_restart() { say(server_name()); }";
  const char* touch = "event touch() { say(server_name()); }";
  // An event without an avatar: the IPv4 form.
  EXPECT_EQ(run(restart, 100, 3), "SUCCESS | said world.example.org | globals");
  EXPECT_EQ(run(touch, 100, 2, via_v6), "SUCCESS | said [2001:db8::5] | globals");
  EXPECT_EQ(run(touch, 100, 2, via_v4), "SUCCESS | said world.example.org | globals");
  // An avatar without a session has no address to go by, and the IPv4 name is used as for an event
  // without an avatar.
  EXPECT_EQ(run(touch, 100, 2, offline), "SUCCESS | said world.example.org | globals");
}

// An object item "chair" and a texture "skin" in the object.
void put_rezz_items(uint32_t object_id = 100) {
  // The chair's content is a container with nothing but a zeroed header, stored under the 16 bytes
  // of 0x42 that the item row names.
  std::vector<uint8_t> container(object_container_header_size, 0);
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, object_id);
  put_u32le(row + item_number, 1);
  row[item_type] = item_type_object;
  std::memcpy(row + item_name, "chair", 5);
  std::memset(row + item_content, 0x42, 16);
  store_container(object_container_kind, row + item_content, 0, static_cast<uint32_t>(container.size()), container.data());
  insert_row(server_tables[table_object_item2], row, item_row_size);
  row[item_type] = item_type_texture;
  put_u32le(row + item_number, 2);
  // The row is used again for the second item, so the name is cleared first; otherwise the four
  // letters of "skin" would leave the "r" of "chair" behind them.
  std::memset(row + item_name, 0, 32);
  std::memcpy(row + item_name, "skin", 4);
  insert_row(server_tables[table_object_item2], row, item_row_size);
}

TEST_F(ObjectWorldBuiltinsTest, RezzRelativeTurnsTheOffsetByTheObjectsRotation) {
  put_area(10, 10, 1, 7, 0, 100000);
  // This gives the owner, key 0x11, a rank in domain 7, to which the area belongs. Without a rank
  // the rezz is refused with -1, as the next test shows.
  put_member(7, 0x11, 2);
  std::vector<uint8_t> base = owned_object(100, area_of(10, 10), 1, 0x11);
  put_u16le(base.data() + object_x_mm, 10000);
  put_u16le(base.data() + object_y_mm, 20000);
  put_u16le(base.data() + object_z_mm, 3000);
  quat q;
  quat_from_angles(3.14159265358979323846 / 2, 0, 0, q);  // a quarter turn about the vertical
  uint64_t packed = 0;
  pack_rotation(q, packed);
  put_u64le(base.data() + object_rotation, packed);
  put_object(base);
  put_rezz_items();

  // The instance is loaded by hand because the new object's id must be read from its globals after
  // the run.
  script_instance instance;
  ASSERT_TRUE(load("int id; event start() { id = rezz_object_relative(\"chair\", vector{2.0, 0.0, 1.0}); }", 100,
                   instance));
  ASSERT_EQ(run_event(instance, 0).result, SUCCESS);
  const uint32_t id = get_u32le(instance.globals.data());
  // Refusals are negative values, so the id is compared as a signed number; unsigned, -1 would
  // pass as a large id.
  ASSERT_GT(static_cast<int32_t>(id), 0);
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  ASSERT_EQ(read_object_by_id(parts, record, id), 0);
  // Two metres along x turned a quarter round lands two metres along y
  // (either way round), one metre higher.
  const int dx = get_u16le(record + object_x_mm) - 10000;
  const int dy = get_u16le(record + object_y_mm) - 20000;
  EXPECT_LE(std::abs(dx), 1);
  EXPECT_NEAR(std::abs(dy), 2000, 1);
  EXPECT_NEAR(get_u16le(record + object_z_mm), 4000, 1);
  EXPECT_EQ(get_u32le(record + object_parent_id), 100u);

  // The texture item and missing items end the run with the rezz's lines.
  EXPECT_EQ(run("event start() { int id = rezz_object_relative(\"skin\"); say(\"after\"); }", 100),
            "E_BAD_ARGUMENT | globals | error: item is not object\n");
  EXPECT_EQ(run("event start() { int id = rezz_object_absolute(\"table\", object_world_position(100)); say(\"after\"); }",
                100),
            "E_BAD_ARGUMENT | globals | error: object not found\n");
}

TEST_F(ObjectWorldBuiltinsTest, RezzAbsoluteAndTheWorldsRefusalsAreResults) {
  put_area(10, 10, 1, 7, 0, 100000);
  put_member(7, 0x11, 2);
  put_object(owned_object(100, area_of(10, 10), 1, 0x11));
  put_rezz_items();
  script_instance instance;
  // The position names area 10,10 with 3000 and 4000 mm in it and a height of 500 mm; the row must
  // hold these same numbers, with no turn or offset added.
  ASSERT_TRUE(load("int id; world_position p; event start() { p.x = 10 * 16777216 + 3000 * 256; "
                   "p.y = 10 * 16777216 + 4000 * 256; p.z = 256 * 500; id = rezz_object_absolute(\"chair\", p); }",
                   100, instance));
  ASSERT_EQ(run_event(instance, 0).result, SUCCESS);
  const uint32_t id = get_u32le(instance.globals.data());
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  ASSERT_EQ(read_object_by_id(parts, record, id), 0);
  EXPECT_EQ(get_u16le(record + object_x_mm), 3000);
  EXPECT_EQ(get_u16le(record + object_y_mm), 4000);
  EXPECT_EQ(get_u16le(record + object_z_mm), 500);
  // Land where the owner has no rank, and a full area: the world's answer
  // is the script's value.
  put_area(20, 20, 1, 8, 0, 100000);
  // Object 120 gets its own copy of the items, since a rezz looks for the item in the object that
  // runs the script.
  put_object(owned_object(120, area_of(20, 20), 1, 0x11));
  put_rezz_items(120);
  // The area belongs to domain 8, where the owner has no rank. The refusal is the value -1 and the
  // script goes on to say it.
  EXPECT_EQ(run("event start() { say(itos(rezz_object_relative(\"chair\"))); }", 120), "SUCCESS | said -1 | globals");
  // Puts area 10,10 again with 200000 in use against a limit of 100000. The owner's rank is
  // unchanged, so the -2 comes from the full area alone.
  put_area(10, 10, 1, 7, 200000, 100000);  // already past its limit
  EXPECT_EQ(run("event start() { say(itos(rezz_object_relative(\"chair\"))); }", 100), "SUCCESS | said -2 | globals");
}

}  // namespace
}  // namespace tavrin::test
