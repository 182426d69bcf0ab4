// The view's upload step for the webcams above the avatars: the reception
// each watched webcam asks for (a recording front end decides what is in
// view and the pixel factor), and the own avatar's picture going into its
// webcam texture on a headless render thread with a synthetic capture.
#include "app/gpu_upload_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/avatar_record_stand_in.h"
#include "app/view_steps_bindings.h"
#include "avatars/avatar_webcams.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/frame_driver.h"
#include "client/core/preferences.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "graphics/front_end.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/passes/avatar_pass.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/pick_lists.h"
#include "platform/gl/gl_api.h"
#include "scene/collision/collision_world.h"
#include "scene/timed_entries.h"
#include "scene/view/camera.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/passes/recording_front_end.h"
#include "tests/webcam/capture/synthetic_camera.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin::test {
namespace {

using testing_front_end::rec;

// Both fixtures run prepare_gpu_uploads after an avatar frame and look at what it leaves behind.
// The first stamps the connections' view parameters with a mark, draws a frame and tells from the
// stamp whether the step wrote to them. The second stores frames in the process-wide capture, runs
// the step on the render thread and reads the texture back. In both, queued moves become avatars
// through update_timed_entries. Preferences, pass calls, session id and role are shared by the
// whole process, so each SetUp has a TearDown that puts them back.
constexpr uint16_t own_key = 5, watched_key = 9, unwatched_key = 11;
constexpr int32_t watched_connection = 40, unwatched_connection = 41, own_connection = 42;
// A stamp no expected result can equal: the rows below expect scale 1, 2, 4 or 8, so a scale of 3
// proves that nothing was written.
constexpr webcam_view_params untouched{3, 33};

// The cell goes in the top byte of a coordinate and the millimetres, times 256, in the 24 bits
// below. East 1000 in cell 3 gives 0x03000000 + 256000 = 0x0303E800. From 65536 mm on, the offset
// would carry into the cell byte.
avatar_move_record move_at(uint32_t east_mm, uint32_t north_mm, uint32_t up_mm) {
  uint8_t area[2]{};
  int8_t level = 0;
  camera_cell(area, level);
  avatar_move_record move{};
  move_pose pose;
  pose.world = {(uint32_t(area[0]) << 24) + east_mm * 256, (uint32_t(area[1]) << 24) + north_mm * 256, up_mm * 256};
  write_move_pose(pose, move.data());
  return move;
}

// Converting a negative float to an unsigned integer is undefined in C++, so a coordinate below
// zero counts as 0. Fractions are cut: 12.9 gives 12.
uint32_t whole_mm(float scene) { return scene > 0 ? uint32_t(scene) : 0; }

// In the camera's cell, east and north of the camera by the given
// millimetres, standing at the camera's height.
avatar_move_record near_the_camera(uint32_t east_mm, uint32_t north_mm) {
  camera_view view;
  copy_camera_view(view);
  const vec3& eye = view.record.position;
  // The scene keeps height in y and north in z, while move_at takes east, north, up; hence z comes
  // before y here.
  return move_at(whole_mm(eye.x) + east_mm, whole_mm(eye.z) + north_mm, whole_mm(eye.y));
}

// Two ones at offsets 0 and 4, the connection at offset 8, low byte first. The rest of the header
// and the four bytes after it stay 0xFF.
std::vector<uint8_t> picture_event(int32_t connection) {
  std::vector<uint8_t> data(avatar_webcam_picture_header + 4, 0xFF);
  put_u32le(&data[0], 1);
  put_u32le(&data[4], 1);
  put_u32le(&data[8], uint32_t(connection));
  return data;
}

// The server let this client view the avatar's webcam; a picture came on the connection.
void watch(uint16_t session, int32_t connection) {
  apply_avatar_webcam_event(14, session, {1}, own_key);
  apply_avatar_webcam_event(15, session, {1}, own_key);
  // A negative connection leaves out the picture event, the only one of the three that names a
  // connection.
  if (connection >= 0) apply_avatar_webcam_event(16, session, picture_event(connection), own_key);
}

// The display mode as the preference holds it (the menu's commands also save it).
void show_webcams_above_avatars(bool above) { preferences[preference::webcams_above_avatars] = above ? 1 : 0; }

// Called before each frame under test, so that an answer left from an earlier frame cannot pass
// for a new one.
void mark(int32_t connection) { set_webcam_view_params(connection, untouched.scale, untouched.quality); }

void expect_view(int32_t connection, webcam_view_params expected, const char* what) {
  const webcam_view_params got = webcam_view_params_of(connection);
  EXPECT_EQ(got.scale, expected.scale) << what;
  EXPECT_EQ(got.quality, expected.quality) << what;
}

uint8_t a_man() { return 0; }

// Bone buffers that are only numbers, for the recording front end.
avatar_record_calls numbered_bones() {
  avatar_record_calls c;
  c.create_bones = [](int32_t) { return gpu_handle(7000); };
  c.upload_bones = [](gpu_handle, int32_t, const float*) {};
  c.release_bones = [](gpu_handle) {};
  c.own_gender = a_man;
  return c;
}

// Works without a render engine: the recording front end takes the draws, and its box_in_view and
// pixel_factor are the inputs a test sets.
class WatchedWebcamReception : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = std::make_unique<fake_io_scope>(io_);
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    reset_pick_lists();
    render_frame_list_rotate();
    reset_avatar_pass();
    main_pass_flag = 1;
    set_avatar_record_calls(numbered_bones());
    bind_avatar_record_stand_in();
    forget_avatar_records();
    own_session_id = own_key;
    saved_role_ = process_role;
    process_role = role_full_client;
    reset_timed_entry_table();
    take_client_events();
    clear_avatar_webcams();
    show_webcams_above_avatars(true);
  }
  void TearDown() override {
    show_webcams_above_avatars(false);
    clear_avatar_webcams();
    forget_avatar_records();
    set_avatar_source({});
    set_avatar_record_calls(program_avatar_record_calls());
    reset_timed_entry_table();
    scene_collision_world().reset();
    take_client_events();
    own_session_id = 0;
    process_role = saved_role_;
    set_pass_calls(front_end_pass_calls());
    // Goes last, so that the fake client IO is still in place while the tables above are emptied.
    scope_.reset();
  }

  // One frame drawn: the entries updated, the avatars drawn (which tells
  // which are in view), then the next frame's upload step.
  void frame_then_uploads() {
    update_timed_entries(0);
    draw_avatars();
    // Has to follow the draw: the other way round, a row's expectations would meet the view state
    // and pixel factor of the row before.
    prepare_gpu_uploads();
  }

  // scope_ is made from io_, so io_ is declared first and destroyed last.
  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
  uint8_t saved_role_ = 0;
};

