// The camera focus report: the angle folding, the measurement through the
// avatar and camera source, the once-a-second rule and the job's bytes.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "foundation/bytes.h"
#include "graphics/passes/camera_focus_report.h"

namespace tavrin {
namespace {

constexpr float degrees_per_radian = 57.29578f;

// Everything the report reads or writes through its source, kept in plain fields. jobs and
// channels grow together, one entry for each job put.
struct fake_focus {
  uint32_t clock = 0;
  focus_check_copy check;
  focus_camera camera;
  bool avatar_present = false;
  focus_avatar avatar;
  std::vector<mat4> joints = std::vector<mat4>(camera_focus_joint_count);
  std::vector<std::vector<uint8_t>> jobs;
  std::vector<uint8_t> channels;
};

fake_focus fake;

mat4 identity() {
  mat4 m;
  mat4_identity(m);
  return m;
}

struct focus_fixture : ::testing::Test {
  void SetUp() override {
    fake = fake_focus{};
    // With identity joints a joint sits at the avatar's origin unless a test moves it.
    for (mat4& j : fake.joints) j = identity();
    fake.check.key = {1, 2, 3, 4, 5, 6, 7, 8};
    fake.check.session = 21;
    fake.check.joint = 5;
    camera_focus_source s;
    s.frame_clock = [] { return fake.clock; };
    s.enabled = [] { return fake.check.enabled; };
    s.copy_check = [](focus_check_copy& out) {
      out = fake.check;
      return true;
    };
    // Written back into the copy that the next copy_check returns, so the once-a-second rule
    // carries over from frame to frame as it would with a real owner.
    s.set_deadline = [](uint32_t deadline) { fake.check.deadline = deadline; };
    s.read_camera = [](focus_camera& out) { out = fake.camera; };
    s.find_avatar = [](uint16_t session, focus_avatar& out) {
      if (!fake.avatar_present || session != 21) return false;
      out = fake.avatar;
      // Points into fake.joints, which no test resizes after SetUp.
      out.joints = fake.joints.data();
      out.joint_count = uint32_t(fake.joints.size());
      return true;
    };
    s.put_job = [](uint8_t channel, const uint8_t* job, uint32_t size) {
      fake.channels.push_back(channel);
      // Copies the bytes, so the sender's buffer need not outlive the call.
      fake.jobs.emplace_back(job, job + size);
    };
    set_camera_focus_source(s);
  }
  void TearDown() override { set_camera_focus_source({}); }

