// The world built-ins of the extended range run by scripts: weights, area
// types, the server's addresses, earthquakes, pushes, camera focus checks
// and teleport invite codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/attachment_ids.h"
#include "server/services/teleport_invites.h"
#include "server/services/url_list.h"
#include "server/world/vehicle_control.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Teleport invites and vehicle controls live outside the fixture object. The invites are cleared
// on both sides of a test, the vehicle controls after it, so that no test finds a driver left by
// another.
class WorldBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    clear_teleport_invites();
  }
  void TearDown() override {
    clear_teleport_invites();
    for (uint32_t s = 0; s < session_count; s++) {
      // The guard is taken anew for each session, so the lock is released between two records.
      section_guard guard(session_lock());
      vehicle_control_of(s) = vehicle_control{};
    }
    ServerBuiltinsTest::TearDown();
  }
  static void place(uint32_t session, uint8_t x, uint8_t y) {
    section_guard guard(session_lock());
    // The area number sits in the top byte and the place within the area below it: `place(2, 3,
    // 4)` writes x as 3 << 24 | 1000 << 8 = 0x0303E800. The height has no area part.
    put_u32le(relay_record(session).move + move_x, uint32_t{x} << 24 | 1000u << 8);
    put_u32le(relay_record(session).move + move_y, uint32_t{y} << 24 | 2000u << 8);
    put_u32le(relay_record(session).move + move_z, 300u << 8);
    put_u16le(relay_record(session).move + move_heading, 0x4000);
  }
  static std::vector<float> floats_at(const std::vector<uint8_t>& job, uint32_t offset, uint32_t n) {
    std::vector<float> out;
    for (uint32_t i = 0; i < n; i++) out.push_back(get_f32le(job.data() + offset + 4 * i));
    return out;
  }
};

TEST_F(WorldBuiltinsTest, WeightsAndTypesOfAreas) {
  put_area(3, 4, 1, 9, 0, 20000);
  put_area(5, 5, 1, 0, 0, 3000);
  put_area(6, 6, 0, 0, 0, 50);
  // Area 3,4 should count 700 + 45 = 745. The later page with 999 and the record of object 102,
  // made with `false`, with 5000 are there to show that neither is added.
  std::vector<uint8_t> heavy = owned_object(100, area_of(3, 4), 1, 0x11);
  put_u16le(heavy.data() + object_weight, 700);
  put_object(heavy);
  std::vector<uint8_t> light = object_record(area_of(3, 4), 2, 101, true, 4);
  put_u16le(light.data() + object_weight, 45);
  put_object(light);
  std::vector<uint8_t> page = light;
  page[object_page_number] = 1;
  put_u16le(page.data() + object_weight, 999);  // a later page holds no weight
  put_object(page);
  std::vector<uint8_t> gone = object_record(area_of(3, 4), 3, 102, false);
  put_u16le(gone.data() + object_weight, 5000);
  put_object(gone);
  log_in(6, 0x66);
  const uint32_t worn = attachment_id(session_id(6), 1);
  // The worn id is written as a signed number, as script integers are signed. It weighs 0, as does
  // object 102.
  EXPECT_EQ(run("event start() { say(itos(object_weight(100)) + \" \" + itos(object_weight(101)) + \" \" + "
                "itos(object_weight(102)) + \" \" + itos(object_weight(" + std::to_string(static_cast<int32_t>(worn)) +
                    "))); }",
                100),
            "SUCCESS | said 700 45 0 0 | globals");
  struct row_case {
    int x, y;
    const char* said;
  };
  // Each row gives limit, allocated, available and type. The limit is 1000 plus the area's own
  // extra: 21000 for 20000 and 4000 for 3000, and 21000 - 745 leaves 20255. Area 6,6 is of type 0
  // and gets 9000 whatever its extra of 50, like area 7,7, which has no row. 259 and 260 modulo
  // 256 are 3 and 4.
  const row_case rows[] = {
      {3, 4, "21000 745 20255 2"},  {5, 5, "4000 0 4000 1"},      {6, 6, "9000 0 9000 0"},
      {7, 7, "9000 0 9000 0"},      {259, 260, "21000 745 20255 2"},  // taken modulo 256
  };
  for (const row_case& r : rows) {
    const std::string args = std::to_string(r.x) + ", " + std::to_string(r.y);
    EXPECT_EQ(run("event start() { say(itos(area_weight_limit(" + args + ")) + \" \" + itos(area_weight_allocated(" +
                      args + ")) + \" \" + itos(area_weight_available(" + args + ")) + \" \" + itos(area_type(" + args +
                      "))); }",
                  100),
              std::string("SUCCESS | said ") + r.said + " | globals")
        << args;
  }
}