TEST_F(WatchedWebcamReception, FollowsTheAvatarsSizeOnScreenAndDropsToTheLeastOutOfView) {
  queue_avatar_move(own_key, move_at(1000, 1000, 900).data());
  queue_avatar_move(watched_key, near_the_camera(3000, 4000).data());
  queue_avatar_move(unwatched_key, near_the_camera(2000, 1000).data());
  watch(watched_key, watched_connection);
  watch(unwatched_key, -1);  // asked for, no picture yet: no connection known
  // A first frame without the upload step: it gives the record its offset from the camera, from
  // which the expected distance is worked out before the rows run.
  update_timed_entries(0);
  draw_avatars();
  const avatar_record* record = find_avatar_record(watched_key);
  ASSERT_NE(record, nullptr);
  // The distance to the picture, 2.49 m above the feet of a man of scale 1.
  const vec3& o = record->offset_from_camera;
  const float up = o.y + 2490.0f;
  // Millimetres become whole centimetres. An offset of 3000, 0, 4000 would give the root of
  // 31200100, about 5585 mm, so d = 558.
  const int32_t d = int32_t(std::sqrt(o.x * o.x + up * up + o.z * o.z) / 10.0f);
  ASSERT_GT(d, 0);
  ASSERT_LT(d, 1500) << "near enough for a quality above 0";
  // e = 32 x the pixel factor / d: the factor that puts e at a given value.
  auto factor_for = [d](float e) { return e * float(d) / 32.0f; };

  struct row {
    const char* what;
    bool in_view;
    float e;
    webcam_view_params expected;
  };
  // The first row has e = 1000, which in view gives scale 4, so its {1, 0} shows that being out of
  // view outweighs size. In the second row the division is in integers: with d = 558, 2790 / 100
  // is 27 and the quality 52. The last three stay well away from the limits 640 and 1280, so float
  // rounding cannot move them to another scale.
  const row rows[] = {
      {"out of view: scale 1, quality 0", false, 1000, {1, 0}},
      {"small on screen: quality falls with the distance", true, 200, {1, 79 - 5 * d / 100}},
      {"e up to 640: scale 2", true, 500, {2, 80}},
      {"e up to 1280: scale 4", true, 1000, {4, 80}},
      {"larger: scale 8", true, 2000, {8, 80}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rec().box_in_view = r.in_view;
    rec().pixel_factor = factor_for(r.e);
    mark(watched_connection);
    mark(unwatched_connection);
    frame_then_uploads();
    expect_view(watched_connection, r.expected, r.what);
    expect_view(unwatched_connection, untouched, "no connection known: nothing asked");
  }
}

TEST_F(WatchedWebcamReception, NothingIsAskedInWindowModeNorForTheOwnAvatar) {
  queue_avatar_move(own_key, move_at(1000, 1000, 900).data());
  queue_avatar_move(watched_key, move_at(4000, 5000, 900).data());
  watch(watched_key, watched_connection);
  // The own avatar gets the same three events as the other one, so its untouched stamp is not for
  // want of a known connection.
  watch(own_key, own_connection);
  // Drawn before the stamps are set, so both avatars have already been through a frame when the
  // first check is made.
  frame_then_uploads();
  mark(watched_connection);
  mark(own_connection);

  show_webcams_above_avatars(false);
  frame_then_uploads();
  expect_view(watched_connection, untouched, "window mode: the Webcams window sets the reception");
  EXPECT_FALSE(last_avatar_frame().webcams_shown);

  show_webcams_above_avatars(true);
  frame_then_uploads();
  EXPECT_TRUE(last_avatar_frame().webcams_shown);
  // Only a change is asked for: the distance is not worked out here, so the exact scale is not
  // known.
  EXPECT_NE(webcam_view_params_of(watched_connection).scale, untouched.scale);
  expect_view(own_connection, untouched, "the own avatar is not watched");

  apply_avatar_webcam_event(15, watched_key, {0}, own_key);  // viewing ended
  mark(watched_connection);
  frame_then_uploads();
  expect_view(watched_connection, untouched, "no longer viewed");
}

// The own avatar's webcam texture on a real render thread.
class OwnAvatarWebcamUpload : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    // The engine start below needs the host that the base SetUp has prepared.
    gfx_set_render_host(host());
    scope_ = std::make_unique<fake_io_scope>(io_);
    ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
    set_pass_calls(front_end_pass_calls());
    avatar_record_calls calls = program_avatar_record_calls();
    calls.own_gender = a_man;
    set_avatar_record_calls(calls);
    bind_avatar_record_stand_in();
    forget_avatar_records();
    forget_own_avatar_webcam_texture();
    own_session_id = own_key;
    saved_role_ = process_role;
    process_role = role_full_client;
    reset_timed_entry_table();
    queue_avatar_move(own_key, move_at(1000, 1000, 900).data());
    update_timed_entries(0);
    show_webcams_above_avatars(true);
    request(64, 36);
    // Separate from the capture's own state: the end of the test clears this flag alone, with
    // state still 1.
    webcam_capture_running = true;
  }
  void TearDown() override {
    webcam_capture_running = false;
    show_webcams_above_avatars(false);
    the_webcam_capture().state = -1;
    // GPU objects are released on the render thread, and before gfx_stop_engine, while the engine
    // that owns them still runs.
    on_render_thread([] {
      release_own_avatar_webcam_texture();
      release_avatar_records();
    });
    gfx_stop_engine();
    set_avatar_source({});
    set_avatar_record_calls(program_avatar_record_calls());
    reset_timed_entry_table();
    scene_collision_world().reset();
    take_client_events();
    own_session_id = 0;
    process_role = saved_role_;
    scope_.reset();
    headless_render::TearDown();
  }
  // The capture as a running one asked for width x height, with no frame yet.
  void request(uint32_t frame_width, uint32_t frame_height) {
    webcam_capture& capture = the_webcam_capture();
    // The capture's fields are changed under its lock. For 64 x 36 the frame takes 64 * 4 * 36 =
    // 9216 bytes, and frame number -1 stands for no frame yet.
    std::lock_guard<std::mutex> hold(capture.lock);
    capture.state = 1;
    capture.width = frame_width;
    capture.height = frame_height;
    capture.frame_bytes = frame_width * 4 * frame_height;
    capture.frame_number = -1;
  }
  // A captured frame; its picture as the capture keeps it (RGBA).
  std::vector<uint8_t> capture_frame(uint32_t number) {
    // Stores BGRX rows without padding and takes them back as RGBA. After request() the stored
    // frames count from 0, so callers pass 0, 1, 2 in turn.
    webcam_capture& capture = the_webcam_capture();
    std::vector<uint8_t> pixels = synthetic_bgrx_frame(capture.width, capture.height, number);
    camera_stream_format format{camera_pixels::bgrx, capture.width, capture.height, capture.width * 4};
    EXPECT_TRUE(store_capture_frame(capture, format, {pixels.data(), pixels.size()}));
    const rgba_image* frame = nullptr;
    int32_t slot = -1;
    EXPECT_EQ(acquire_capture_frame(capture, frame, slot), int32_t(number));
    // Copied before the release, since the slot may be filled again once it is given back.
    std::vector<uint8_t> picture = frame->pixels;
    release_capture_frame(capture, slot);
    return picture;
  }
  // The frame's avatar records, then the upload step, on the render thread.
  void frame_then_uploads() {
    on_render_thread([] {
      avatar_records_of_frame();
      prepare_gpu_uploads();
    });
  }
  std::vector<uint8_t> texture_pixels() {
    const own_webcam_texture& own = own_avatar_webcam_texture();
    std::vector<uint8_t> texels(size_t(own.width) * own.height * 4);
    // The lambda writes into texels by reference, so this relies on on_render_thread returning
    // only after it has run.
    on_render_thread([&] {
      glGetTextureImage(texture_name(own.texture), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    });
    return texels;
  }

  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
  uint8_t saved_role_ = 0;
};

