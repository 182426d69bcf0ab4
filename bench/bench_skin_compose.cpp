// The skin composition (inventory/skin_composition.h) beside a plain
// per-pixel loop of the same formula, in one run, then the time per
// composition, ours/plain, and ours' peak memory.
//
// One composition: six parts from 32 layers (part i % 6, layer i / 6, each
// with its own contrast, brightness and tint) of 1024 x 1024 pictures. Each
// part starts as a 512 x 512 canvas in its base colour; each layer's picture
// is copied from the pool first, as the composition unpacks one layer at a
// time. Ours is draw_skin_layer with its resize_picture. The plain side
// writes the whole formula out here: the resize in its steps (a smaller
// size at once, a larger one by quarters), each step a new picture whose
// every pixel averages its 8 x 8 point samples one by one, then the colour
// formula in doubles for every byte of every pixel. A second pair draws
// alone, without the resizes and copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "images/rgba_image.h"
#include "inventory/skin_composition.h"

namespace {

using namespace tavrin;

constexpr uint32_t layer_count = 32;
constexpr uint32_t picture_side = 1024;

const std::vector<rgba_image>& pool() {
  static std::vector<rgba_image> pictures = [] {
    std::vector<rgba_image> out(layer_count);
    std::mt19937 random(7);
    for (uint32_t i = 0; i < layer_count; ++i) {
      out[i].width = out[i].height = picture_side;
      out[i].pixels.resize(size_t(picture_side) * picture_side * 4);
      for (size_t p = 0; p < out[i].pixels.size(); p += 4) {
        const uint32_t r = random();
        out[i].pixels[p] = uint8_t(r);
        out[i].pixels[p + 1] = uint8_t(r >> 8);
        out[i].pixels[p + 2] = uint8_t(p >> 12);
        out[i].pixels[p + 3] = (r >> 24) < 64 ? 0 : (r >> 24) < 128 ? 255 : uint8_t(r >> 16);
      }
    }
    return out;
  }();
  return pictures;
}

std::vector<skin_layer> layers() {
  std::vector<skin_layer> out(layer_count);
  for (uint32_t i = 0; i < layer_count; ++i) {
    skin_layer& l = out[i];
    l.part = uint8_t(i % skin_part_count);
    l.layer = uint8_t(i / skin_part_count);
    l.order = int32_t(i) + 1;
    l.wear_data[texture_wear::worn] = 1;
    l.wear_data[texture_wear::skin_layer] = 1;
    l.wear_data[texture_wear::part] = l.part;
    l.wear_data[texture_wear::layer] = l.layer;
    put_f32le(l.wear_data.data() + texture_wear::contrast, 0.6f + 0.05f * float(i % 9));
    put_f32le(l.wear_data.data() + texture_wear::brightness, -0.2f + 0.03f * float(i % 13));
    l.wear_data[texture_wear::tint] = uint8_t(255 - 7 * i);
    l.wear_data[texture_wear::tint + 1] = uint8_t(128 + 3 * i);
    l.wear_data[texture_wear::tint + 2] = uint8_t(200 + i);
  }
  sort_skin_layers(out);
  return out;
}

rgba_image plain_canvas(uint32_t part) {
  rgba_image canvas;
  canvas.width = canvas.height = skin_canvas_start_side;
  canvas.pixels.resize(size_t(canvas.width) * canvas.height * 4);
  const std::array<uint8_t, 4> colour = skin_part_base_colour(part);
  for (size_t i = 0; i < canvas.pixels.size(); i += 4) std::memcpy(&canvas.pixels[i], colour.data(), 4);
  return canvas;
}

// The resize written out: the sample positions of one axis, 8 for each
// destination pixel, at floor(i * source / (8 * destination)).
std::vector<uint32_t> plain_samples(uint32_t source, uint32_t destination) {
  std::vector<uint32_t> table(size_t(destination) * 8);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint32_t(uint64_t(i) * source / (uint64_t(8) * destination));
  return table;
}

// One step: a new picture, each pixel the sum of its 64 samples >> 6.
void plain_resize_step(rgba_image& picture, uint32_t width, uint32_t height) {
  if (width == picture.width && height == picture.height) return;
  const std::vector<uint32_t> columns = plain_samples(picture.width, width);
  const std::vector<uint32_t> rows = plain_samples(picture.height, height);
  rgba_image resized;
  resized.width = width;
  resized.height = height;
  resized.pixels.assign(size_t(width) * height * 4, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t ky = 0; ky < 8; ++ky) {
        for (uint32_t kx = 0; kx < 8; ++kx) {
          const uint8_t* p = &picture.pixels[(size_t(rows[8 * y + ky]) * picture.width + columns[8 * x + kx]) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      for (int c = 0; c < 4; ++c) resized.pixels[(size_t(y) * width + x) * 4 + c] = uint8_t(sum[c] >> 6);
    }
  }
  picture = std::move(resized);
}

// A smaller size at once, a larger one by steps of a quarter (at least one
// pixel) that never pass it.
void plain_resize(rgba_image& picture, uint32_t x_size, uint32_t y_size) {
  while (picture.width != x_size || picture.height != y_size) {
    uint32_t width = x_size, height = y_size;
    if (width > picture.width) width = std::min(width, picture.width + std::max(1u, picture.width / 4));
    if (height > picture.height) height = std::min(height, picture.height + std::max(1u, picture.height / 4));
    plain_resize_step(picture, width, height);
  }
}

// The formula written out for every byte.
void plain_draw(rgba_image& canvas, rgba_image& picture, const skin_layer& layer, uint32_t part) {
  const uint32_t size = std::min(std::max(canvas.width, picture.width), skin_part_max_side[part]);
  plain_resize(canvas, size, size);
  plain_resize(picture, size, size);
  const float contrast = get_f32le(layer.wear_data.data() + texture_wear::contrast);
  const float brightness = get_f32le(layer.wear_data.data() + texture_wear::brightness);
  const uint8_t* tint = layer.wear_data.data() + texture_wear::tint;
  for (size_t i = 0; i < canvas.pixels.size(); i += 4) {
    const uint32_t a = picture.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      double v = (double(picture.pixels[i + c]) * contrast + 255.0 * brightness) * tint[c] / 255.0;
      v = std::clamp(v, 0.0, 255.0);
      picture.pixels[i + c] = uint8_t(v);
      canvas.pixels[i + c] = uint8_t((a * (picture.pixels[i + c] + 1u) + (255 - a) * (canvas.pixels[i + c] + 1u)) >> 8);
    }
  }
}

template <typename Draw>
uint64_t compose_six_parts(const std::vector<skin_layer>& sorted, Draw draw) {
  uint64_t sum = 0;
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    rgba_image canvas = plain_canvas(part);
    for (const skin_layer& layer : sorted) {
      if (layer.part != part) continue;
      rgba_image picture = pool()[uint32_t(layer.order) - 1];
      draw(canvas, picture, layer, part);
    }
    sum += canvas.pixels[canvas.pixels.size() / 3];
  }
  return sum;
}

