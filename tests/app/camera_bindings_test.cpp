// The camera bound to the client core: the frame step places the camera
// record that the client core reads, the module reset's step forgets it,
// and the client core's camera-focus check reaches the server as the
// 32-byte report on channel 2.
#include "app/camera_bindings.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/own_avatar_sync_bindings.h"
#include "client/core/camera_inputs.h"
#include "client/core/frame_driver.h"
#include "client/core/own_position.h"
#include "client/core/setting_events.h"
#include "foundation/bytes.h"
#include "graphics/passes/camera_focus_report.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "scene/timed_entries.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

own_position_record own_at(float x, float y, float z) {
  own_position_record r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.area_x = 5;
  r.area_z = 6;
  return r;
}

TEST(CameraBindings, TheFrameStepPlacesTheRecordTheClientCoreReads) {
  // As the program binds them: the own place is the movement's, handed over
  // from the client core.
  bind_own_avatar_sync();
  bind_camera();
  place_own_avatar(own_at(30000, 2000, 30000));
  run_reset_camera();
  EXPECT_EQ(camera_position_record().y, 2000.0f) << "before the first frame: the own place";
  set_frame_tick(1000);
  set_camera_mode(camera_command_reset);
  run_update_camera();
  const own_position_record camera = camera_position_record();
  EXPECT_EQ(camera.area_x, 5);
  EXPECT_EQ(camera.area_z, 6);
  EXPECT_GT(camera.y, 2000.0f + 675.0f) << "above the pivot, looking down";
  EXPECT_LT(camera.z, 30000.0f) << "behind the avatar";
  run_reset_camera();
  EXPECT_EQ(camera_position_record().y, 2000.0f);
  reset_own_position();
  set_own_position_hooks({});
  set_own_movement_hooks({});
  set_own_avatar_sync_hooks({});
  set_timed_entry_hooks({});
  reset_own_movement();
}

// The pick rays and the own move's camera words take the camera's place
// with its level, which the client core's own record has no room for.
TEST(CameraBindings, TheCameraPlaceKeepsTheLevel) {
  bind_own_avatar_sync();
  bind_camera();
  position_record own;
  own.position = {30000, 2000, 30000};
  own.area_x = 5;
  own.area_y = 6;
  own.area_z = 2;
  place_own_avatar_at(own);
  run_reset_camera();
  position_record place;
  camera_place_or_own(place);
  EXPECT_EQ(place.area_z, 2) << "before the first frame: the own place";
  EXPECT_EQ(place.position.y, 2000.0f);
  set_frame_tick(1000);
  set_camera_mode(camera_command_reset);
  run_update_camera();
  camera_place_or_own(place);
  EXPECT_EQ(place.area_z, 2);
  EXPECT_EQ(place.area_x, 5);
  EXPECT_EQ(place.area_y, 6);
  EXPECT_GT(place.position.y, 2000.0f + 675.0f);
  run_reset_camera();
  reset_own_position();
  set_own_position_hooks({});
  set_own_movement_hooks({});
  set_own_avatar_sync_hooks({});
  set_timed_entry_hooks({});
  reset_own_movement();
}

TEST(CameraBindings, TheFocusCheckIsAnsweredOnChannel2) {
  bind_camera();
  fake_client_io io;
  fake_io_scope scope(io);
  set_frame_tick(5000);
  std::vector<uint8_t> event(23, 0);
  put_u32le(event.data(), EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK);
  for (uint8_t i = 0; i < 8; ++i) event[4 + i] = uint8_t(0xA0 + i);
  event[12] = 1;
  put_u16le(event.data() + 13, 44);
  put_u32le(event.data() + 15, 24);
  ASSERT_EQ(treat_event_enable_camera_focus_check(3, event.data(), uint32_t(event.size()), false), 0);
  set_frame_tick(5016);
  report_camera_focus();
  report_camera_focus();
  const std::vector<std::vector<uint8_t>> jobs = io.jobs_of(REQUEST_TYPE_CAMERA_FOCUS);
  ASSERT_EQ(jobs.size(), 1u) << "one a second";
  ASSERT_EQ(jobs[0].size(), 32u);
  EXPECT_EQ(io.puts.back().channel, 2);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(jobs[0][4 + i], 0xA0 + i);
  EXPECT_EQ(jobs[0][12], 0) << "no avatars are known yet";
  event[12] = 0;
  treat_event_enable_camera_focus_check(3, event.data(), uint32_t(event.size()), false);
  set_frame_tick(9000);
  report_camera_focus();
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_CAMERA_FOCUS).size(), 1u) << "switched off";
}

}  // namespace
}  // namespace tavrin::test
