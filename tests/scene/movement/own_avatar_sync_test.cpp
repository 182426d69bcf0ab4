/*
 * Checks how the own avatar's place becomes a move record, when that record is sent, and how it
 * stays pending until acknowledged. A test sets the place, seat or platform in the shared state,
 * runs one frame() and looks at the jobs caught by the fake io, the last built record, or the
 * calls made to the camera hooks. Two clocks are in play: w.tick drives the frames and io_.now the
 * resending. The sync's own memory of the last move lasts between frames, so the order of frames
 * within a test matters.
 */
#include "scene/movement/own_avatar_sync.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/camera_inputs.h"
#include "client/core/client_events.h"
#include "client/core/own_moves.h"
#include "client/core/own_situation.h"
#include "foundation/crypto/adler32.h"
#include "geometry/packed_angles.h"
#include "scene/movement/move_pose.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/scene/movement/movement_fixture.h"
#include "transport/job_types.h"

namespace tavrin::movement_testing {
namespace {

// Two lowercase digits for each byte, the high half first, so a little-endian 1000 reads e8030000.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Takes own_move_lock itself, so a caller must not be holding it: locking a std::mutex twice on
// one thread is not allowed. The position is in the order east, north, up.
void set_seat(bool seated, uint32_t object_id = 0, uint8_t mesh_part = 0, std::array<int16_t, 3> position = {}) {
  std::lock_guard<std::mutex> hold(own_move_lock());
  own_situation_record& s = own_situation();
  // A new change number is taken on each call, even when the seat stays the same.
  s.change = next_situation_change();
  s.seated = seated;
  s.seat_object_id = object_id;
  s.seat_mesh_index = mesh_part;
  for (size_t i = 0; i < 3; ++i) s.seat_position[i] = position[i];
  angles_from_direction(quat{0, 0, 0, 1}, s.seat_orientation.data());
  s.vehicle_control_countdown = 0;
}

class OwnAvatarSync : public movement_test {
 protected:
  // The base class runs first because it clears the world. The fake io must be in place before the
  // channel and sync state are reset, and the hooks are set after the reset. Taking the events
  // last throws away what the setup produced.
  void SetUp() override {
    movement_test::SetUp();
    scope_ = std::make_unique<fake_io_scope>(io_);
    reset_channel0_state();
    reset_own_avatar_sync();
    set_seat(false);
    own_avatar_sync_hooks hooks;
    hooks.enabled = [] { return true; };
    set_own_avatar_sync_hooks(hooks);
    take_client_events();
  }
  // The fake io is released only after the state that may use it has been reset.
  void TearDown() override {
    set_own_avatar_sync_hooks({});
    reset_own_avatar_sync();
    set_seat(false);
    reset_channel0_state();
    take_client_events();
    scope_.reset();
    movement_test::TearDown();
  }
  // One frame of the sync step at the fake clock's time.
  size_t frame() {
    // Counts by difference, because the fake io keeps the moves of earlier frames too.
    const size_t before = sent().size();
    send_own_avatar_move();
    return sent().size() - before;
  }
  std::vector<std::vector<uint8_t>> sent() const { return io_.jobs_of(REQUEST_TYPE_MY_AVATAR_MOVE); }
  void place(const position_record& p) { own_movement().place = p; }
  // The seat object 77 in slot 0 of area (3, 4): one part moved by `at`.
  static void seat_object(const vec3& at) {
    // World positions run east, north, up, with the area number in the top byte: area 3 east, area
    // 4 north, height 0.
    const uint32_t world[3] = {3u << 24, 4u << 24, 0};
    show_object(area_key(3, 4), 0, 77, world);
    object_slot& slot = areas_in_view().at(areas_in_view().find(area_key(3, 4))).slots[0];
    // A repeated call overwrites the single part, which is how the tests make the vehicle move.
    slot.parts.resize(1);
    mat4_identity(slot.parts[0].placement);
    // Elements 12 to 14 hold the translation, here in the order x, up, z of the scene.
    slot.parts[0].placement.m[12] = at.x, slot.parts[0].placement.m[13] = at.y, slot.parts[0].placement.m[14] = at.z;
    slot.parts[0].orientation = {0, 0, 0, 1};
  }

  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
};

TEST_F(OwnAvatarSync, TheJobBytesAndTheirChecksum) {
  position_record p = place_at(1000.5f, 200.25f, 3000.75f, 3, 4);
  quat_from_heading(1.0, p.rotation);
  place(p);
  own_movement().animation_bits = 0x0105;
  // The last twelve bytes are the camera. North 3000.75 mm falls to 2048 mm, two steps of 1024,
  // giving 0x04080000; east 1000.5 mm is under one step and leaves only the area, 0x03000000.
  ASSERT_EQ(frame(), 1u);
  // Worked by hand: east (3 << 24) + 1000.5 x 256, north (4 << 24) +
  // 3000.75 x 256, up 200.25 x 256, heading 10430, bits 0x105; the camera
  // (at the avatar) masked to steps of 1024 mm.
  EXPECT_EQ(hex(sent()[0]),
            "e803000080e80303c0b80b0440c80000be2805010000000000000000000000000000000000000000000000030000080400000000");
  // zlib's adler32 of the 36 record and 12 camera bytes.
  EXPECT_EQ(own_avatar_move().check, 0xd00504f9u);
  EXPECT_TRUE(own_avatar_move().pending);
  uint32_t ours = adler32_start;
  // The checksum starts after the four type bytes and covers 36 + 12 = 48 bytes.
  adler32_update(ours, sent()[0].data() + 4, 48);
  EXPECT_EQ(ours, 0xd00504f9u);

  // The avatars' display and the windows hear of the changed record.
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_avatar_moved);
  EXPECT_EQ(events[0].session, w.session);
  const std::vector<uint8_t> job = sent()[0];
  // The event carries the 36 record bytes alone, without the type in front or the camera behind.
  EXPECT_EQ(events[0].data, std::vector<uint8_t>(job.begin() + 4, job.begin() + 40));
}

// Each step changes the place the previous one left, so the rows depend on their order. Adding
// 0.001 mm is 0.256 of a 1/256 mm unit and packs to the same number, so nothing is sent; 10 mm is
// 2560 units.
TEST_F(OwnAvatarSync, OnlyChangesTheServerNeedsAreSent) {
  place(place_at(1000, 0, 1000, 3, 4));
  struct step {
    const char* what;
    void (*change)(position_record&);
    size_t sent;
  };
  for (const step& s : {
           step{"the first frame", [](position_record&) {}, 1},
           step{"standing still", [](position_record&) {}, 0},
           step{"standing still again", [](position_record&) {}, 0},
           step{"turning in place", [](position_record& p) { quat_from_heading(0.5, p.rotation); }, 1},
           step{"turning further", [](position_record& p) { quat_from_heading(0.6, p.rotation); }, 1},
           step{"less than 1/256 mm", [](position_record& p) { p.position.x += 0.001f; }, 0},
           step{"a step", [](position_record& p) { p.position.x += 10; }, 1},
       }) {
    position_record p = own_movement().place;
    s.change(p);
    place(p);
    EXPECT_EQ(frame(), s.sent) << s.what;
  }
  // Sync switched off: nothing at all.
  set_own_avatar_sync_hooks({});
  // A move of 100 mm would be sent if the sync were on, so the 0 comes from the switch and not
  // from standing still.
  position_record p = own_movement().place;
  p.position.x += 100;
  place(p);
  EXPECT_EQ(frame(), 0u);
}

TEST_F(OwnAvatarSync, APlatformPoseBeyondTheI16RangeIsSentWithoutTheObject) {
  place(place_at(1000, 0, 1000, 3, 4));
  struct platform_case {
    float x;
    uint32_t object_id;
    int16_t relative_east;
  };
  // Fractions are cut towards zero: 1000.7 gives 1000 and -32767.5 gives -32767. The range is
  // judged before the cut, for -32768.5 would fit as -32768 afterwards and is still refused.
  for (const platform_case& c : {platform_case{1000.7f, 77, 1000}, platform_case{40000, 0, 0},
                                 platform_case{-32768.5f, 0, 0}, platform_case{-32767.5f, 77, -32767}}) {
    // The place is the same in each case, so without the reset the later frames could count as
    // unchanged.
    reset_own_avatar_sync();
    platform_anchor& anchor = own_movement().anchor;
    anchor = platform_anchor{};
    anchor.anchored = true;
    anchor.object_id = 77;
    anchor.mesh_part = 2;
    anchor.relative_position = {c.x, 5, -6};
    ASSERT_EQ(frame(), 1u) << c.x;
    const avatar_move_record& record = last_built_move();
    EXPECT_EQ(get_u32le(&record[move_record::object_id]), c.object_id) << c.x;
    EXPECT_EQ(int16_t(get_u16le(&record[move_record::relative_pose])), c.relative_east) << c.x;
    if (c.object_id == 0) {
      // Without the object the rest of the record is zero as well, including the mesh part,
      // although the anchor says 2.
      for (size_t i = move_record::relative_pose; i < avatar_move_record_size; ++i) EXPECT_EQ(record[i], 0) << c.x;
    } else {
      // The anchor's vector is x, up, z and the record's is east, north, up, so -6 comes before 5.
      EXPECT_EQ(int16_t(get_u16le(&record[move_record::relative_pose + 2])), -6) << "north";
      EXPECT_EQ(int16_t(get_u16le(&record[move_record::relative_pose + 4])), 5) << "up";
      EXPECT_EQ(record[move_record::mesh_part], 2);
    }
  }
  own_movement().anchor = platform_anchor{};
}

TEST_F(OwnAvatarSync, ASeatedAvatarOnAMovingVehicleSendsOnlyWhenItChangesArea) {
  // The seat's place is the part's plus the offset within it: east 20000 + 1000 = 21000, north
  // 30000 + 2000 = 32000, up 100 + 500 = 600.
  seat_object({20000, 100, 30000});
  set_seat(true, 77, 0, {1000, 2000, 500});  // east, north, up
  place(place_at(100, 0, 100, 3, 4));
  ASSERT_EQ(frame(), 1u) << "sitting down";
  // Copied, so that the checks do not depend on what later frames build.
  const avatar_move_record first = last_built_move();
  EXPECT_EQ(first[move_record::flags], move_flag_seated);
  EXPECT_EQ(get_u16le(&first[move_record::animation_bits]), 0);
  const move_pose seat = read_move_pose(first.data());
  EXPECT_EQ(seat.world[0], (3u << 24) + 21000u * 256);
  EXPECT_EQ(seat.world[1], (4u << 24) + 32000u * 256);
  EXPECT_EQ(seat.world[2], 600u * 256);
  EXPECT_EQ(own_movement().place.position.x, 21000) << "the avatar is placed on its seat";

  // The farthest stop puts the seat at 41000, still below the area's width of 65536 mm, so the
  // server is told nothing.
  for (float x : {21000.0f, 25000.0f, 40000.0f}) {
    seat_object({x, 100, 30000});
    EXPECT_EQ(frame(), 0u) << "the vehicle moves inside the area to " << x;
  }
  // 70000 + 1000 = 71000 passes 65536, which puts the seat in area 4 at 5464 mm.
  seat_object({70000, 100, 30000});
  EXPECT_EQ(frame(), 1u) << "into the next area";
  EXPECT_EQ(read_move_pose(last_built_move().data()).world[0] >> 24, 4u);
  EXPECT_EQ(frame(), 0u);
}

// What the sync asks of the camera on a seat jump and after standing up.
struct camera_calls {
  int eyes = 0, keeps = 0;
  position_record kept_own;
  double old_heading = 0;
  std::vector<vec3> shifts;
};
// Kept outside the test so the hook lambdas can reach it without capturing; the test resets it
// first.
camera_calls camera_seen;

TEST_F(OwnAvatarSync, ASeatJumpKeepsTheEyeAndStandingUpShiftsTheCamera) {
  camera_seen = camera_calls{};
  // Starts from the hooks already set, because a fresh set would lose the enabled hook.
  own_avatar_sync_hooks hooks = current_own_avatar_sync_hooks();
  hooks.camera_eye = [](position_record& out) {
    ++camera_seen.eyes;
    out.position = {1, 2, 3};
  };
  hooks.keep_camera_eye = [](const position_record& eye, double old_heading, const position_record& own) {
    ++camera_seen.keeps;
    // The eye handed back must be the one camera_eye gave out, before the avatar was moved to its
    // seat.
    EXPECT_EQ(eye.position.y, 2.0f);
    camera_seen.old_heading = old_heading;
    camera_seen.kept_own = own;
  };
  hooks.shift_camera = [](const vec3& delta) { camera_seen.shifts.push_back(delta); };
  set_own_avatar_sync_hooks(hooks);

  seat_object({20000, 100, 30000});
  place(place_at(100, 0, 100, 3, 4));
  set_seat(true, 77, 0, {1000, 2000, 500});
  frame();
  EXPECT_EQ(camera_seen.eyes, 1);
  ASSERT_EQ(camera_seen.keeps, 1) << "sitting down keeps the eye";
  EXPECT_EQ(camera_seen.kept_own.position.x, 21000.0f) << "with the place on the seat";
  seat_object({25000, 100, 30000});
  frame();
  EXPECT_EQ(camera_seen.keeps, 1) << "riding the same seat keeps nothing";
  // The vehicle stays where it is and the seat itself moves from 1000 to 1500 east, which counts
  // as a jump.
  set_seat(true, 77, 0, {1500, 2000, 500});
  frame();
  EXPECT_EQ(camera_seen.keeps, 2) << "a jump to another seat";

  // Standing up 2.5 m from the seat: the unsit remembered the seat's place.
  {
    std::lock_guard<std::mutex> hold(own_move_lock());
    own_situation_record& s = own_situation();
    s.stand_up_position = own_position_record{};
    // Seat east 25000 + 1500 = 26500, plus half a millimetre that shows the rounding below. In
    // this record area_z is the north area, unlike in position_record, where it is area_y.
    s.stand_up_position.x = 26500.5f;
    s.stand_up_position.y = 600;
    s.stand_up_position.z = 32000;
    s.stand_up_position.area_x = 3;
    s.stand_up_position.area_z = 4;
  }
  set_seat(false);
  // This command asks for the shift; the frame that carries it out sets it back to 0.
  set_camera_mode(camera_command_stand_up);
  place(place_at(24000, 600, 32000, 3, 4));
  frame();
  ASSERT_EQ(camera_seen.shifts.size(), 1u);
  // The shift is the remembered place less the new one: 26500.5 - 24000 = 2500.5, cut to 2500.
  EXPECT_EQ(camera_seen.shifts[0].x, 2500.0f) << "whole millimetres";
  EXPECT_EQ(camera_seen.shifts[0].y, 0.0f);
  EXPECT_EQ(camera_seen.shifts[0].z, 0.0f);
  EXPECT_EQ(camera_command(), 0);
  // The remembered place moves by the same whole 2500 mm, to 24000.5, so the half millimetre is
  // left over and not lost.
  EXPECT_NEAR(copy_own_situation().stand_up_position.x, 24000.5f, 1e-3f);
  frame();
  EXPECT_EQ(camera_seen.shifts.size(), 1u) << "once";
}

TEST_F(OwnAvatarSync, AnOldAcknowledgementKeepsTheMovePendingUntilItIsSentAgain) {
  place(place_at(1000, 0, 1000, 3, 4));
  ASSERT_EQ(frame(), 1u);
  const uint32_t check = own_avatar_move().check;
  std::vector<uint8_t> ack(8);
  put_u32le(ack.data(), EVENT_TYPE_MY_AVATAR_MOVE_ACK);
  // One off from the checksum of the pending move, as if it answered some other record.
  put_u32le(ack.data() + 4, check + 1);
  treat_event_my_avatar_move_ack(0, 0, ack.data(), uint32_t(ack.size()));
  EXPECT_TRUE(own_avatar_move().pending) << "an old checksum";
  // The wait is counted from the last send: 2999 ms is too early and one more is enough.
  io_.now += 2999;
  resend_own_avatar_move();
  EXPECT_EQ(sent().size(), 1u);
  io_.now += 1;
  resend_own_avatar_move();
  EXPECT_EQ(sent().size(), 2u) << "3000 ms after its last send";
  // The resend repeats the same bytes, so an acknowledgement of either copy matches.
  EXPECT_EQ(sent()[1], sent()[0]);
  put_u32le(ack.data() + 4, check);
  treat_event_my_avatar_move_ack(0, 0, ack.data(), uint32_t(ack.size()));
  EXPECT_FALSE(own_avatar_move().pending);
  // Far past the 3000 ms, yet an acknowledged move is not sent again.
  io_.now += 10000;
  resend_own_avatar_move();
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(OwnAvatarSync, APassiveSessionBuildsAtMostOnceASecond) {
  w.passive = true;
  double heading = 0;
  size_t total = 0;
  for (uint32_t tick : {0u, 10u, 500u, 999u, 1000u, 1500u, 1999u, 2000u, 2001u}) {
    w.tick = tick;
    position_record p = own_movement().place;
    // Turning by 0.1 in each frame makes each one worth sending, so only the time limit holds
    // frames back. 999 and 1999 fall 1 ms short of a full second, and 2001 comes 1 ms after the
    // last build.
    quat_from_heading(heading += 0.1, p.rotation);
    place(p);
    total += frame();
  }
  EXPECT_EQ(total, 3u) << "at 0, 1000 and 2000 ms";
}

TEST_F(OwnAvatarSync, ReceivedPosesAndPackedPlacesRoundTrip) {
  struct pose_case {
    const char* what;
    move_pose pose;
  };
  // The second pose has height area -1 plus 100 mm, which is 65436 mm below zero, and an east of
  // 65535 mm, the last whole millimetre of area 250. A heading of -16384 is a quarter turn, -pi /
  // 2.
  for (const pose_case& c : {
           pose_case{"heading pi", {{(3u << 24) + 256, (4u << 24) + 512, 0}, -32768}},
           pose_case{"below ground", {{(250u << 24) + 65535u * 256, 7u << 24, uint32_t(-1) << 24 | (100u * 256)}, 1234}},
           pose_case{"a negative heading", {{1u << 24, 2u << 24, 3u << 24}, -16384}},
       }) {
    position_record place;
    convert_received_pose(c.pose, place);
    move_pose back;
    ASSERT_TRUE(pack_move_record(place, back)) << c.what;
    EXPECT_EQ(back.world, c.pose.world) << c.what;
    // The heading goes through a quaternion and back, so it may be off by one unit; the position
    // has to return exactly.
    EXPECT_NEAR(back.heading, c.pose.heading, 1) << c.what;
    mat3 expected;
    quat_to_mat3(place.rotation, expected);
    // The matrix must be the one this rotation gives, to the last bit, since the place holds the
    // turn in both forms.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(place.matrix.m[i], expected.m[i]) << c.what;
  }
  position_record half_turn;
  quat_from_heading(M_PI, half_turn.rotation);
  move_pose packed;
  ASSERT_TRUE(pack_move_record(half_turn, packed));
  // pi would be 32768, one more than an int16_t holds, and is the same direction as -pi, so it
  // packs as -32768.
  EXPECT_EQ(packed.heading, -32768);
  position_record lost;
  // A coordinate that is not a number cannot be packed: the answer is false and the world position
  // comes back as zeros.
  lost.position.x = NAN;
  EXPECT_FALSE(pack_move_record(lost, packed));
  EXPECT_EQ(packed.world, (std::array<uint32_t, 3>{}));
}

}  // namespace
}  // namespace tavrin::movement_testing
