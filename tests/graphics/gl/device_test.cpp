// The device: sample counts, sizes, the projection's depth range, the
// top-left origin of the targets, object ids and resizing.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/gl/raster_engine.h"
#include "tests/graphics/gl/gl_test_draw.h"
#include "tests/graphics/gl/render_fixture.h"
#include "tests/graphics/gl/trace_capture.h"

namespace tavrin::test {
namespace {

using raster_device = headless_render;

// Three different bytes, so an id read back with its channels swapped wouldn't match.
constexpr uint32_t quad_id = 0x123456;
constexpr uint32_t no_object = 0xFFFFFF;

struct rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

std::ostream& operator<<(std::ostream& out, const rgba& c) {
  return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

constexpr rgba red{255, 0, 0, 255}, white{255, 255, 255, 255};

// A frame as read back: four bytes per pixel, rows packed without padding and the top row first.
struct picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  rgba at(int32_t x, int32_t y) const {
    // There is no bounds check, so callers compare the size first or use coordinates known to be
    // inside. The offset is computed in size_t, for example (2, 1) at width 640 is byte (640 + 2)
    // * 4 = 2568.
    const uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

picture last_frame() {
  picture p;
  // The job fills locals of this function by reference, so on_render_thread has to finish it
  // before it returns.
  headless_render::on_render_thread([&] { p.pixels = raster_read_colour(p.width, p.height); });
  return p;
}

uint32_t object_id_at(int32_t x, int32_t y) {
  uint32_t id = 0;
  headless_render::on_render_thread([&] { id = raster_read_object_id(x, y); });
  return id;
}

// A white frame with a red quad (id quad_id) over the top-left quarter.
void draw_red_quarter() {
  auto quad = std::make_shared<test_quad>();  // one per context: made on its first draw
  // The render thread uses these callbacks too, so they are replaced under the log's lock.
  std::lock_guard<std::mutex> hold(log_of_render().lock);
  // The callback holds its own share of the quad, which keeps it alive after this function
  // returns.
  log_of_render().draw = [quad] {
    const float colour[4] = {1, 0, 0, 1};
    // Left, top, right and bottom in clip space: -1..0 across and 1..0 down is the top-left
    // quarter.
    quad->draw(-1, 1, 0, 0, colour, quad_id);
  };
  log_of_render().each_update = [] {
    const float clear[3] = {1, 1, 1};
    raster_set_clear_colour(clear);
  };
}

TEST_F(raster_device, SampleLadderHalvesToTheDriversCountsWithOneTraceLinePerAttempt) {
  struct row {
    int32_t requested;
    std::vector<std::string> lines;
    int32_t used;
  };
  // A request of 8 fails once and is halved to 4. A request of 3 isn't halved at all: it goes
  // straight to 1, with a single attempt.
  const row rows[] = {
      {8, {"samples=8 result=0x501", "samples=4 result=0x0"}, 4},
      {4, {"samples=4 result=0x0"}, 4},
      {1, {"samples=1 result=0x0"}, 1},
      {3, {"samples=1 result=0x0"}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.requested);
    // The fixture is already set up for the first row, so every row tears it down and sets it up
    // again to start from a fresh context.
    TearDown();
    SetUp();
    trace_mark mark;
    ASSERT_EQ(raster_start(logging_callbacks(false), host(), r.requested), 0);
    std::string text = mark.text();
    size_t from = 0;
    for (const std::string& line : r.lines) {
      size_t found = text.find("info: try OpenGL 4.5 swap=BLIT " + line, from);
      ASSERT_NE(found, std::string::npos) << line << " missing in\n" << text;
      // Searching on from behind the last match checks the order of the attempts as well as their
      // presence.
      from = found + 1;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') >= long(r.lines.size()), true);
    EXPECT_EQ(text.find("info: try OpenGL 4.5", from), std::string::npos) << "no further attempt:\n" << text;
    EXPECT_EQ(raster_sample_count(), r.used);
    msaa_modes modes = raster_msaa_modes();
    // The offered modes stay 1 and 4 whatever was requested, so they describe the driver and not
    // the current choice.
    EXPECT_EQ(std::vector<int32_t>(modes.counts, modes.counts + modes.count), (std::vector<int32_t>{1, 4}))
        << "llvmpipe offers 4 samples only";
    raster_stop();
  }
}

TEST_F(raster_device, EmptyClientAreaRunsAsOnePixel) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(0, 0), 1), 0);
  picture p = last_frame();
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(p.height, 1);
}

TEST_F(raster_device, TwoDepthRangesBeforeAFrameRebuildTheProjectionOnceWithTheLast) {
  ASSERT_EQ(raster_start(logging_callbacks(false), host(), 1), 0);
  uint64_t builds = 0;
  on_render_thread([&] {
    // The count is taken in the same job as both changes, so no frame can rebuild the projection
    // between them.
    builds = raster_counts().projection_builds;
    raster_set_depth_range(1, 2);
    raster_set_depth_range(3, 4000);
  });
  render_camera camera;
  on_render_thread([&] { camera = raster_camera(); });
  // Setting a range doesn't build at once. Two changes cost one build, and that build sees 3 and
  // 4000.
  EXPECT_EQ(raster_counts().projection_builds, builds + 1);
  EXPECT_EQ(camera.near_distance, 3);
  EXPECT_EQ(camera.far_distance, 4000);
  EXPECT_NEAR(projected_depth(camera, 3), 1.0f, 1e-5f);
  EXPECT_NEAR(projected_depth(camera, 4000), 0.0f, 1e-5f);
}

TEST_F(raster_device, TopLeftOriginAndObjectIdsReadBackFromThePreviousFrame) {
  for (int32_t samples : {1, 4}) {
    SCOPED_TRACE(samples);
    TearDown();
    SetUp();
    draw_red_quarter();
    ASSERT_EQ(raster_start(logging_callbacks(false), host(), samples), 0);
    ASSERT_EQ(raster_sample_count(), samples);
    // Ids are read from the previous frame, so one complete frame has to lie behind the current
    // one.
    wait_frames(2);
    picture p = last_frame();
    // The size is asserted first because at() would otherwise read at a wrong offset.
    ASSERT_EQ(p.width, width);
    EXPECT_EQ(p.at(10, 10), red);
    // Two pixels short of the centre, and two past it below, keep clear of edge pixels that four
    // samples may blend.
    EXPECT_EQ(p.at(width / 2 - 2, height / 2 - 2), red);
    EXPECT_EQ(p.at(width - 10, height - 10), white);
    EXPECT_EQ(p.at(width / 2 + 2, 10), white);
    // Together with red at (10, 10) this settles the origin: in a picture stored bottom row first
    // the two colours would change places.
    EXPECT_EQ(p.at(10, height / 2 + 2), white);
    EXPECT_EQ(object_id_at(10, 10), quad_id);
    EXPECT_EQ(object_id_at(width - 10, height - 10), no_object) << "cleared pixels read 0xFFFFFF";
    uint64_t reads = raster_counts().object_id_reads;
    // Valid columns are 0 to width - 1, so width itself is already outside, just as height is for
    // rows.
    EXPECT_EQ(object_id_at(width, 10), no_object);
    EXPECT_EQ(object_id_at(-1, 10), no_object);
    EXPECT_EQ(object_id_at(10, height), no_object);
    EXPECT_EQ(raster_counts().object_id_reads, reads) << "outside the window nothing is read from GL";
  }
}

TEST_F(raster_device, ResizeMakesTheTargetsAgainOnceAndTheNextFrameCoversTheNewSize) {
  draw_red_quarter();
  ASSERT_EQ(raster_start(logging_callbacks(false), host(640, 360), 1), 0);
  wait_frames(1);
  // Read after the first frame, so the targets made at the start are already counted and only the
  // resize can add to it.
  uint64_t made = raster_counts().target_creations;
  raster_request_size(1280, 720);
  wait_frames(3);
  EXPECT_EQ(raster_counts().target_creations, made + 1);
  picture p = last_frame();
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 720);
  // The new quarter ends at (640, 360). At the old size it ended at (320, 180), so red here shows
  // that the viewport grew with the targets.
  EXPECT_EQ(p.at(630, 350), red);
  EXPECT_EQ(p.at(650, 370), white);
  EXPECT_EQ(p.at(1270, 710), white);
  EXPECT_EQ(object_id_at(1200, 700), no_object);
  EXPECT_EQ(object_id_at(600, 300), quad_id);
}

}  // namespace
}  // namespace tavrin::test