TEST_F(WorldBuiltinsTest, TheServersOwnAddresses) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  // With no host name set, both addresses read as loopback, the IPv6 one in brackets.
  load_own_host_names(13500);
  EXPECT_EQ(run("event start() { say(server_ipv4() + \" \" + server_ipv6()); }", 100),
            "SUCCESS | said 127.0.0.1 [::1] | globals");
  uint8_t host[256] = {};
  std::memcpy(host, "203.0.113.9", 11);
  set_own_host_name(false, host, 13500);
  EXPECT_EQ(run("event start() { say(server_ipv4()); }", 100), "SUCCESS | said 203.0.113.9 | globals");
  // The address has 11 characters and the variable holds 4: the run ends with an error instead of
  // cutting the text.
  EXPECT_EQ(run("event start() { string(4) s = server_ipv4(); }", 100), "E_STRING_TOO_LONG | globals");
}

TEST_F(WorldBuiltinsTest, EarthquakesShakeTheDomainForRankSix) {
  put_area(3, 4, 1, 9);
  put_area(3, 5, 1, 9);
  put_area(8, 8, 1, 10);
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  put_member(9, 0x11, 5);
  // Sessions 2 and 3 stand in two different areas of domain 9, session 4 in domain 10. The quake
  // must reach the first two and not the third.
  for (uint32_t s : {2u, 3u, 4u}) log_in(s, static_cast<uint8_t>(0x20 + s));
  place(2, 3, 4);
  place(3, 3, 5);
  place(4, 8, 8);
  // Rank 5: nothing, and no error.
  EXPECT_EQ(run("event start() { earthquake(50, 2.5); say(\"after\"); }", 100), "SUCCESS | said after | globals");
  EXPECT_TRUE(io.sent.empty());
  uint8_t member[member_row_size] = {};
  // Empties the member table by deleting the first row until none is found, so that rank 5 is gone
  // before rank 6 is entered.
  while (db_retrieve(server_tables[table_members2], member, sizeof member, search_first, "primary") == 0)
    ASSERT_EQ(db_delete(server_tables[table_members2], member, sizeof member, "primary"), 0);
  put_member(9, 0x11, 6);
  EXPECT_EQ(run("event start() { earthquake(50, 2.5); }", 100), "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 2u);
  for (const auto& sent : io.sent) {
    EXPECT_EQ(sent.channel, 3);
    ASSERT_EQ(sent.job.size(), 12u);
    EXPECT_EQ(get_u32le(sent.job.data()), EVENT_TYPE_START_EARTHQUAKE);
    EXPECT_EQ(get_i32le(sent.job.data() + 4), 50);
    EXPECT_EQ(get_f32le(sent.job.data() + 8), 2.5f);
  }
  EXPECT_EQ(io.sent[0].session, 2u);
  EXPECT_EQ(io.sent[1].session, 3u);
  // Checked at rank 6, so it is the values that are refused: intensities 101 and -1, durations
  // 30.5, -0.5 and NaN. Unlike the missing rank, they end the run with an error.
  for (const char* bad : {"earthquake(101, 1.0);", "earthquake(-1, 1.0);", "earthquake(5, 30.5);",
                          "earthquake(5, -0.5);", "float z = 0.0; earthquake(5, z / z);"}) {
    EXPECT_EQ(run(std::string("event start() { ") + bad + " }", 100),
              "E_BAD_ARGUMENT | globals | error: bad earthquake intensity or duration\n")
        << bad;
  }
}

TEST_F(WorldBuiltinsTest, PushesOfAvatarsAreBoundedAndGoOnChannelZero) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  log_in(2, 0x22);
  uint8_t avatar[16];
  std::memset(avatar, 0x22, 16);
  // One vector tries three things: 2000000 is cut to 1000000, the NaN of `z / z` becomes 0, and
  // -3.0 is within bounds and stays.
  EXPECT_EQ(run("vector v; event touch() { float z; z = 0.0; v.x = 2000000.0; v.y = z / z; v.z = -3.0; "
                "say(itos(apply_impulse(touched_avatar(), v))); }",
                100, 2, avatar),
            "SUCCESS | said 0 | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& push = io.sent[0].job;
  // Type in 4 bytes, the 16-byte key of the pushing object's owner, three floats from byte 20 and
  // a last byte: 33 in all.
  ASSERT_EQ(push.size(), 33u);
  EXPECT_EQ(io.sent[0].channel, 0);
  EXPECT_EQ(get_u32le(push.data()), EVENT_TYPE_PUSH_AVATAR);
  EXPECT_EQ(std::vector<uint8_t>(push.begin() + 4, push.begin() + 20), std::vector<uint8_t>(16, 0x11));
  EXPECT_EQ(floats_at(push, 20, 3), (std::vector<float>{1000000.0f, -3.0f, 0.0f}));  // x, z, y; NaN sent as 0
  EXPECT_EQ(push[32], 0);
  // Offline avatars.
  uint8_t offline[16];
  // No session is logged in with 0x77. The script is told by the result -1 and goes on, as it does
  // below for a key variable that was never assigned.
  std::memset(offline, 0x77, 16);
  EXPECT_EQ(run("event touch() { say(itos(apply_impulse(touched_avatar(), vector{1.0, 1.0, 1.0}))); }", 100, 2, offline),
            "SUCCESS | said -1 | globals");
  uint8_t timer_parameters[16] = {};
  EXPECT_EQ(run("key k; event server_restart() { say(itos(apply_impulse(k, vector{1.0, 1.0, 1.0}))); }", 100, 3,
                timer_parameters),
            "SUCCESS | said -1 | globals");
}

TEST_F(WorldBuiltinsTest, VehiclePushesGoToTheDriverWithNegativeImpulsesAsZero) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  log_in(4, 0x44);
  place(4, 4, 5);
  {
    // Makes session 4 the driver of vehicle 555 with control granted, under the session lock,
    // which is released before the script runs.
    section_guard guard(session_lock());
    vehicle_control& control = vehicle_control_of(4);
    control.driving = true;
    control.control_granted = true;
    control.vehicle_id = 555;
  }
  // Nobody drives vehicle 556, so the second call sends nothing and raises no error; the single
  // job comes from the first.
  const std::string source =
      "vector p; event start() { float z; z = 0.0; p.x = 2000.0; p.y = z / z; p.z = -3.0; "
      "apply_impulse_to_vehicle(555, vector{-5.0, 200000000.0, 7.0}, p); "
      "apply_impulse_to_vehicle(556, vector{1.0, 1.0, 1.0}, vector{1.0, 1.0, 1.0}); }";
  EXPECT_EQ(run(source, 100), "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& push = io.sent[0].job;
  ASSERT_EQ(push.size(), 28u);
  EXPECT_EQ(io.sent[0].session, 4u);
  EXPECT_EQ(io.sent[0].channel, 0);
  EXPECT_EQ(get_u32le(push.data()), EVENT_TYPE_PUSH_VEHICLE);
  // Sent in the order x, z, y. The impulse -5 becomes 0 and 200000000 is cut to 100000000. The
  // point from byte 16 is bounded at 1000 but may be negative, so its -3 stays.
  EXPECT_EQ(floats_at(push, 4, 3), (std::vector<float>{0.0f, 7.0f, 100000000.0f}));
  EXPECT_EQ(floats_at(push, 16, 3), (std::vector<float>{1000.0f, -3.0f, 0.0f}));
  // A driver far away whom the script may not act on is not pushed.
  io.sent.clear();
  // Moves the driver from area 4,5, next to the object's 3,4, to a distant one. The script still
  // ends with SUCCESS but no job goes out.
  place(4, 40, 40);
  EXPECT_EQ(run(source, 100), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(WorldBuiltinsTest, CameraFocusChecksAndInviteCodesAreForWornObjects) {
  put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  EXPECT_EQ(run("key k; event start() { camera_focus_check(k, 3); }", 100),
            "E_ALLOWED_ONLY_FOR_WORN_OBJECT | globals | error: only allowed for worn object\n");
  EXPECT_EQ(run("event start() { int c = new_teleport_invite_code(); }", 100),
            "E_ALLOWED_ONLY_FOR_WORN_OBJECT | globals | error: only allowed for worn object\n");
  log_in(6, 0x66);
  log_in(7, 0x77);
  place(6, 12, 13);
  // Session 6 wears the object in slot 9, while the touching avatar 0x77 is session 7. The job
  // must go to the wearer and name the other.
  const uint32_t worn = attachment_id(session_id(6), 9);
  uint8_t avatar[16];
  std::memset(avatar, 0x77, 16);
  // The second argument is bounded, not refused: 500 is sent as 158 and -2 as 0.
  EXPECT_EQ(run("event touch() { camera_focus_check(touched_avatar(), 500); camera_focus_check(touched_avatar(), -2); }",
                worn, 2, avatar),
            "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 2u);
  const std::vector<uint8_t>& check = io.sent[0].job;
  ASSERT_EQ(check.size(), 23u);
  EXPECT_EQ(io.sent[0].session, 6u);
  EXPECT_EQ(get_u32le(check.data()), EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK);
  // The script's key: the object id in the low half and item number 4 in the high half. The
  // wearer's slot, 9, follows at byte 19.
  EXPECT_EQ(get_u64le(check.data() + 4), uint64_t{worn} | uint64_t{4} << 32);
  EXPECT_EQ(check[12], 1);
  EXPECT_EQ(get_u16le(check.data() + 13), session_id(7));
  EXPECT_EQ(get_i32le(check.data() + 15), 158);
  EXPECT_EQ(get_u32le(check.data() + 19), 9u);
  EXPECT_EQ(get_i32le(io.sent[1].job.data() + 15), 0);

  script_instance instance;
  ASSERT_TRUE(load("int code; event start() { code = new_teleport_invite_code(); }", worn, instance));
  ASSERT_EQ(run_event(instance, 0).result, SUCCESS);
  // `code` is the script's only global, so it lies at the start of the globals.
  const uint32_t code = get_u32le(instance.globals.data());
  EXPECT_GE(code, 100000u);
  EXPECT_LE(code, 999999u);
  invitation_place where;
  uint32_t uses = 0;
  // Redeeming the code gives back the place and heading that `place(6, 12, 13)` gave the wearer,
  // so the invite leads to where the wearer stood when the script made it.
  ASSERT_TRUE(take_teleport_invite(code, where, uses));
  EXPECT_EQ(where.x, uint32_t{12} << 24 | 1000u << 8);
  EXPECT_EQ(where.y, uint32_t{13} << 24 | 2000u << 8);
  EXPECT_EQ(where.heading, 0x4000);
}

}  // namespace
}  // namespace tavrin::test
