// One frame of the window manager's software composition: 12 windows of
// 400 x 300 with alpha over a 1280 x 720 background, ours beside Pixman's
// pixman_image_composite32 (OVER with a solid alpha mask) of the same
// surfaces; the ratio is printed at the end (target at most 1.5).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <vector>

#include "bench/run_time_reporter.h"
#include "platform/window/null_host.h"
#include "winsys/compositor.h"

namespace {

using namespace tavrin;

constexpr int32_t frame_width = 1280, frame_height = 720, window_width = 400, window_height = 300;
constexpr int window_count = 12;
constexpr uint8_t window_alpha = 200;

// Four columns 290 apart and three rows 220 apart, so neighbours overlap by 110 columns or 80 rows
// and blending runs over earlier blends. Window 0 starts at (-20, -10) and window 11 spans (850,
// 430) to (1250, 730), so the left, top and bottom edges of the frame all cut windows.
window_rect place(int i) {
  int32_t x = (i % 4) * 290 - 20, y = (i / 4) * 220 - 10;
  return {x, y, x + window_width, y + window_height};
}

// The OR keeps the colour opaque even when the sum runs past 24 bits: for i = 11 it is 0x1085AAB,
// whose carry falls on an alpha bit that is already set.
uint32_t colour_of(int i) { return 0xFF000000u | uint32_t(i * 0x151B21 + 0x203040) ; }

void compose_ours(benchmark::State& state) {
  null_host host;
  host.create_window(frame_width, frame_height);
  window_system system(host);
  window_handle main = system.create_main_window(nullptr);
  system.surface(main)->fill(0xFF102030u);
  for (int i = 0; i < window_count; ++i) {
    window_spec spec;
    spec.rect = place(i);
    spec.visible = true;
    spec.alpha = window_alpha;
    window_handle window = system.create_window(spec);
    system.surface(window)->fill(colour_of(i));
  }
  // The snapshot is taken once, before the loop, so creating and filling the windows stays out of
  // the time and only compose_frame is measured.
  frame_snapshot snapshot = take_snapshot(system);
  bgra_surface frame;
  for (auto _ : state) {
    compose_frame(snapshot, frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

void compose_pixman(benchmark::State& state) {
  std::vector<uint32_t> background(size_t(frame_width) * frame_height, 0xFF102030u);
  std::vector<uint32_t> frame(background.size());
  std::vector<std::vector<uint32_t>> windows;
  for (int i = 0; i < window_count; ++i)
    windows.emplace_back(size_t(window_width) * window_height, colour_of(i));
  // Pixman uses the caller's pixels in place and does not copy them, so the vectors must outlive
  // the images and must not be resized. The last argument is the row stride in bytes, here 1280 x
  // 4 = 5120.
  pixman_image_t* back = pixman_image_create_bits(PIXMAN_a8r8g8b8, frame_width, frame_height, background.data(),
                                                  frame_width * 4);
  pixman_image_t* out = pixman_image_create_bits(PIXMAN_a8r8g8b8, frame_width, frame_height, frame.data(),
                                                 frame_width * 4);
  std::vector<pixman_image_t*> sources;
  for (auto& pixels : windows)
    sources.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, window_width, window_height, pixels.data(),
                                               window_width * 4));
  // Pixman colours have 16 bits per channel; 257 maps 255 to 65535, and so 200 to 51400. Only the
  // alpha of the mask scales the source, so its colour can stay 0.
  pixman_color_t alpha{0, 0, 0, uint16_t(window_alpha * 257)};
  pixman_image_t* mask = pixman_image_create_solid_fill(&alpha);
  for (auto _ : state) {
    // Copying the background first wipes the previous iteration's result; without it the windows
    // would blend over their own earlier output.
    pixman_image_composite32(PIXMAN_OP_SRC, back, nullptr, out, 0, 0, 0, 0, 0, 0, frame_width, frame_height);
    for (int i = 0; i < window_count; ++i) {
      window_rect r = place(i);
      // Later windows go over earlier ones, so the loop order is the stacking order. Pixman clips
      // to the destination, which makes the negative positions from place() valid here.
      pixman_image_composite32(PIXMAN_OP_OVER, sources[size_t(i)], mask, out, 0, 0, 0, 0, r.left, r.top,
                               window_width, window_height);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  // The images go before the vectors that hold their pixels, which are destroyed when the function
  // returns.
  for (pixman_image_t* source : sources) pixman_image_unref(source);
  pixman_image_unref(mask);
  pixman_image_unref(out);
  pixman_image_unref(back);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("winsys_frame/12x400x300_over_1280x720/ours", compose_ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("winsys_frame/12x400x300_over_1280x720/pixman", compose_pixman)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the registered names exactly, or the times are not found.
  double ours = reporter.seconds("winsys_frame/12x400x300_over_1280x720/ours");
  double pixman = reporter.seconds("winsys_frame/12x400x300_over_1280x720/pixman");
  if (pixman > 0)
    std::printf("\nRatio (time ours / Pixman; below 1 means ours is faster; target at most 1.5): %.2f\n", ours / pixman);
  benchmark::Shutdown();
  return 0;
}
