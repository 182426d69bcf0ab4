// The id under the mouse is the previous frame's: a quad whose id changes
// every frame is read at the start of each frame, and the value read is
// the one drawn by the frame just before, with one sample or four.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "graphics/gl/draw_state.h"
#include "graphics/gl/gpu_resources.h"
#include "tests/graphics/gl/overlay_scene.h"

namespace tavrin::test {
namespace {

struct frame_ids {
  std::mutex lock;
  uint64_t quad = 0;
  uint32_t drawn = 0;                                 // the id of the last overlay draw, 0 before the first
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (read at a frame's start, drawn by the frame before)
};

using PickingFrames = overlay_scene;

TEST_F(PickingFrames, TheIdReadAtAFramesStartIsTheOneTheFrameBeforeDrew) {
  for (int32_t samples : {1, 4}) {
    SCOPED_TRACE(samples);
    TearDown();
    SetUp();
    auto ids = std::make_shared<frame_ids>();
    set_work([ids] {
      if (!ids->quad) {
        std::vector<overlay_vertex> v = overlay_quad(-0.5f, 0.5f, 0.5f, -0.5f);
        ids->quad = create_vertex_buffer(int32_t(v.size()), v.data(), false);
      }
      std::lock_guard<std::mutex> hold(ids->lock);
      ids->drawn = 0x010000u + (ids->drawn + 1) % 0xFF00u;
      draw_static(ids->quad, 0, 6, texture_set{}, ids->drawn);
    });
    {
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      log_of_render().each_update = [ids] {
        uint32_t read = raster_read_object_id(width / 2, height / 2);
        std::lock_guard<std::mutex> hold_ids(ids->lock);
        if (ids->drawn) ids->pairs.emplace_back(read, ids->drawn);
      };
    }
    ASSERT_EQ(raster_start(callbacks(), host(), samples), 0);
    wait_frames(12);
    raster_stop();
    std::lock_guard<std::mutex> hold(ids->lock);
    ASSERT_GE(ids->pairs.size(), 10u);
    for (const auto& [read, drawn_before] : ids->pairs) EXPECT_EQ(read, drawn_before) << std::hex << read;
  }
}

}  // namespace
}  // namespace tavrin::test
