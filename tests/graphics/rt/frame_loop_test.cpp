// The ray-traced renderer through the front end on a headless GL context:
// the frame loop with recording callbacks, the handle and pool table, the
// state operations, texture updates and the deferred release.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "graphics/front_end.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/renderer.h"
#include "graphics/rt/texture_store.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/trace_capture.h"

namespace tavrin::test {
namespace {

// Holds the frames from `hold_from` on at the tracer's gate until released.
struct frame_hold {
  // Guards hold_from and held, which the tests and the gate use from different threads; changed is
  // signalled whenever either side has news.
  std::mutex lock;
  std::condition_variable changed;
  uint64_t hold_from = 0;  // 0: hold nothing
  uint64_t held = 0;       // the fence value of the frame held, 0 none
};

frame_hold& hold() {
  static frame_hold h;
  return h;
}

// With hold_from at 7, frame 6 passes straight through, while frame 7 publishes its value in held
// and sleeps until hold_from returns to 0. The wait gives up the lock, so a test can read held and
// release the frame meanwhile.
void gate(uint64_t fence_value) {
  frame_hold& h = hold();
  std::unique_lock<std::mutex> guard(h.lock);
  if (h.hold_from == 0 || fence_value < h.hold_from) return;
  h.held = fence_value;
  h.changed.notify_all();
  // The condition is checked again after each wake-up, so a spurious one, or the gate's own
  // notify, does not let the frame through.
  h.changed.wait(guard, [&] { return h.hold_from == 0; });
  h.held = 0;
}

// Linux lists one directory per thread of the process there; the entries "." and ".." are skipped.
// The result is 0 if the directory cannot be opened.
int32_t thread_count() {
  int32_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

class ray_traced : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
    rt_set_trace_gate(gate);
  }
  void TearDown() override {
    // A test that fails midway may leave the tracer asleep in the gate. It has to be woken before
    // the engine stops, since the stop ends the tracer's thread, and the gate is removed only
    // after that.
    release_hold();
    gfx_stop_engine();
    rt_set_trace_gate(nullptr);
    headless_render::TearDown();
  }

  static render_callbacks callbacks() {
    render_callbacks c = logging_callbacks(true);
    c.aux = [](int32_t& x, int32_t& y) {
      note_call("aux");
      x = y = 0;
    };
    return c;
  }

  // A failed assertion here returns from start alone; the calling test runs on.
  void start() { ASSERT_EQ(gfx_start_engine(callbacks(), true, false, false, 1, false), 0); }

  // Waits for count more frames than had been presented on entry, so it can be used repeatedly in
  // one test. It polls every millisecond and fails once the deadline has passed.
  static void wait_presented(uint64_t count) {
    uint64_t until = rt_counts().frames_presented + count;
    for (wait_deadline deadline; deadline.open() && rt_counts().frames_presented < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(rt_counts().frames_presented, until) << "frames stopped coming";
  }

  // hold_from changes under the lock, so the gate cannot miss the change between testing its
  // condition and going to sleep.
  static void release_hold() {
    std::lock_guard<std::mutex> guard(hold().lock);
    hold().hold_from = 0;
    hold().changed.notify_all();
  }

  // done is called many times and once more after the loop, so it must have no side effects; a
  // condition that comes true just at the deadline still passes.
  template <class Done>
  static void wait_until(Done done, const char* what) {
    for (wait_deadline deadline; deadline.open() && !done();) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done()) << what;
  }
};

TEST_F(ray_traced, TheFirstFrameCallsInitOnceThenUpdateDrawAndAuxEveryFrame) {
  start();
  EXPECT_TRUE(gfx_uses_ray_tracing());
  EXPECT_FALSE(raster_running());
  wait_presented(3);
  // The engine is stopped before the log is read, so no further calls are added during the checks.
  gfx_stop_engine();
  std::vector<std::string> seen = calls();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "init");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "init"), 1);
  // Element 0 is init, and groups of three follow it. The bound i + 2 leaves out a last group that
  // is incomplete.
  for (size_t i = 1; i + 2 < seen.size(); i += 3) {
    EXPECT_EQ(seen[i], "update") << i;
    EXPECT_EQ(seen[i + 1], "draw") << i;
    EXPECT_EQ(seen[i + 2], "aux") << i;
  }
  for (const char* never : {"shadow_draw", "overlay", "release"})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), never), 0) << never;
}

