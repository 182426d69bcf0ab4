// tests/graphics/gl/overlay_scene.h: a renderer whose overlay callback runs
// work a test hands over, every frame, on the render thread. The overlay
// pass maps (x, y) to the clip position (2x, 2y) with w 1: x and y in
// -0.5..0.5 cover the window (y up) at any z, and the world position a
// pixel shades is (x, y, z) itself.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "graphics/gl/raster_engine.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {

struct overlay_vertex {  // the static layout, 48 bytes
  float position[3], normal[3], tangent[3];
  uint8_t colour[4];
  float uv[2];
};
static_assert(sizeof(overlay_vertex) == 48);

struct overlay_skinned_vertex {  // the skinned layout, 64 bytes
  float position[3], normal[3], tangent[3], uv[2];
  uint32_t bones;
  float weights[4];
};
static_assert(sizeof(overlay_skinned_vertex) == 64);

// Two clockwise triangles over the rectangle at depth z; normal towards -z.
inline std::vector<overlay_vertex> overlay_quad(float left, float top, float right, float bottom, float z = 0) {
  const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  const int order[6] = {0, 1, 2, 0, 2, 3};
  std::vector<overlay_vertex> out;
  for (int i : order) {
    overlay_vertex v = {};
    v.position[0] = corners[i][0];
    v.position[1] = corners[i][1];
    v.position[2] = z;
    v.normal[2] = -1;
    v.tangent[0] = 1;
    v.colour[0] = v.colour[1] = v.colour[2] = v.colour[3] = 255;
    out.push_back(v);
  }
  return out;
}

class overlay_scene : public headless_render {
 public:
  static void set_work(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(lock());
    slot() = std::move(work);
  }

  static render_callbacks callbacks() {
    render_callbacks c = logging_callbacks(false);
    c.overlay = [] {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> hold(lock());
        work = slot();
      }
      if (work) work();
    };
    return c;
  }

  static uint32_t id_at(int32_t x, int32_t y) {
    uint32_t id = 0;
    on_render_thread([&] { id = raster_read_object_id(x, y); });
    return id;
  }

  // Window pixel -> the overlay's x and y at its centre.
  static float x_of(int32_t column) { return (float(column) + 0.5f) / float(width) - 0.5f; }
  static float y_of(int32_t row) { return 0.5f - (float(row) + 0.5f) / float(height); }

 protected:
  void TearDown() override {
    set_work(nullptr);
    headless_render::TearDown();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::function<void()>& slot() {
    static std::function<void()> work;
    return work;
  }
};

}  // namespace tavrin::test