int64_t ours_peak_bytes = 0;

void compose_ours(benchmark::State& state) {
  const std::vector<skin_layer> sorted = layers();
  pool();
  for (auto _ : state) {
    const int64_t base = bench_allocations::live_bytes.load();
    bench_allocations::peak_bytes.store(base);
    benchmark::DoNotOptimize(compose_six_parts(sorted, [](rgba_image& c, rgba_image& p, const skin_layer& l, uint32_t part) {
      draw_skin_layer(c, p, l, part);
    }));
    ours_peak_bytes = std::max(ours_peak_bytes, bench_allocations::peak_bytes.load() - base);
  }
}
BENCHMARK(compose_ours)->Unit(benchmark::kMillisecond)->Iterations(6);

void compose_plain(benchmark::State& state) {
  const std::vector<skin_layer> sorted = layers();
  pool();
  for (auto _ : state) benchmark::DoNotOptimize(compose_six_parts(sorted, plain_draw));
}
BENCHMARK(compose_plain)->Unit(benchmark::kMillisecond)->Iterations(6);

// The drawing alone: every picture already at its part's size (1024 for
// parts 0 to 2, 512 for 3 to 5) and each canvas too, so that no resize
// runs and nothing is copied (both sides take the same sized pictures); the plain side keeps the changed colour in a
// local instead of the picture.
const std::vector<rgba_image>& sized_pool() {
  static std::vector<rgba_image> pictures = [] {
    std::vector<rgba_image> out = pool();
    for (uint32_t i = 0; i < layer_count; ++i) {
      const uint32_t side = skin_part_max_side[i % skin_part_count];
      resize_picture(out[i], side, side);
    }
    return out;
  }();
  return pictures;
}