TEST_F(ray_traced, AnEmptyFrameIsPresentedBlack) {
  start();
  on_render_thread([] {
    // White is chosen to show that the clear colour does not reach the presented picture, which
    // must stay black.
    const float white[3] = {1, 1, 1};
    gfx_set_clear_colour(white);
  });
  // Two frames are awaited because the first may have been recorded before the change.
  wait_presented(2);
  int32_t w = 0, h = 0;
  std::vector<uint8_t> picture = rt_read_presented(w, h);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  ASSERT_EQ(picture.size(), size_t(w) * size_t(h) * 4);
  // Four bytes make a pixel; the fourth is not checked.
  for (size_t i = 0; i < picture.size(); i += 4)
    ASSERT_TRUE(picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 0) << "pixel " << i / 4;
  EXPECT_EQ(rt_counts().present_interval, 1u);
  gfx_set_vsync(false);
  wait_presented(2);
  EXPECT_EQ(rt_counts().present_interval, 0u);
}

TEST_F(ray_traced, HdrSettingsAreKeptButTheOutputStaysSdr) {
  trace_mark mark;
  start();
  // The preferences reach the renderer through the first two init steps.
  renderer_preference_source preferences;
  preferences.hdr_monitor = [] { return true; };
  preferences.hdr_brightness = [] { return 2.5f; };
  preferences.renderer_option = [] { return uint8_t(0); };
  set_renderer_preference_source(preferences);
  // The source has to be installed before these two calls, which copy its answers into the
  // renderer. The wishes are stored in hdr_wanted and user_hdr_contrast while hdr_active stays 0.
  on_render_thread([] {
    gfx_pass_hdr_settings();
    gfx_pass_renderer_option();
    EXPECT_EQ(renderer().hdr_wanted, 1);
    EXPECT_EQ(renderer().user_hdr_contrast, 2.5f);
    EXPECT_EQ(renderer().hdr_active, 0);
    EXPECT_EQ(renderer().pbr_reflexions, 0);
  });
  set_renderer_preference_source({});
  EXPECT_NE(mark.text().find("info: HDR output is not available"), std::string::npos) << mark.text();
}

TEST_F(ray_traced, ADepthRangeChangeRebuildsTheProjectionOnceAndSizesFollowTheWindow) {
  start();
  wait_presented(1);
  // Read after a presented frame, so the projection built at the start is already counted.
  uint32_t builds = rt_counts().projection_builds;
  float far_distance = 0;
  on_render_thread([] { gfx_set_depth_range(2.0f, 500.0f); });
  wait_presented(3);
  // far_distance is captured by reference and read right afterwards, which relies on
  // on_render_thread returning only once the function has run.
  on_render_thread([&] { far_distance = renderer_state().camera.far_distance; });
  // Three frames passed but only one build was added, so the projection is kept between frames.
  EXPECT_EQ(rt_counts().projection_builds, builds + 1);
  EXPECT_EQ(far_distance, 500.0f);
  struct row {
    int32_t width, height;
  };
  for (row r : {row{1, 1}, row{width, height}}) {
    rt_request_size(r.width, r.height);
    // The picture may be read only once the new size has been presented; before that it still has
    // the old dimensions.
    wait_until([&] { return rt_counts().presented_width == uint32_t(r.width) && rt_counts().presented_height == uint32_t(r.height); },
               "the new size was never presented");
    int32_t w = 0, h = 0;
    EXPECT_EQ(rt_read_presented(w, h).size(), size_t(r.width) * size_t(r.height) * 4);
  }
  // One build for the depth range and one for each of the two sizes.
  EXPECT_EQ(rt_counts().projection_builds, builds + 3);
}

