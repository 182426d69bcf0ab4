// bench_rt_texture_build: the CPU work of building a 2048 x 2048 sRGB
// texture with its mips (colour premultiplied in linear light, then every
// level an area-weighted box filter of the one above, averaged in linear
// light) beside ImageMagick's box-filter reduction chain of the same
// picture (each level half of the one above, down to 1 x 1), in one run;
// the ratio is printed at the end. Target: at most 1.5.
#include <benchmark/benchmark.h>
#include <magick/MagickCore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "graphics/rt/texture_build.h"

namespace {

constexpr uint32_t size = 2048;

// A smooth picture with noise and a band of half-transparent texels.
const std::vector<uint8_t>& picture() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(size_t(size) * size * 4);
    std::mt19937 random(7);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        uint8_t* t = &p[(size_t(y) * size + x) * 4];
        t[0] = uint8_t((x + (random() & 15)) & 255);
        t[1] = uint8_t((y + (random() & 15)) & 255);
        t[2] = uint8_t(((x ^ y) >> 3) & 255);
        t[3] = y % 64 < 8 ? uint8_t(128 + (random() & 63)) : 255;
      }
    return p;
  }();
  return pixels;
}

void build_ours(benchmark::State& state) {
  using namespace tavrin;
  std::vector<mip_level> levels = mip_levels(size, size, full_mip_count(size, size));
  std::vector<uint8_t> chain(mip_chain_bytes(levels));
  for (auto _ : state) {
    std::memcpy(chain.data(), picture().data(), picture().size());
    convert_texture_pixels(chain.data(), size, size, true);
    generate_mip_chain(chain.data(), levels, true);
    benchmark::DoNotOptimize(chain.data());
  }
}

void build_magick(benchmark::State& state) {
  ExceptionInfo* exception = AcquireExceptionInfo();
  for (auto _ : state) {
    Image* level = ConstituteImage(size, size, "RGBA", CharPixel, picture().data(), exception);
    if (!level) std::abort();
    size_t w = size, h = size;
    while (w > 1 || h > 1) {
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
      Image* smaller = ResizeImage(level, w, h, BoxFilter, 1.0, exception);
      if (!smaller) std::abort();
      DestroyImage(level);
      level = smaller;
    }
    benchmark::DoNotOptimize(level);
    DestroyImage(level);
  }
  DestroyExceptionInfo(exception);
}

}  // namespace

int main(int argc, char** argv) {
  picture();
  benchmark::RegisterBenchmark("rt_texture_build/2048_srgb/ours", build_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rt_texture_build/2048_srgb/magick", build_magick)->Unit(benchmark::kMillisecond);
  MagickCoreGenesis(argv[0], MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.seconds("rt_texture_build/2048_srgb/ours");
  double magick = reporter.seconds("rt_texture_build/2048_srgb/magick");
  if (magick > 0)
    std::printf("\nTexture build with mips (time ours / ImageMagick; target at most 1.5): %.2f\n", ours / magick);
  MagickCoreTerminus();
  benchmark::Shutdown();
  return 0;
}