void plain_blend(rgba_image& canvas, const rgba_image& picture, const skin_layer& layer) {
  const float contrast = get_f32le(layer.wear_data.data() + texture_wear::contrast);
  const float brightness = get_f32le(layer.wear_data.data() + texture_wear::brightness);
  const uint8_t* tint = layer.wear_data.data() + texture_wear::tint;
  for (size_t i = 0; i < canvas.pixels.size(); i += 4) {
    const uint32_t a = picture.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      const double v = std::clamp((double(picture.pixels[i + c]) * contrast + 255.0 * brightness) * tint[c] / 255.0,
                                  0.0, 255.0);
      canvas.pixels[i + c] = uint8_t((a * (uint32_t(uint8_t(v)) + 1u) + (255 - a) * (canvas.pixels[i + c] + 1u)) >> 8);
    }
  }
}

const std::vector<rgba_image>& sized_canvases() {
  static std::vector<rgba_image> canvases = [] {
    std::vector<rgba_image> out;
    for (uint32_t part = 0; part < skin_part_count; ++part) {
      out.push_back(plain_canvas(part));
      resize_picture(out.back(), skin_part_max_side[part], skin_part_max_side[part]);
    }
    return out;
  }();
  return canvases;
}

template <typename Draw>
uint64_t draw_six_parts(const std::vector<skin_layer>& sorted, Draw draw) {
  uint64_t sum = 0;
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    rgba_image canvas = sized_canvases()[part];
    for (const skin_layer& layer : sorted)
      if (layer.part == part) draw(canvas, sized_pool()[uint32_t(layer.order) - 1], layer, part);
    sum += canvas.pixels[canvas.pixels.size() / 3];
  }
  return sum;
}

void draw_ours(benchmark::State& state) {
  const std::vector<skin_layer> sorted = layers();
  std::vector<rgba_image> pictures = sized_pool();
  sized_canvases();
  for (auto _ : state)
    benchmark::DoNotOptimize(draw_six_parts(sorted, [&](rgba_image& c, const rgba_image&, const skin_layer& l, uint32_t part) {
      draw_skin_layer(c, pictures[uint32_t(l.order) - 1], l, part);
    }));
}
BENCHMARK(draw_ours)->Unit(benchmark::kMillisecond)->Iterations(10);

void draw_plain(benchmark::State& state) {
  const std::vector<skin_layer> sorted = layers();
  sized_pool();
  sized_canvases();
  for (auto _ : state)
    benchmark::DoNotOptimize(draw_six_parts(sorted, [](rgba_image& c, const rgba_image& p, const skin_layer& l, uint32_t) {
      plain_blend(c, p, l);
    }));
}
BENCHMARK(draw_plain)->Unit(benchmark::kMillisecond)->Iterations(10);

// The two sides give the same canvases (checked once before the runs).
bool sides_agree() {
  const std::vector<skin_layer> sorted = layers();
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    rgba_image ours = plain_canvas(part), plain = plain_canvas(part);
    for (const skin_layer& layer : sorted) {
      if (layer.part != part) continue;
      rgba_image a = pool()[uint32_t(layer.order) - 1], b = a;
      draw_skin_layer(ours, a, layer, part);
      plain_draw(plain, b, layer, part);
    }
    if (ours.pixels != plain.pixels) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!sides_agree()) {
    std::printf("ours and the plain loop disagree\n");
    return 1;
  }
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("compose_ours"), plain = reporter.seconds("compose_plain");
  const double canvas = double(skin_part_max_side[0]) * skin_part_max_side[0] * 4;
  std::printf("\nmilliseconds per composition of six parts from %u layers of %u x %u\n", layer_count,
              picture_side, picture_side);
  std::printf("ours %.1f  plain loop %.1f  ours/plain %.2f (target at most 0.5)\n", ours * 1e3, plain * 1e3,
              plain > 0 ? ours / plain : 0.0);
  const double drawn = reporter.seconds("draw_ours"), drawn_plain = reporter.seconds("draw_plain");
  std::printf("drawing alone (no resize, no copy): ours %.1f  plain loop %.1f  ours/plain %.2f\n", drawn * 1e3,
              drawn_plain * 1e3, drawn_plain > 0 ? drawn / drawn_plain : 0.0);
  std::printf("ours' peak memory %.1f MiB = %.2f pictures of 1024 x 1024 (target at most 3: two canvases and one "
              "picture)\n",
              double(ours_peak_bytes) / 1048576.0, double(ours_peak_bytes) / canvas);
  return 0;
}
