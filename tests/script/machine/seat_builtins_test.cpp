// Seats and vehicles run by scripts: seating and releasing avatars, the
// sitters of an object, the seated avatar's camera, and the vehicle record
// with its range checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "script/machine/vehicle_checks.h"
#include "server/core/server_transaction.h"
#include "server/world/object_pages.h"
#include "server/world/seat_records.h"
#include "server/world/vehicle_control.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// A record every check accepts.
std::vector<uint8_t> sound_vehicle() {
  // Byte 0 marks the record active, which turns the checks on. A mass or tyre radius of 0 and a
  // dimension of 0.5 are refused, so these fields need real values; the bytes left at zero pass.
  std::vector<uint8_t> r(vehicle_record_size, 0);
  r[0] = 1;
  put_f32le(&r[4], 1000.0f);  // mass
  for (uint32_t o : {12u, 16u, 20u}) put_f32le(&r[o], 2.0f);  // dimensions
  put_f32le(&r[28], 0.4f);  // tyre radius
  put_i32le(&r[24], 4);     // wheels
  return r;
}

TEST(VehicleChecks, EveryBoundRefusesNaNAndValuesOutside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A case overwrites one float of an otherwise accepted record, so a refusal can only come from
  // that offset. Pairs such as 90.0 and 90.5 at offset 716 show that the bound itself is still
  // accepted.
  struct check_case {
    uint32_t offset;
    float value;
    std::string error;  // empty: accepted
  };
  const check_case cases[] = {
      {4, 0.0f, "error: bad .mass\n"},
      {4, nan, "error: bad .mass\n"},
      {4, 100000000.0f, ""},
      {8, 10000.5f, "error: bad .max_speed\n"},
      {16, 0.5f, "error: bad .dimensions\n"},
      {28, 0.0f, "error: bad .tyre_radius\n"},
      {44, 10.0f, "error: bad .min_z/max_z\n"},  // above max_z 0
      {48, -8001.0f, "error: bad .max_z\n"},
      {716, 90.0f, ""},
      {716, 90.5f, "error: bad .inclination_angle_height\n"},
      {824, -32.767f, ""},
      {836, nan, "error: bad .spring_force\n"},
      {876, 1.5f, "error: bad .head_up_speedboat\n"},
      {316 + 4 * 98, inf, "error: bad vehicle_parameters\n"},  // the last mesh rotation
      {52 + 4, nan, "error: bad vehicle_parameters\n"},        // the first rotating mesh's radius
      {884, inf, ""},  // an unnamed field is the client's
  };
  for (const check_case& c : cases) {
    std::vector<uint8_t> r = sound_vehicle();
    put_f32le(&r[c.offset], c.value);
    std::string error;
    EXPECT_EQ(check_vehicle_parameters(r.data(), error), c.error.empty() ? 0 : -1) << c.offset;
    // For an accepted record this compares two empty strings, so whatever the check left in the
    // error text is not looked at.
    EXPECT_EQ(c.error.empty() ? std::string() : error, c.error) << c.offset;
  }
  // Whole-number fields, each one put outside its range: the sound record has 4 wheels at offset
  // 24, and 5 is refused. Only the result is compared here, not the text.
  const std::pair<uint32_t, int32_t> ints[] = {{24, 5}, {720, -7}, {740, 7}};
  for (const auto& [offset, value] : ints) {
    std::vector<uint8_t> r = sound_vehicle();
    put_i32le(&r[offset], value);
    std::string error;
    EXPECT_EQ(check_vehicle_parameters(r.data(), error), -1) << offset;
  }
  // An inactive record is not checked.
  std::vector<uint8_t> r(vehicle_record_size, 0);
  // The same NaN mass is refused in an active record; here byte 0 is 0 and the check returns
  // before it matters.
  put_f32le(&r[4], nan);
  std::string error;
  EXPECT_EQ(check_vehicle_parameters(r.data(), error), 0);
}

// The tests share object 100 in area (3, 4), owned by the avatar whose key bytes are 0x11, and
// session 2, logged in as the avatar 0x22 that touches it. Jobs sent to clients collect in
// io.sent, which a test empties itself when it wants to count from zero.
class SeatBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    std::vector<uint8_t> row = object_record(area_of(3, 4), 1, 100, true, 2);
    std::memset(row.data() + object_owner, 0x11, 16);
    put_object(row);
    std::vector<uint8_t> parts(object_parts_size, 0);
    {
      // The block ends the transaction before the login that follows.
      server_transaction t;
      ASSERT_EQ(write_meshes(parts.data(), row.data()), 0);
    }
    log_in(2, 0x22);
  }
  // Seat and vehicle records are kept per session and would leak into the next test. The lock is
  // taken anew in each pass and is free again when the base class, which takes the same lock,
  // clears the sessions.
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; s++) {
      section_guard guard(session_lock());
      release_seat_record(s);
      vehicle_control_of(s) = vehicle_control{};
    }
    ServerBuiltinsTest::TearDown();
  }
  // Wraps the body in a touch handler with ready-made globals and runs it as event 2, with the
  // avatar's key as the event's parameter. Each call compiles a new instance, so the globals start
  // afresh, while seats and vehicle control carry over from one call to the next.
  static std::string touched(const std::string& body) {
    uint8_t avatar[16];
    std::memset(avatar, 0x22, 16);
    return run("vehicle_parameters p; sitter st; vector v; float z; bool s; event touch() { key k = touched_avatar(); " + body + " }",
               100, 2, avatar);
  }
  // A job starts with its type in four bytes, so the list shows both what was sent and in which
  // order.
  std::vector<uint32_t> sent_types() const {
    std::vector<uint32_t> out;
    for (const auto& sent : io.sent) out.push_back(get_u32le(sent.job.data()));
    return out;
  }
};

