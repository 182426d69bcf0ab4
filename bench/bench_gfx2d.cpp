// 2D drawing, ours beside the references in one run, with the ratios printed
// at the end: rectangle fills and 640 x 360 blits beside Pixman (target at
// most 1.5), and 1000 runs of 44 characters drawn through our glyph cache
// beside FreeType loading and rendering each glyph itself (target at most
// 0.3).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <random>
#include <string>

#include "bench/run_time_reporter.h"
#include "gfx2d/blit.h"
#include "gfx2d/font.h"
#include "gfx2d/paint_context.h"

namespace {

using namespace tavrin;

// Times three drawing jobs, each done by our code and by a reference, under names of the form
// job/side. The fills, the blits and our text all land in one shared surface, while the FreeType
// side only renders glyph bitmaps and draws none. run_time_reporter keeps the times, and main's
// ratio looks both sides up by name, so the registered names and those passed to ratio must agree.
constexpr int32_t width = 1024, height = 768;
constexpr int32_t blit_width = 640, blit_height = 360;
const std::u16string line44 = u"The quick brown fox jumps over the lazy dog.";
// sizeof counts bytes, terminator included: 90 / 2 - 1 = 44, the length that the benchmark names
// state.
static_assert(sizeof(u"The quick brown fox jumps over the lazy dog.") / 2 - 1 == 44);

surface& target() {
  static surface s = [] {
    surface made;
    make_surface(made, width, height);
    return made;
  }();
  return s;
}

surface& picture() {
  static surface s = [] {
    surface made;
    make_surface(made, blit_width, blit_height);
    std::mt19937 random(360);
    for (uint32_t& p : made.pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
    return made;
  }();
  return s;
}

// The image borrows the surface's memory, so the surface must outlive it without being resized.
// The stride is in bytes, 4 per pixel, with no gap between rows.
pixman_image_t* wrap(surface& s) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, s.width, s.height, s.pixels.data(), s.width * 4);
}

void fill_ours(benchmark::State& state) {
  paint_context c = make_paint_context(target());
  uint32_t color = 0;
  for (auto _ : state) {
    fill_rect(c, rect_of_size(100, 100, blit_width, blit_height), color++ & 0xFFFFFF);
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

void fill_pixman(benchmark::State& state) {
  uint32_t color = 0;
  for (auto _ : state) {
    // Here the stride counts 32-bit words, hence width and not width * 4.
    pixman_fill(target().pixels.data(), width, 32, 100, 100, blit_width, blit_height,
                pixel_from_color(color++ & 0xFFFFFF));
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

void blit_ours(benchmark::State& state) {
  paint_context c = make_paint_context(target());
  for (auto _ : state) {
    blit(c, 50, 60, picture(), rect{0, 0, blit_width, blit_height});
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

void blit_pixman(benchmark::State& state) {
  pixman_image_t* source = wrap(picture());
  pixman_image_t* destination = wrap(target());
  for (auto _ : state) {
    // PIXMAN_OP_SRC overwrites without blending and no mask is passed, so this is a plain copy.
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, destination, 0, 0, 0, 0, 50, 60, blit_width,
                             blit_height);
    benchmark::DoNotOptimize(target().pixels.data());
  }
  pixman_image_unref(source);
  pixman_image_unref(destination);
}

void text_ours(benchmark::State& state) {
  paint_context c = make_paint_context(target());
  // Opened before the loop, so that opening the font is not timed.
  font f = open_font(make_font_record("Tahoma", 16));
  for (auto _ : state) {
    for (int run = 0; run < 1000; ++run) draw_text(c, f, 10, (run % 40) * 18, line44, 0xFFFFFF);
    benchmark::DoNotOptimize(target().pixels.data());
  }
}

void text_freetype(benchmark::State& state) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  FT_New_Face(library, TAVRIN_SOURCE_DIR "/resources/fonts/LiberationSans-Regular.ttf", 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 14);
  for (auto _ : state) {
    for (int run = 0; run < 1000; ++run) {
      for (char16_t c : line44) {
        // Each character is loaded and rendered anew, 44000 times per iteration; no bitmap is kept
        // for the next run.
        FT_Load_Char(face, c, FT_LOAD_RENDER);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
    }
  }
  // The face goes first: FT_Done_FreeType frees the library's remaining faces, and releasing one
  // after that would touch freed memory.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("fill_640x360/ours", fill_ours);
  benchmark::RegisterBenchmark("fill_640x360/pixman", fill_pixman);
  benchmark::RegisterBenchmark("blit_640x360/ours", blit_ours);
  benchmark::RegisterBenchmark("blit_640x360/pixman", blit_pixman);
  benchmark::RegisterBenchmark("text_1000x44/ours", text_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text_1000x44/freetype", text_freetype)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* name, const char* reference) {
    const double ours = reporter.seconds(std::string(name) + "/ours");
    const double theirs = reporter.seconds(std::string(name) + "/" + reference);
    // Both times must be above zero, which keeps the division defined; 3 ms against 2 ms prints
    // 1.50.
    if (ours > 0 && theirs > 0) std::printf("%-14s %.2f\n", name, ours / theirs);
  };
  std::printf("\nRatios (time ours / reference; fills and blits target at most 1.5, text at most 0.3):\n");
  ratio("fill_640x360", "pixman");
  ratio("blit_640x360", "pixman");
  ratio("text_1000x44", "freetype");
  benchmark::Shutdown();
  return 0;
}
