// GIF coding, ours beside giflib, in one run, with the ratios printed at the
// end: decoding every frame of a 1024 x 1024, 20-frame animation (giflib's
// DGifSlurp, which leaves indexes; ours hands out RGBA), and encoding a
// 256-colour 1024 x 1024 picture (giflib's EGifPutLine on indexes with the
// same colour table; ours from RGBA, building the table as it goes).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/run_time_reporter.h"
#include "images/image_reader.h"
#include "images/image_writer.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

// Times GIF decoding and encoding by our code and by giflib. Our encoder makes the input of both
// decoders: make_animation splices its single-picture files into one animation. Both encoders
// start from one indexed_picture, ours from its RGBA pixels and giflib from its indexes and
// palette. giflib reads and writes through callbacks on vectors, and a decoder that fails or
// returns a wrong frame count aborts the program, so it yields no time.
constexpr uint32_t side = 1024;
constexpr int frame_count = 20;

// 256 colours in smooth fields with some noise, so that LZW finds strings.
struct indexed_picture {
  bytes indexes;
  bytes palette;  // 256 x RGB
  rgba_image rgba;
};

indexed_picture make_picture(uint32_t seed) {
  std::mt19937 rng(seed);
  indexed_picture p;
  p.palette.resize(256 * 3);
  for (auto& c : p.palette) c = uint8_t(rng());
  p.indexes.resize(size_t(side) * side);
  p.rgba.width = p.rgba.height = side;
  p.rgba.pixels.resize(size_t(side) * side * 4);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      // The sine part gives 28 to 228 and the noise adds -2 to 2, so indexes lie from 26 to 230
      // and the clamp below is not reached. seed % 3 sets how fast the waves run across.
      double v = 128 + 100 * std::sin(0.01 * x * (1 + seed % 3) + 0.02 * y) + int(rng() % 5) - 2;
      uint8_t index = uint8_t(std::max(0.0, std::min(255.0, v)));
      size_t at = size_t(y) * side + x;
      p.indexes[at] = index;
      std::memcpy(&p.rgba.pixels[4 * at], &p.palette[3 * index], 3);
      p.rgba.pixels[4 * at + 3] = 255;
    }
  return p;
}

bytes encode_ours(const indexed_picture& p) {
  image_save_options options;
  options.format = image_format_gif;
  options.colours = 256;
  std::optional<bytes> out;
  if (save_image(p.rgba, options, out) != 0) std::abort();
  return *out;
}

// giflib compares the returned count with the one it passed in; a different count is taken as a
// write error.
int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

bytes encode_giflib(const indexed_picture& p) {
  bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
  if (!gif) std::abort();
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = {p.palette[3 * i], p.palette[3 * i + 1], p.palette[3 * i + 2]};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // The version goes into the file's first bytes, which EGifPutScreenDesc writes, so it must be
  // set before that call.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, side, side, 8, 0, map) != GIF_OK) std::abort();
  if (EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr) != GIF_OK) std::abort();
  bytes line(side);
  for (uint32_t y = 0; y < side; ++y) {
    // Copied because EGifPutLine masks the indexes in place and p is const.
    std::memcpy(line.data(), &p.indexes[size_t(y) * side], side);
    if (EGifPutLine(gif, line.data(), side) != GIF_OK) std::abort();
  }
  // giflib made its own copy of the map for the screen descriptor, so this one can go before the
  // file is closed.
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) std::abort();
  return out;
}

// One animation from 20 single-image files: each file's table becomes the
// frame's local table.
bytes make_animation() {
  bytes animation;
  for (int k = 0; k < frame_count; ++k) {
    bytes file = encode_ours(make_picture(uint32_t(k + 1)));
    // The 6-byte signature and 7-byte screen descriptor make 13; the global table of 256 x 3 bytes
    // then ends at 781. This holds only while our encoder writes a full table with the image
    // descriptor right after it.
    const size_t table = 13, descriptor = table + 768;
    if (k == 0) animation.assign(file.begin(), file.begin() + long(descriptor));
    bytes frame(file.begin() + long(descriptor), file.end() - 1);  // without the trailer
    // Byte 9 of the image descriptor holds its flags: 0x80 announces a local table, and the low 3
    // bits, 7, give it 2^(7+1) = 256 entries.
    frame[9] = 0x87;
    // The local table belongs right after the 10-byte descriptor, before the compressed data.
    frame.insert(frame.begin() + 10, file.begin() + long(table), file.begin() + long(descriptor));
    animation.insert(animation.end(), frame.begin(), frame.end());
  }
  animation.push_back(0x3B);
  return animation;
}

const bytes& animation() {
  static const bytes a = make_animation();
  return a;
}

const indexed_picture& picture() {
  static const indexed_picture p = make_picture(99);
  return p;
}

struct reader_input {
  const bytes* data;
  size_t at;
};

int read_from_vector(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<reader_input*>(gif->UserData);
  // Clipped to what is left, so a read at the end returns 0 and giflib sees a failed read.
  size_t n = std::min(size_t(length), in->data->size() - in->at);
  std::memcpy(out, in->data->data() + in->at, n);
  in->at += n;
  return int(n);
}

void decode_gif(benchmark::State& state, bool ours) {
  const bytes& file = animation();
  for (auto _ : state) {
    if (ours) {
      image_handle record;
      if (open_image_file(record, file.data(), uint32_t(file.size())) != 0) std::abort();
      bytes pixels(size_t(side) * side * 4);
      int frames = 0;
      // Opening leaves the first frame current, so reading comes before stepping; the loop ends
      // when next_image_frame returns non-zero.
      do {
        if (read_image(record, pixels.data(), uint32_t(pixels.size())) != 0) std::abort();
        ++frames;
      } while (next_image_frame(record) == 0);
      close_image(record);
      if (frames != frame_count) std::abort();
      benchmark::DoNotOptimize(pixels.data());
    } else {
      reader_input input{&file, 0};
      int error = 0;
      GifFileType* gif = DGifOpen(&input, read_from_vector, &error);
      if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount != frame_count) std::abort();
      benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
      DGifCloseFile(gif, &error);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frame_count);
}

void encode_gif(benchmark::State& state, bool ours) {
  size_t size = 0;
  for (auto _ : state) {
    bytes file = ours ? encode_ours(picture()) : encode_giflib(picture());
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_bytes"] = double(size);
}

}  // namespace

int main(int argc, char** argv) {
  // Both inputs are built here, before timing; otherwise the first encode_gif iteration would also
  // pay for making its static picture.
  animation();
  picture();
  benchmark::RegisterBenchmark("gif_decode/20x1024/ours", decode_gif, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gif_decode/20x1024/giflib", decode_gif, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gif_encode/1024/ours", encode_gif, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gif_encode/1024/giflib", encode_gif, false)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double d = reporter.seconds("gif_decode/20x1024/giflib"), e = reporter.seconds("gif_encode/1024/giflib");
  std::printf("\nRatios (time ours / giflib; below 1 means ours is faster; target at most 1.5):\n");
  if (d > 0) std::printf("decode %.2f\n", reporter.seconds("gif_decode/20x1024/ours") / d);
  if (e > 0) std::printf("encode %.2f\n", reporter.seconds("gif_encode/1024/ours") / e);
  benchmark::Shutdown();
  return 0;
}