TEST_F(SeatBuiltinsTest, SittingListingAndGettingUp) {
  // Seats of this object are numbered 1 and 2: both 0 and 3 are refused with false rather than an
  // error, and nothing is sent.
  EXPECT_EQ(touched("say(btos(sit(0, v, v, k)) + btos(sit(3, v, v, k)));"), "SUCCESS | said falsefalse | globals");
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(touched("v.x = 1.5; say(btos(sit(2, v, v, k)) + btos(is_sitting(k)));"),
            "SUCCESS | said truetrue | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].channel, 2);
  // Four bytes of type, four of object id and two of seat number leave 24 bytes, which is two
  // vectors of three floats. The first of them begins at byte 10 with the x of 1.5.
  ASSERT_EQ(io.sent[0].job.size(), 34u);
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), EVENT_TYPE_SIT);
  EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 100u);
  EXPECT_EQ(get_u16le(io.sent[0].job.data() + 8), 2u);
  EXPECT_EQ(get_f32le(io.sent[0].job.data() + 10), 1.5f);
  // Sitting again sends the seat again.
  EXPECT_EQ(touched("say(btos(sit(1, v, v, k)));"), "SUCCESS | said true | globals");
  EXPECT_EQ(sent_types(), (std::vector<uint32_t>{EVENT_TYPE_SIT, EVENT_TYPE_SIT}));
  // The second sit moved the avatar from seat 2 to seat 1, so the listing gives one sitter, in
  // seat 1. The number is copied to m first because the second get_sitter, finding no one else,
  // returns false and leaves 0 in the record.
  EXPECT_EQ(touched("bool a = get_sitter(out st); int m = st.mesh_nr; bool same = same_key(st.avatar, k); "
                    "bool b = get_sitter(out st); say(btos(a) + itos(m) + btos(same) + btos(b) + itos(st.mesh_nr));"),
            "SUCCESS | said true1truefalse0 | globals");
  io.sent.clear();
  EXPECT_EQ(touched("unsit(k); say(btos(is_sitting(k)));"), "SUCCESS | said false | globals");
  EXPECT_EQ(sent_types(), (std::vector<uint32_t>{EVENT_TYPE_UNSIT}));
}

TEST_F(SeatBuiltinsTest, CameraStabilityOfSeatedAvatars) {
  // The avatar is not seated yet, so this shows that the value is checked before the seat: 3 is an
  // error, while the valid 1 below succeeds and sends nothing.
  EXPECT_EQ(touched("set_camera_stability(3, k);"), "E_BAD_ARGUMENT | globals");
  EXPECT_EQ(touched("set_camera_stability(1, k); say(\"standing\");"), "SUCCESS | said standing | globals");
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(touched("s = sit(1, v, v, k); set_camera_stability(2, k);"), "SUCCESS | globals");
  // The first job is the seat itself and the second is the camera setting, on the same channel 2.
  ASSERT_EQ(io.sent.size(), 2u);
  std::vector<uint8_t> expected(8, 0);
  put_u32le(expected.data(), EVENT_TYPE_SET_CAMERA_STABILITY);
  put_i32le(expected.data() + 4, 2);
  EXPECT_EQ(io.sent[1].job, expected);
  EXPECT_EQ(io.sent[1].channel, 2);
}

TEST_F(SeatBuiltinsTest, VehiclesAreCheckedThenDrivenBySeatedAvatars) {
  // The least a script must set for an active vehicle to be accepted; the wheel count stays unset
  // and passes.
  const std::string sound = "p.active = true; p.mass = 500.0; p.dimensions[0] = 1.0; p.dimensions[1] = 1.0; "
                            "p.dimensions[2] = 1.0; p.tyre_radius = 0.3; ";
  // Zero divided by zero gives the script a NaN. The avatar is still standing, so the record is
  // checked even when there is no driver to send it to.
  EXPECT_EQ(touched(sound + "z = 0.0; p.mass = z / z; control_vehicle(p, k);"),
            "E_BAD_ARGUMENT | globals | error: bad .mass\n");
  // Element [32][2] is float 32 * 3 + 2 = 98 of the rotations, the last one, and the division
  // makes it infinite.
  EXPECT_EQ(touched(sound + "z = 0.0; p.mesh_rotation[32][2] = 1.0 / z; control_vehicle(p, k);"),
            "E_BAD_ARGUMENT | globals | error: bad vehicle_parameters\n");
  EXPECT_EQ(touched(sound + "control_vehicle(p, k); say(\"standing\");"), "SUCCESS | said standing | globals");
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(touched(sound + "s = sit(1, v, v, k); control_vehicle(p, k);"), "SUCCESS | globals");
  ASSERT_EQ(sent_types(), (std::vector<uint32_t>{EVENT_TYPE_SIT, EVENT_TYPE_CONTROL_VEHICLE}));
  EXPECT_EQ(io.sent[1].job.size(), 948u);
  {
    // The guard sits in its own block so that the session lock is free before the next script
    // runs.
    section_guard guard(session_lock());
    EXPECT_TRUE(vehicle_control_of(2).driving);
    EXPECT_EQ(vehicle_control_of(2).vehicle_id, 100u);
  }
  // The avatar still sits from the run before, and p is a fresh global whose active flag was not
  // set.
  EXPECT_EQ(touched("control_vehicle(p, k);"), "SUCCESS | globals");  // inactive: driving ends
  section_guard guard(session_lock());
  EXPECT_FALSE(vehicle_control_of(2).driving);
}

}  // namespace
}  // namespace tavrin::test
