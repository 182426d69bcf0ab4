// The cloud workers around engine stops: the engine started and stopped ten
// times while a rebuild is running leaves no thread behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "graphics/front_end.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/cloud_layers.h"
#include "graphics/passes/pass_calls.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin {
namespace {

using test::headless_render;

int32_t thread_count() {
  int32_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class cloud_engine : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    set_pass_calls(front_end_pass_calls());  // the drawing goes to the GPU, whatever ran before
    cloud_layer_source s;
    s.read_inputs = [](cloud_inputs& out) {
      out = cloud_inputs{};
      out.clouds_enabled = true;
      out.cloud_variants = (5 << 4 | 3) + 1;
      out.light_direction = {0.6f, -0.53f, 0.6f};
    };
    set_cloud_layer_source(s);
  }
  void TearDown() override {
    gfx_stop_engine();
    stop_cloud_layers();
    set_cloud_layer_source({});
    forget_builtin_meshes();
    headless_render::TearDown();
  }

  // One engine run: the first frame with clouds starts the workers, and the
  // engine stops while they compute. True when workers were still out.
  bool run_and_stop_during_a_rebuild() {
    gfx_set_render_host(host());
    EXPECT_EQ(gfx_start_engine(test::logging_callbacks(false), false, false, false, 1, false), 0);
    on_render_thread([] {
      create_cloud_cone();
      draw_cloud_layers();
    });
    const bool out = cloud_pass().outstanding > 0;
    gfx_stop_engine();
    stop_cloud_layers();
    forget_builtin_meshes();
    return out;
  }
};

TEST_F(cloud_engine, TenEngineStopsDuringARebuildLeaveNoThread) {
  EXPECT_TRUE(run_and_stop_during_a_rebuild());
  const int32_t settled = thread_count();
  int32_t stopped_during_rebuild = 0;
  for (int32_t i = 0; i < 9; ++i) {
    stopped_during_rebuild += run_and_stop_during_a_rebuild() ? 1 : 0;
    EXPECT_EQ(cloud_workers_alive(), 0) << "run " << i;
    EXPECT_EQ(cloud_pass().outstanding, 0);
    EXPECT_EQ(thread_count(), settled) << "run " << i;
  }
  EXPECT_EQ(stopped_during_rebuild, 9) << "every stop came while the workers computed";
}

// After a stop the next engine builds the layers again and makes their
// textures on its own render thread.
TEST_F(cloud_engine, TheNextEngineRebuildsTheLayers) {
  run_and_stop_during_a_rebuild();
  gfx_set_render_host(host());
  ASSERT_EQ(gfx_start_engine(test::logging_callbacks(false), false, false, false, 1, false), 0);
  on_render_thread(create_cloud_cone);
  bool rebuilt = false;
  for (wait_deadline d; d.open() && !rebuilt;) {
    on_render_thread(draw_cloud_layers);
    rebuilt = cloud_layer_record(false, upper_cloud_layer).texture != 0 && !cloud_pass().rebuilding;
  }
  EXPECT_TRUE(rebuilt);
  EXPECT_NE(cloud_layer_record(false, lower_cloud_layer).texture, 0u);
}

}  // namespace
}  // namespace tavrin