  // The event handler's switch-on: the first report goes with the next frame.
  static void enable() {
    fake.check.enabled = true;
    // A report goes once the clock is past the deadline, not at it, so this lets the very next
    // tick through.
    fake.check.deadline = fake.clock;
  }
};

// The degrees are truncated towards zero first and folded afterwards: 190.4 gives 190 - 360 =
// -170, and -3599.4 gives -3599 + 3600 = 1. Both half turns end at 180.
TEST(AngleToDegrees, FoldsIntoMinus179To180) {
  struct row {
    float degrees;
    int32_t expected;
  };
  // A little inside each whole degree, since the degrees are truncated.
  const row rows[] = {{190.4f, -170}, {-190.4f, 170}, {180.4f, 180}, {-180.4f, 180}, {0.4f, 0},
                      {-0.4f, 0},     {359.4f, -1},   {719.4f, -1},  {-3599.4f, 1}};
  for (const row& r : rows)
    EXPECT_EQ(angle_to_degrees(r.degrees / degrees_per_radian), r.expected) << r.degrees;
  // Values that are not finite have no whole degree, and converting them to an integer is
  // undefined in C++, so 0 is expected for them.
  EXPECT_EQ(angle_to_degrees(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(angle_to_degrees(std::numeric_limits<float>::infinity()), 0);
}

TEST_F(focus_fixture, AnAbsentAvatarReportsZerosAndTheFacingFromTheYawAlone) {
  // The yaw is taken from half a turn: 3.141592 - 0.5 = 2.641592 rad, or 151.35 degrees. For the
  // aim, 0.5 and 0.2 rad are 28.6 and 11.5 degrees, cut to 28 and 11.
  fake.camera.absolute_yaw = 0.5f;
  fake.camera.pitch = 0.2f;
  enable();
  fake.clock = 1;
  report_camera_focus();
  ASSERT_EQ(fake.jobs.size(), 1u);
  EXPECT_EQ(fake.channels[0], 2);
  // 2100300, the key, found 0, distance 0, facing trunc(151.35) = 151,
  // elevation 0, aim max(3 x 28, 5 x 11) = 84.
  const std::vector<uint8_t> expected = {0x4C, 0x0C, 0x20, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0x97, 0, 0, 0, 0, 0, 0, 0, 0x54, 0, 0, 0};
  EXPECT_EQ(fake.jobs[0], expected);
}

TEST_F(focus_fixture, AJointStraightAheadMeasuresItsDistanceWithNoAimError) {
  fake.avatar_present = true;
  fake.camera.area[0] = 10;
  fake.camera.area[1] = 20;
  fake.avatar.area[0] = 11;  // one area east: its translation comes back by 65536
  fake.avatar.area[1] = 20;
  fake.avatar.world = identity();
  // Cancels the one area of difference in x. The height of 500 is cancelled by the joint's -500,
  // which leaves 2000 mm straight ahead, reported as 2 metres.
  fake.avatar.world.m[12] = -65536.0f;
  fake.avatar.world.m[13] = 500.0f;
  fake.avatar.world.m[14] = 2000.0f;
  fake.joints[5].m[13] = -500.0f;  // the joint at the camera's height
  float distance = 0, joint_yaw = 0, view_yaw = 0, pitch = 0;
  EXPECT_EQ(measure_camera_focus(21, 5, distance, joint_yaw, view_yaw, pitch), 0);
  EXPECT_FLOAT_EQ(distance, 2.0f);
  EXPECT_EQ(view_yaw, 0.0f);
  EXPECT_EQ(pitch, 0.0f);
  EXPECT_EQ(joint_yaw, 0.0f);
  enable();
  fake.clock = 7;
  report_camera_focus();
  ASSERT_EQ(fake.jobs.size(), 1u);
  // After the number and the key, byte 12 holds found, 16 the distance as a float, 20 the facing,
  // 24 the elevation and 28 the aim error.
  const std::vector<uint8_t>& job = fake.jobs[0];
  EXPECT_EQ(job[12], 1);
  EXPECT_EQ(get_f32le(&job[16]), 2.0f);
  // 3.141592 is a little less than pi, so the product is 179.99996 and the truncation gives 179,
  // not 180.
  EXPECT_EQ(int32_t(get_u32le(&job[20])), 179) << "3.141592 as written, truncated";
  EXPECT_EQ(int32_t(get_u32le(&job[24])), 0);
  EXPECT_EQ(int32_t(get_u32le(&job[28])), 0);
}

TEST_F(focus_fixture, AJointOutOfRangeOrARemovedAvatarIsNotFound) {
  fake.avatar_present = true;
  fake.avatar.world = identity();
  // Started at 1 so that the zero written on failure can be told from a value left untouched.
  float distance = 1, joint_yaw = 1, view_yaw = 1, pitch = 1;
  // The joints run from 0 to 158, so 159 is the first index outside.
  EXPECT_EQ(measure_camera_focus(21, 159, distance, joint_yaw, view_yaw, pitch), -2);
  EXPECT_EQ(distance, 0.0f);
  EXPECT_EQ(measure_camera_focus(21, 0xFFFFFFFFu, distance, joint_yaw, view_yaw, pitch), -2);
  // The source still finds this avatar; the flag alone has to turn it down, with the same result
  // as an unknown session.
  fake.avatar.removed = true;
  EXPECT_EQ(measure_camera_focus(21, 5, distance, joint_yaw, view_yaw, pitch), -2);
  EXPECT_EQ(measure_camera_focus(22, 5, distance, joint_yaw, view_yaw, pitch), -2);
}

TEST_F(focus_fixture, OneReportASecondAndAFreshSwitchOnReportsAtTheNextFrame) {
  fake.clock = 1000;
  report_camera_focus();
  EXPECT_TRUE(fake.jobs.empty()) << "off";
  enable();
  // Switched on at 1000, the report at 1001 moves the deadline to 2001. The frame at 2001 only
  // reaches it, so the next report waits for 2002.
  const uint32_t frames[] = {1001, 1500, 2000, 2001, 2002};
  std::vector<uint32_t> sent_at;
  for (uint32_t t : frames) {
    fake.clock = t;
    const size_t before = fake.jobs.size();
    report_camera_focus();
    if (fake.jobs.size() > before) sent_at.push_back(t);
  }
  EXPECT_EQ(sent_at, (std::vector<uint32_t>{1001, 2002}));
  // Switched on again within the second: the next frame reports.
  fake.clock = 2300;
  // Overwrites the deadline of 3002 left by the last report with 2300, which 2301 is past.
  enable();
  fake.clock = 2301;
  report_camera_focus();
  EXPECT_EQ(fake.jobs.size(), 3u);
  fake.check.enabled = false;
  // Well past any deadline, so only the switch can hold the report back.
  fake.clock = 5000;
  report_camera_focus();
  EXPECT_EQ(fake.jobs.size(), 3u) << "off again";
}

}  // namespace
}  // namespace tavrin