TEST_F(ray_traced, HandlesNameTheirPoolsAndFreedSlotsComeBack) {
  start();
  on_render_thread([] {
    rgba_image image;
    image.width = image.height = 2;
    image.pixels.assign(16, 200);
    const uint32_t indices[3] = {0, 1, 2};
    const float matrices[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The default texture of the first frame holds texture handle 0.
    EXPECT_EQ(gfx_create_texture(image, false, false, false), 1u);
    // A buffer handle is its pool's base plus the slot: 0x10001 is slot 1 of the vertex buffers,
    // 0x20001 slot 1 of the index buffers. The bases tell one release function which pool is
    // meant.
    EXPECT_EQ(gfx_create_vertex_buffer(0, nullptr, false), 0x10001u) << "count 0 still gives a handle";
    EXPECT_EQ(gfx_create_index_buffer(3, indices, false), 0x20001u);
    EXPECT_EQ(gfx_create_land_buffer(2, std::vector<uint8_t>(128).data()), 0x30001u);
    EXPECT_EQ(gfx_create_bone_buffer(1), 0x40001u);
    gfx_update_bone_buffer(0x40001, 1, matrices);
    gfx_renderer& r = renderer();
    EXPECT_EQ(r.index_buffers.entries[1].serial, 1u);
    // The request for 0 vertices was stored as a buffer of one.
    EXPECT_EQ(r.vertex_buffers.entries[1].count, 1u);
    uint32_t land_count = 0;
    // The land buffer's constants begin with its vertex count as a 32-bit number.
    std::memcpy(&land_count, r.land_buffers.entries[1].constants.memory, 4);
    EXPECT_EQ(land_count, 2u);
    // Freeing the highest slot lowers next; a lower one goes on the free stack.
    uint64_t second = gfx_create_vertex_buffer(4, std::vector<uint8_t>(4 * 48).data(), true);
    uint64_t third = gfx_create_vertex_buffer(1, std::vector<uint8_t>(48).data(), false);
    EXPECT_EQ(second, 0x10002u);
    EXPECT_EQ(third, 0x10003u);
    // Slot 3 is the highest in use, so next drops from 4 to 3 and the free stack stays empty.
    gfx_release_buffer(third);
    EXPECT_EQ(r.vertex_buffers.next, 3u);
    EXPECT_TRUE(r.vertex_buffers.free_slots.empty());
    // Slot 1 lies below others still in use, so it is pushed on the stack, and the next creation
    // takes it before next is raised.
    gfx_release_buffer(0x10001);
    EXPECT_EQ(r.vertex_buffers.free_slots, std::vector<uint32_t>{1});
    EXPECT_EQ(gfx_create_vertex_buffer(1, std::vector<uint8_t>(48).data(), false), 0x10001u);
    // A dynamic rebuild keeps its handle; texture 0 and handle 0 in releases are ignored.
    uint32_t old_descriptor = r.vertex_buffers.entries[2].descriptor;
    // The buffer grows from 4 to 7 vertices in the same slot but gets a new descriptor, so a
    // descriptor number remembered from before no longer names it.
    gfx_update_dynamic_buffer(second, 7, std::vector<uint8_t>(7 * 48).data());
    EXPECT_EQ(r.vertex_buffers.entries[2].count, 7u);
    EXPECT_NE(r.vertex_buffers.entries[2].descriptor, old_descriptor);
    gfx_release_texture(0);
    gfx_release_buffer(0);
    gfx_release_resource(0);
    gfx_release_resource_b(0);
    gfx_release_resource_c(0);
    EXPECT_FALSE(gpu_allocation_empty(r.textures.entries[0].allocation));
    // Even a direct call to the pool must keep slot 0, which the first frame filled with the
    // default texture.
    slot_pool_free(r.textures, 0, true);
    EXPECT_FALSE(gpu_allocation_empty(r.textures.entries[0].allocation)) << "texture slot 0 is never freed";
    int32_t modes[5] = {};
    int32_t count = 0;
    gfx_get_msaa_modes(modes, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(modes[0], 1);
    vec3 corners[4] = {};
    EXPECT_FALSE(gfx_quad_visible({}, corners, 1));
  });
}

TEST_F(ray_traced, StateOperationsFillTheCurrentRecords) {
  start();
  on_render_thread([] {
    gfx_renderer& r = renderer();
    // A reference, so each check below sees the result of the call just before it.
    const table_environment& e = r.current_environment;
    gfx_set_fog(10, 30, {0.5f, 0.5f, 0.5f}, 2);
    EXPECT_EQ(e.fogStart, 10);
    // The inverse range is 1 / (30 - 10).
    EXPECT_EQ(e.fogInvRange, 0.05f);
    // Equal ends would divide by zero, so the inverse range becomes 0. Only the colour is taken
    // over from this call.
    gfx_set_fog(40, 40, {1, 1, 1}, 7);
    EXPECT_EQ(e.fogInvRange, 0) << "start equal to end turns fog off";
    EXPECT_EQ(e.fogStart, 10) << "and keeps start";
    EXPECT_EQ(e.FogInvExponent, 2) << "and the exponent";
    EXPECT_EQ(e.fogColor[0], 1);
    // A zero direction cannot be normalised; it has to stay zero and must not turn into NaN.
    gfx_set_sun_light({1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(e.SunLightDirection[0], 0);
    EXPECT_EQ(e.SunLightDirection[1], 0);
    EXPECT_EQ(e.SunLightDirection[2], 0);
    // The stored vector is the given one normalised and negated: (0, -2, 0) becomes (0, 1, 0).
    gfx_set_sun_light({1, 1, 1}, {0, -2, 0});
    EXPECT_EQ(e.SunLightDirection[1], 1) << "towards the sun";
    shader_light lights[2] = {};
    lights[0].range = 5;
    gfx_set_lights(2, lights);
    EXPECT_EQ(renderer_state().lights_changed, 1);
    // Cleared by hand, so that the next check shows what the repeated call itself does to the
    // mark.
    renderer_state().lights_changed = 0;
    gfx_set_lights(2, lights);
    EXPECT_EQ(renderer_state().lights_changed, 0) << "the same lights mark no change";
    lights[1].range = 1;
    gfx_set_lights(2, lights);
    EXPECT_EQ(renderer_state().lights_changed, 1);
    gfx_set_depth_state(false, true);
    // Compared with the 0x304 a frame starts from, the depth test bit 0x100 is gone and the write
    // bit 0x200 remains.
    EXPECT_EQ(r.pipeline_key, 0x204);
    gfx_set_render_flags(4);
    gfx_set_render_flags(8);
    // The second call replaces the flags; combining them would have given 12.
    EXPECT_EQ(renderer_state().render_flags, 8u);
  });
  // A new frame starts from empty state.
  on_render_thread([] {
    EXPECT_EQ(renderer().pipeline_key, 0x304);
    EXPECT_EQ(renderer().current_light_count, 0u);
  });
}

TEST(TextureAnimation, TheClockRunsUpAndDownInPeriodsOf2To25) {
  struct row {
    uint32_t clock, time;
  };
  // The time climbs to 2^25 and then falls back: at 2^25 + 1 it is 2^26 - (2^25 + 1) = 33554431,
  // the same as one tick before the peak. After 2^26 the climb begins again, so 2^26 + 5 gives 5.
  for (row r : {row{0, 0}, row{(1u << 25) - 1, 33554431}, row{(1u << 25) + 1, 33554431}, row{1u << 25, 1u << 25},
                row{(1u << 26) + 5, 5}})
    EXPECT_EQ(texture_animation_time(r.clock), r.time) << r.clock;
}

TEST_F(ray_traced, ARegionUpdateMakesEveryLevelAgain) {
  start();
  on_render_thread([] {
    rgba_image black;
    black.width = black.height = 8;
    black.pixels.assign(8 * 8 * 4, 0);
    // Alpha is set to opaque, so only the colour differs between the black texture and the white
    // patch.
    for (size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
    uint64_t texture = gfx_create_texture(black, true, true, false);
    rgba_image white;
    white.width = white.height = 4;
    white.pixels.assign(4 * 4 * 4, 255);
    // The 4x4 patch at (4, 0) covers the top right quarter of the 8x8 picture.
    gfx_update_texture_region(texture, 4, 0, white);
    const texture_entry& e = renderer().textures.entries[texture];
    // The levels are 8, 4, 2 and 1 pixels wide.
    ASSERT_EQ(e.levels, 4u);
    uint32_t w = 0, h = 0;
    const uint8_t* level1 = texture_level_pixels(e, 1, w, h);
    // The index is (row * width + column) * 4 bytes: row 0, column 2 of the 4x4 level.
    EXPECT_EQ(level1[(0 * 4 + 2) * 4], 255) << "the top right quarter of level 1";
    EXPECT_EQ(level1[(3 * 4 + 0) * 4], 0);
    const uint8_t* level2 = texture_level_pixels(e, 2, w, h);
    EXPECT_EQ(level2[1 * 4], 255);
    EXPECT_EQ(level2[0], 0);
    const uint8_t* level3 = texture_level_pixels(e, 3, w, h);
    // One white and three black pixels average 63.75, which is rounded to 64.
    EXPECT_EQ(level3[0], 64) << "a quarter white";
  });
}

// A release while the previous frame is being traced waits for the frame
// it was recorded in, and the stop gives back everything and every thread.
TEST_F(ray_traced, AReleasedBufferIsFreedOnlyAfterTheFramesThatMayReadItAreTraced) {
  int32_t threads_before = thread_count();
  start();
  uint64_t buffer = 0;
  on_render_thread([&] { buffer = gfx_create_vertex_buffer(1000, std::vector<uint8_t>(48000).data(), false); });
  // Counted once the buffer exists, so its release must lower the count by exactly one.
  int64_t live = gpu_memory_counts().live_allocations;
  // The frame recorded now is held once traced, and the release is recorded
  // in that same frame, which may still read the buffer. Both happen in one
  // update: the render thread runs at most three frames ahead of the tracer,
  // so with the tracer held a later update might never come.
  uint64_t held_frame = 0;
  on_render_thread([&] {
    {
      std::lock_guard<std::mutex> guard(hold().lock);
      // The value is read on the render thread while it records, so it names the frame the release
      // goes into. The gate lets earlier frames pass and stops this one.
      hold().hold_from = held_frame = renderer().next_fence_value;
    }
    gfx_release_buffer(buffer);
  });
  // held is read under the lock because the tracer's thread writes it.
  wait_until([&] {
    std::lock_guard<std::mutex> guard(hold().lock);
    return hold().held == held_frame;
  }, "the frame never reached the tracer");
  EXPECT_EQ(gpu_memory_counts().live_allocations, live) << "freed while a frame was being traced";
  release_hold();
  wait_until([&] { return gpu_memory_counts().live_allocations == live - 1; }, "the buffer was never freed");
  gfx_stop_engine();
  EXPECT_FALSE(rt_running());
  EXPECT_EQ(gpu_memory_counts().live_allocations, 0);
  EXPECT_EQ(gpu_memory_counts().live_blocks, 0);
  // The count was taken before the start, so a thread the engine left running would show here.
  EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(ray_traced, AStartWithoutAContextFallsBackToTheRasterRendererWithATraceLine) {
  trace_mark mark;
  // An empty host offers no context to either renderer, so the call still returns device_failed.
  // The fallback shows in gfx_uses_ray_tracing and in the trace line.
  render_host none;
  gfx_set_render_host(none);
  EXPECT_EQ(gfx_start_engine(callbacks(), true, false, false, 1, false), device_failed);
  EXPECT_FALSE(gfx_uses_ray_tracing());
  std::string text = mark.text();
  EXPECT_NE(text.find("info: the ray-traced renderer could not start"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrin::test
