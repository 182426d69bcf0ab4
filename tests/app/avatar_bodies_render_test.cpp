// Two avatars of the timed entries drawn by the raster renderer through the
// stand-in records and the avatar pass (llvmpipe, surfaceless EGL): a male
// and a female built-in body standing on the land of the camera's area,
// the female one speaking. Compared with a reviewed reference picture, and
// again after the records were released, the engine stopped and started
// a second time.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "app/avatar_record_stand_in.h"
#include "app/view_steps_bindings.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/scene_queues.h"
#include "graphics/front_end.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_schedule.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "scene/collision/collision_world.h"
#include "scene/timed_entries.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin::test {
namespace {

const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/app/goldens";
constexpr golden_tolerance picture_tolerance{8, 0.005};

constexpr uint16_t man = 31, woman = 32;
// Set by the test's thread and read by the draw callback, hence atomic. While it is false no pass
// is drawn, which covers the time before the view is initialised and the release of the records.
std::atomic<bool> drawing{false};
// Filled by camera_cell in SetUp; the inputs, the land and the avatars' moves are all placed
// relative to it.
uint8_t here[2]{};
int8_t here_level = 0;
const vec3 camera_position{32768, 1500, 28500};
quat camera_rotation{0, 0, 0, 1};

void read_inputs(frame_inputs& out) {
  out = frame_inputs{};
  out.sky = sky_state_stand_in();
  out.camera_area[0] = here[0];
  out.camera_area[1] = here[1];
  out.camera_level = here_level;
  out.camera_position = camera_position;
}

// The camera's area and its neighbours, land without a domain.
void land_around(std::vector<area_view>& out) {
  // Nine areas, with x in the low byte and y in the high byte of the key. The casts to 8 bits wrap
  // at the edge: column 0 has column 255 as its western neighbour.
  out.clear();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      out.push_back({uint16_t(uint8_t(here[0] + dx) + 256 * uint8_t(here[1] + dy)), 0, 3});
}

// A move standing in the camera's area, facing south (toward the camera).
avatar_move_record standing_at(float east, float north) {
  avatar_move_record move{};
  move_pose pose;
  // The top 8 bits hold the area and the low 24 bits the place within it in 1/256 steps. East
  // 31900 becomes 8166400, below 2^24; a value of 65536 or more would spill into the area number.
  pose.world = {(uint32_t(here[0]) << 24) + uint32_t(east * 256), (uint32_t(here[1]) << 24) + uint32_t(north * 256),
                uint32_t(900 * 256)};
  pose.heading = -32768;
  write_move_pose(pose, move.data());
  return move;
}

class avatar_bodies_render : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    scope_ = std::make_unique<fake_io_scope>(io_);
    // Has to come before the moves are queued, since standing_at reads `here` at once.
    camera_cell(here, here_level);
    frame_input_sources inputs;
    inputs.read_inputs = read_inputs;
    set_frame_input_sources(inputs);
    area_table_source table;
    table.read_areas = land_around;
    table.current_area = [] { return uint16_t(here[0] + 256 * here[1]); };
    set_area_table_source(table);
    set_pass_calls(front_end_pass_calls());
    bind_avatar_record_stand_in();
    reset_timed_entry_table();
    // Only the woman gets an info record; the man is expected to show the male body without one.
    avatar_info info;
    info.gender = 1;
    store_avatar_basic_info(woman, info);
    // The temporary move lives until the call ends, so the pointer is good for the length of the
    // call only. The two stand either side of the camera's east of 32768 and 3500 north of it.
    queue_avatar_move(man, standing_at(31900, 32000).data());
    queue_avatar_move(woman, standing_at(33600, 32000).data());
  }
  void TearDown() override {
    drawing = false;
    // The release runs on the render thread and before the engine stops; when the engine never
    // started there is no such thread to run it on.
    if (raster_running()) on_render_thread([] {
        release_avatar_records();
        release_land();
      });
    gfx_stop_engine();
    forget_builtin_meshes();
    forget_avatar_records();
    set_avatar_source({});
    reset_timed_entry_table();
    scene_collision_world().reset();
    clear_info_caches();
    take_client_events();
    set_area_table_source({});
    set_frame_input_sources({});
    scope_.reset();
    headless_render::TearDown();
  }

  fake_client_io io_;
  std::unique_ptr<fake_io_scope> scope_;
};

// The woman speaks in every frame, a little above half voice.
void keep_the_woman_speaking() {
  // No record exists until an update has taken the queued move, so a missing one is passed over.
  if (avatar_record* r = find_avatar_record(woman)) {
    r->has_spoken = true;
    // Renewed in each update so that the speech never grows old while frames are counted.
    r->last_speaking_ms = gpu().frame_clock();
    r->voice_level = 6000;
  }
}

rgba_image frame_picture() {
  rgba_image picture;
  headless_render::on_render_thread([&] {
    int32_t w = 0, h = 0;
    picture.pixels = raster_read_colour(w, h);
    picture.width = uint32_t(w);
    picture.height = uint32_t(h);
  });
  // Alpha is forced to opaque, so the comparison rests on colour alone.
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

void start_engine() {
  // A failed assertion leaves this helper only; the calling test goes on to its next statement.
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
  headless_render::on_render_thread(run_view_init_steps);
  // Set only after the view's init steps have run on the render thread, so no pass draws before
  // them.
  drawing = true;
  headless_render::wait_frames(4);
}

TEST_F(avatar_bodies_render, AManAndASpeakingWomanStandOnTheLand) {
  quat_from_angles(0.0, 0.12, 0.0, camera_rotation);
  {
    // The callbacks are swapped under the log's lock, and the block ends before the engine starts
    // so that the lock is free by then.
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    log_of_render().each_update = [] {
      gfx_set_depth_range(62.5f, 1024000.0f);
      gfx_set_camera(camera_position, camera_rotation, {0, 0, 0});
      render_frame_list_rotate();
      // Comes before the speaking step, which needs the woman's record to exist.
      update_timed_entries(gpu().frame_clock());
      keep_the_woman_speaking();
    };
    log_of_render().draw = [] {
      if (drawing) run_draw({true, true});
    };
  }
  start_engine();
  on_render_thread([] { EXPECT_EQ(avatar_record_count(), 2u); });
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "two_bodies_speaking.png", picture_tolerance));

  drawing = false;
  // Lets a frame that had already seen `drawing` as true finish before its records and land are
  // released.
  wait_frames(1);
  on_render_thread([] {
    release_avatar_records();
    release_land();
  });
  EXPECT_EQ(avatar_record_count(), 0u);
  gfx_stop_engine();
  forget_builtin_meshes();
  // No moves are queued again: the records must be rebuilt from the timed entries, which outlive
  // the engine, and give the same picture.
  start_engine();
  EXPECT_TRUE(matches_golden(frame_picture(), goldens / "two_bodies_speaking.png", picture_tolerance))
      << "the second start";
}

}  // namespace
}  // namespace tavrin::test
