// An EGL context without a display: made on one thread, cleared to a colour
// on a second, read back there.
#include <gtest/gtest.h>
#include <thread>

#include "platform/gl/egl_context.h"

namespace tavrin {
namespace {

// The few GL entry points the check needs, fetched through the context.
using clear_color_function = void (*)(float, float, float, float);
using clear_function = void (*)(uint32_t);
using read_pixels_function = void (*)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*);
constexpr uint32_t gl_color_buffer_bit = 0x4000, gl_rgba = 0x1908, gl_unsigned_byte = 0x1401;

TEST(EglContext, MadeOnOneThreadClearsAndReadsBackOnAnother) {
  std::unique_ptr<gl_context> context;
  std::thread maker([&] {
    context = make_surfaceless_context(16, 16);
    if (context) context->release();
  });
  maker.join();
  ASSERT_NE(context, nullptr) << "no surfaceless EGL context (Mesa's EGL missing?)";

  uint8_t pixel[4] = {};
  bool current = false;
  std::thread renderer([&] {
    current = context->make_current();
    if (!current) return;
    auto clear_color = reinterpret_cast<clear_color_function>(context->proc_address("glClearColor"));
    auto clear = reinterpret_cast<clear_function>(context->proc_address("glClear"));
    auto read_pixels = reinterpret_cast<read_pixels_function>(context->proc_address("glReadPixels"));
    if (!clear_color || !clear || !read_pixels) return;
    clear_color(0.25f, 0.5f, 0.75f, 1.0f);
    clear(gl_color_buffer_bit);
    read_pixels(3, 5, 1, 1, gl_rgba, gl_unsigned_byte, pixel);
    context->release();
  });
  renderer.join();
  ASSERT_TRUE(current);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);
  EXPECT_EQ(pixel[3], 255);
}

}  // namespace
}  // namespace tavrin
