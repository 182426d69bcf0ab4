// PNG coding, ours beside libpng on the same pixels with the same choices
// (8-bit RGB or RGBA, adaptive filters, deflate at zlib's default level for
// libpng), in one run, with the ratios printed at the end; and the making of
// every level of detail of a 2048 x 2048 photograph-like picture (levels 10
// down to 0, each made from the previous one).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "server/world/container_blob.h"
#include "server/world/picture_levels.h"
#include "tests/images/png_oracle.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

// Smooth colour fields with sensor-like noise; alpha optional.
rgba_image photo_like(uint32_t width, uint32_t height, bool with_alpha) {
  std::mt19937 rng(2048);
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.reserve(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      int noise = int(rng() % 7) - 3;
      auto clamp = [](double value) { return uint8_t(std::max(0.0, std::min(255.0, value))); };
      image.pixels.push_back(clamp(128 + 100 * std::sin(9 * u + 4 * v) + 20 * std::sin(60 * u * v) + noise));
      image.pixels.push_back(clamp(120 + 90 * std::cos(7 * v - 3 * u) + noise));
      image.pixels.push_back(clamp(40 + 170 * u * v + 15 * std::cos(40 * v) + noise));
      image.pixels.push_back(with_alpha ? clamp(255 * (0.5 + 0.5 * std::sin(5 * u + 6 * v))) : 255);
    }
  return image;
}

struct sample {
  std::string name;
  rgba_image picture;
  bool alpha;
  bytes ours_file, libpng_file;
};

test::libpng_picture as_libpng(const sample& s) {
  test::libpng_picture p;
  p.width = s.picture.width;
  p.height = s.picture.height;
  p.colour_type = s.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  p.filters = PNG_ALL_FILTERS;
  p.compression_level = 6;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = &s.picture.pixels[size_t(y) * p.width * 4];
    bytes out;
    for (uint32_t x = 0; x < p.width; ++x) out.insert(out.end(), row + x * 4, row + x * 4 + (s.alpha ? 4 : 3));
    p.rows.push_back(std::move(out));
  }
  return p;
}

bytes encode_ours(const sample& s) {
  image_save_options options;
  options.format = image_format_png;
  options.transparency = s.alpha ? 2 : 0;
  std::optional<std::vector<uint8_t>> out;
  if (save_image(s.picture, options, out) != 0) std::abort();
  return *out;
}

std::vector<sample>& samples() {
  static std::vector<sample> all = [] {
    std::vector<sample> made;
    made.push_back({"photo_rgb_1024", photo_like(1024, 1024, false), false, {}, {}});
    made.push_back({"photo_rgba_1024", photo_like(1024, 1024, true), true, {}, {}});
    for (auto& s : made) {
      s.ours_file = encode_ours(s);
      s.libpng_file = test::libpng_write(as_libpng(s));
    }
    return made;
  }();
  return all;
}

void encode_png(benchmark::State& state, size_t index, bool ours) {
  const sample& s = samples()[index];
  test::libpng_picture p = ours ? test::libpng_picture{} : as_libpng(s);
  size_t size = 0;
  for (auto _ : state) {
    bytes file = ours ? encode_ours(s) : test::libpng_write(p);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.picture.pixels.size()));
  state.counters["file_bytes"] = double(size);
}

void decode_png(benchmark::State& state, size_t index, bool ours) {
  const sample& s = samples()[index];
  for (auto _ : state) {
    if (ours) {
      rgba_image image;
      if (load_image_from_memory(s.libpng_file.data(), s.libpng_file.size(), image) != 0) std::abort();
      benchmark::DoNotOptimize(image.pixels.data());
    } else {
      test::libpng_decoded image;
      if (!test::libpng_read(s.libpng_file, image)) std::abort();
      benchmark::DoNotOptimize(image.rgba.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.picture.pixels.size()));
}

void derive_all_levels(benchmark::State& state) {
  rgba_image photo = photo_like(2048, 2048, false);
  bytes source(container_blob_header_size, 0);
  source[blob_format_and_class] = blob_picture_format;
  source[blob_level] = source[blob_full_level] = 11;
  size_t stored = 0;
  for (auto _ : state) {
    rgba_image working = photo;
    stored = 0;
    for (int level = 10; level >= 0; --level) {
      bytes blob;
      if (make_texture_level(uint8_t(level), working, source.data(), source.size(), blob) != 0) std::abort();
      stored += blob.size();
    }
  }
  state.counters["stored_bytes"] = double(stored);
}

// Keeps each run's time so that the ratios can be printed at the end.

}  // namespace

int main(int argc, char** argv) {
  for (size_t i = 0; i < samples().size(); ++i) {
    const std::string& name = samples()[i].name;
    benchmark::RegisterBenchmark(("png_encode/" + name + "/ours").c_str(), encode_png, i, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_encode/" + name + "/libpng").c_str(), encode_png, i, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_decode/" + name + "/ours").c_str(), decode_png, i, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("png_decode/" + name + "/libpng").c_str(), decode_png, i, false)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("texture_levels/photo_2048/10_to_0", derive_all_levels)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / libpng; below 1 means ours is faster; target at most 2):\n");
  for (const auto& s : samples()) {
    double eo = reporter.seconds("png_encode/" + s.name + "/ours"), el = reporter.seconds("png_encode/" + s.name + "/libpng");
    double dq = reporter.seconds("png_decode/" + s.name + "/ours"), dl = reporter.seconds("png_decode/" + s.name + "/libpng");
    if (el == 0 || dl == 0) continue;
    std::printf("%-16s encode %.2f (file size %.3f of libpng's), decode %.2f\n", s.name.c_str(), eo / el,
                double(s.ours_file.size()) / double(s.libpng_file.size()), dq / dl);
  }
  benchmark::Shutdown();
  return 0;
}
