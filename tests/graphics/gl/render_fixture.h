// tests/graphics/gl/render_fixture.h: a headless renderer for tests. The
// fixture makes a surfaceless EGL context (llvmpipe) at set-up and ends it
// at tear-down after the frame thread stopped. The renderer's callbacks
// note their names in a log and run the work a test hands to the render
// thread.
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graphics/gl/raster_engine.h"
#include "platform/gl/egl_context.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin::test {

struct render_log {
  std::mutex lock;
  std::vector<std::string> calls;
  std::function<void()> work;       // run once by the next update
  std::promise<void> work_done;
  std::function<void()> each_update;  // run by every update
  std::function<void()> draw;         // run by every draw
};

inline render_log& log_of_render() {
  static render_log log;
  return log;
}

inline void note_call(const char* name) {
  std::lock_guard<std::mutex> hold(log_of_render().lock);
  log_of_render().calls.push_back(name);
}

inline void run_handed_work() {
  render_log& log = log_of_render();
  std::function<void()> work, each;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    work.swap(log.work);
    each = log.each_update;
  }
  if (each) each();
  if (!work) return;
  work();
  log.work_done.set_value();
}

inline render_callbacks logging_callbacks(bool with_overlay) {
  render_callbacks c;
  c.init = [] { note_call("init"); };
  c.update = [] {
    note_call("update");
    run_handed_work();
  };
  c.shadow_draw = [] { note_call("shadow_draw"); };
  c.draw = [] {
    note_call("draw");
    std::function<void()> draw;
    {
      std::lock_guard<std::mutex> hold(log_of_render().lock);
      draw = log_of_render().draw;
    }
    if (draw) draw();
  };
  if (with_overlay) c.overlay = [] { note_call("overlay"); };
  c.release = [] { note_call("release"); };
  return c;
}

// Mesa's EGL and driver stay mapped after the last display ends, so that
// the leak check still sees the memory their globals keep.
inline void keep_gl_driver_mapped() {
  static const bool kept = [] {
    for (const char* library : {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
  }();
  (void)kept;
}

class headless_render : public ::testing::Test {
 public:
  static constexpr int32_t width = 320, height = 180;

 protected:

  void SetUp() override {
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "4", 0);
    keep_gl_driver_mapped();
    context_ = make_surfaceless_context(width, height);
    ASSERT_NE(context_, nullptr) << "no surfaceless EGL context";
    context_->release();
    render_log& log = log_of_render();
    std::lock_guard<std::mutex> hold(log.lock);
    log.calls.clear();
    log.work = nullptr;
    log.each_update = nullptr;
    log.draw = nullptr;
  }

  void TearDown() override {
    raster_stop();
    context_.reset();
  }

  render_host host(int32_t w = width, int32_t h = height) {
    render_host made;
    made.context = context_.get();
    made.width = w;
    made.height = h;
    return made;
  }

  std::unique_ptr<gl_context> context_;

 public:
  // Runs `work` on the render thread inside the next update and waits for it.
  static void on_render_thread(std::function<void()> work) {
    render_log& log = log_of_render();
    std::future<void> done;
    {
      std::lock_guard<std::mutex> hold(log.lock);
      log.work_done = std::promise<void>();
      done = log.work_done.get_future();
      log.work = std::move(work);
    }
    ASSERT_EQ(done.wait_for(wait_ceiling), std::future_status::ready) << "the render thread never ran the work";
  }

  // Waits until `count` more frames were presented.
  static void wait_frames(uint64_t count) {
    uint64_t until = raster_counts().frames + count;
    for (wait_deadline deadline; deadline.open() && raster_counts().frames < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(raster_counts().frames, until) << "frames stopped coming";
  }

  static std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(log_of_render().lock);
    return log_of_render().calls;
  }
};

}  // namespace tavrin::test