TEST_F(OwnAvatarWebcamUpload, TheCapturedPictureGoesIntoTheOwnAvatarsTextureOnlyAboveTheAvatars) {
  frame_then_uploads();
  EXPECT_EQ(own_avatar_webcam_texture().texture, no_gpu_handle);
  EXPECT_FALSE(last_avatar_frame().own_webcam_running) << "no picture to show before the first frame";

  const std::vector<uint8_t> first = capture_frame(0);
  frame_then_uploads();
  // A reference, not a copy: the later checks on own see what the following frames changed.
  const own_webcam_texture& own = own_avatar_webcam_texture();
  ASSERT_NE(own.texture, no_gpu_handle);
  EXPECT_EQ(own.width, 64u);
  EXPECT_EQ(own.height, 36u);
  EXPECT_EQ(own.frame_number, 0);
  EXPECT_EQ(texture_pixels(), first) << "the texture holds the captured picture";
  const avatar_record* record = find_avatar_record(own_key);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->webcam_texture, own.texture) << "the own avatar shows it";
  EXPECT_TRUE(last_avatar_frame().own_webcam_running);

  const std::vector<uint8_t> second = capture_frame(1);
  // Without a difference between the two pictures, the comparison below could not tell a new
  // upload from the old texture.
  ASSERT_NE(second, first);
  frame_then_uploads();
  EXPECT_EQ(own.frame_number, 1);
  EXPECT_EQ(texture_pixels(), second);

  show_webcams_above_avatars(false);
  // Frame 2 is stored but must not reach the texture, which stays at frame 1.
  capture_frame(2);
  frame_then_uploads();
  EXPECT_EQ(own.frame_number, 1) << "window mode: the Webcams window shows the own picture";
  EXPECT_EQ(texture_pixels(), second);
  EXPECT_FALSE(last_avatar_frame().own_webcam_running);

  show_webcams_above_avatars(true);
  // The display mode is on again and frame 2 still waits, so only this flag holds the upload back.
  webcam_capture_running = false;
  frame_then_uploads();
  EXPECT_EQ(own.frame_number, 1) << "the user's capture stopped";
  EXPECT_FALSE(last_avatar_frame().own_webcam_running);
  // A count above 0 would mean that a slot was acquired and not given back, by the upload step or
  // by capture_frame.
  for (int32_t refs : the_webcam_capture().slot_refs) EXPECT_EQ(refs, 0);
}

}  // namespace
}  // namespace tavrin::test
