// Webcam frames, our codec beside libjpeg-turbo, in one run, with the ratios
// printed at the end.
//
// Ours: encode = picture to planes, quantisation and the frame encoder;
// decode = the frame decoder, the copy into a scratch state, dequantisation
// and the planes back to a picture. The scratch states live across frames,
// as a session keeps them, so only changed macroblocks are redone.
// libjpeg-turbo compresses and decompresses the same RGBA frames at the same
// quality with the accurate integer DCT and 4:2:0 chroma. Scenes: "full"
// redoes and codes every block (scratch states start over, a zero reference
// and threshold 0), "moving" is a sequence of moving pictures against the
// kept reference with the session thresholds, "static" sends the same
// picture again. Sizes 640 x 360 and 1280 x 720, qualities 70 and 80.
//
// Targets: a full frame at most 1.5 x libjpeg-turbo's time each way, a static
// frame at most 0.2 x; a peer's state at most 3 bytes per pixel.
//
// Capture: a 1280 x 720 YUYV camera frame converted to RGBA and scaled to
// 640 x 360 as the capture thread does it (one pass over the rows), beside
// libswscale doing the same conversion with its bilinear filter. Target: at
// most 1.5 x its time. "ours_unfused" converts the whole frame first and
// then supersamples it, the same picture in two passes, for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "images/resample.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/camera_scaling.h"
#include "webcam/frame_decoder.h"
#include "webcam/frame_encoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

constexpr int sequence_length = 16;

rgba_image moving_picture(uint32_t width, uint32_t height, int32_t t) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  double cx = width / 2.0 + width / 5.0 * std::sin(t * 0.2), cy = height / 2.0 + height / 6.0 * std::cos(t * 0.25);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &image.pixels[4 * (size_t(y) * width + x)];
      double dx = x - cx, dy = y - cy;
      double shade = 100 + 60 * std::sin(x * 0.03 + y * 0.02) + ((x * 7 + y * 13) % 11);
      bool disc = dx * dx + dy * dy < double(height * height) / 25;
      px[0] = uint8_t(disc ? 220 : shade);
      px[1] = uint8_t(disc ? 90 : shade * 0.8 + 20);
      px[2] = uint8_t(disc ? 40 : 255 - shade);
      px[3] = 255;
    }
  return image;
}

struct size_case {
  uint32_t width, height;
};

const std::vector<rgba_image>& sequence(size_case size) {
  static std::map<uint32_t, std::vector<rgba_image>> cache;
  auto& frames = cache[size.width];
  if (frames.empty())
    for (int t = 0; t < sequence_length; ++t) frames.push_back(moving_picture(size.width, size.height, t));
  return frames;
}

int32_t luma_threshold(uint32_t quality) { return 64 - int32_t(80 - quality) / 2; }
int32_t chroma_threshold(uint32_t quality) { return 32 - int32_t(80 - quality) / 4; }

// The scratch states live across frames, as a session keeps them, so their
// storage is reused.
void encode_ours(const rgba_image& picture, uint32_t quality, webcam_codec_state& reference,
                 int32_t luma, int32_t chroma, webcam_chunk_chain& chain, bool whole = false) {
  static webcam_codec_state current;
  if (whole) drop_kept_pictures(current);  // convert every macroblock
  if (image_to_webcam_planes(picture, current) != 0) std::abort();
  quantize_webcam_planes(quality, current);
  if (huff_encode_dct_image(current, reference, luma, chroma, chain) != 0) std::abort();
}

void decode_ours(const webcam_chunk_chain& chain, webcam_codec_state& state, rgba_image& out,
                 bool whole = false) {
  if (huff_decode_dct_image(chain, state) != 0) std::abort();
  static webcam_codec_state scratch;
  if (whole) drop_kept_pictures(scratch);  // redo every macroblock
  if (copy_webcam_codec_state(state, scratch) != 0) std::abort();
  dequantize_webcam_planes(scratch);
  webcam_planes_to_image(scratch, out);
}

size_t chain_size(const webcam_chunk_chain& chain) {
  size_t n = 0;
  for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get()) n += link->used;
  return n;
}

// The frames that a scene sends, in order.
std::vector<webcam_chunk_chain> encoded_scene(const std::string& scene, size_case size, uint32_t quality) {
  std::vector<webcam_chunk_chain> chains;
  webcam_codec_state reference;
  const auto& frames = sequence(size);
  for (int t = 0; t < sequence_length; ++t) {
    webcam_chunk_chain chain;
    if (scene == "full") {
      free_webcam_codec_state(reference);
      encode_ours(frames[t], quality, reference, 0, 0, chain);
    } else {
      encode_ours(scene == "static" ? frames[0] : frames[t], quality, reference,
                  luma_threshold(quality), chroma_threshold(quality), chain);
    }
    chains.push_back(std::move(chain));
  }
  return chains;
}

void encode_webcam(benchmark::State& state, std::string scene, size_case size, uint32_t quality) {
  const auto& frames = sequence(size);
  webcam_codec_state reference;
  webcam_chunk_chain chain;
  // The static scene starts from a reference that already holds its picture.
  if (scene == "static") encode_ours(frames[0], quality, reference, 0, 0, chain);
  size_t total = 0;
  int64_t count = 0;
  int t = 0;
  for (auto _ : state) {
    if (scene == "full") {
      // A zero reference, as for a first picture, but its storage is kept.
      state.PauseTiming();
      for (auto& plane : reference.planes)
        if (plane) std::fill(plane->blocks.begin(), plane->blocks.end(), webcam_block{});
      state.ResumeTiming();
      encode_ours(frames[t], quality, reference, 0, 0, chain, true);
    } else {
      encode_ours(scene == "static" ? frames[0] : frames[t], quality, reference,
                  luma_threshold(quality), chroma_threshold(quality), chain);
    }
    total += chain_size(chain);
    ++count;
    t = (t + 1) % sequence_length;
  }
  state.counters["frame_bytes"] = double(total) / double(count ? count : 1);
}

void decode_webcam(benchmark::State& state, std::string scene, size_case size, uint32_t quality) {
  std::vector<webcam_chunk_chain> chains = encoded_scene(scene, size, quality);
  webcam_codec_state peer;
  rgba_image out;
  size_t total = 0;
  int64_t count = 0;
  // Frame 0 of the moving and static scenes is the whole first picture: it is
  // decoded outside the timing, and again (untimed) when the moving scene
  // starts over.
  const int first = scene == "full" ? 0 : 1;
  decode_ours(chains[0], peer, out);
  int t = first;
  for (auto _ : state) {
    decode_ours(chains[t], peer, out, scene == "full");
    total += chain_size(chains[t]);
    ++count;
    if (++t == sequence_length) {
      t = first;
      if (scene == "moving") {
        state.PauseTiming();
        free_webcam_codec_state(peer);
        decode_ours(chains[0], peer, out);
        state.ResumeTiming();
      }
    }
  }
  state.counters["frame_bytes"] = double(total) / double(count ? count : 1);
  size_t state_bytes = 0;
  for (const auto& plane : peer.planes) state_bytes += plane->blocks.size() * sizeof(webcam_block);
  state.counters["state_bytes_per_pixel"] = double(state_bytes) / (double(size.width) * size.height);
}

bytes compress_libjpeg(const rgba_image& picture, uint32_t quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = picture.width;
  c.image_height = picture.height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&c, int(quality), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(&picture.pixels[size_t(c.next_scanline) * picture.width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

void decompress_libjpeg(const bytes& file, rgba_image& out) {
  jpeg_decompress_struct d;
  jpeg_error_mgr error;
  d.err = jpeg_std_error(&error);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_ISLOW;
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  out.width = d.output_width;
  out.height = d.output_height;
  out.pixels.resize(size_t(out.width) * out.height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out.pixels[size_t(d.output_scanline) * out.width * 4];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void encode_libjpeg(benchmark::State& state, size_case size, uint32_t quality) {
  const auto& frames = sequence(size);
  size_t total = 0;
  int64_t count = 0;
  int t = 0;
  for (auto _ : state) {
    bytes file = compress_libjpeg(frames[t], quality);
    total += file.size();
    ++count;
    t = (t + 1) % sequence_length;
  }
  state.counters["frame_bytes"] = double(total) / double(count ? count : 1);
}

void decode_libjpeg(benchmark::State& state, size_case size, uint32_t quality) {
  std::vector<bytes> files;
  for (const auto& frame : sequence(size)) files.push_back(compress_libjpeg(frame, quality));
  rgba_image out;
  int t = 0;
  for (auto _ : state) {
    decompress_libjpeg(files[t], out);
    benchmark::DoNotOptimize(out.pixels.data());
    t = (t + 1) % sequence_length;
  }
}

std::string case_name(const char* what, size_case size, uint32_t quality, const std::string& who) {
  return std::string(what) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) +
         "/q" + std::to_string(quality) + "/" + who;
}

// A moving YUYV camera frame: colour bars with a luma ramp.
bytes yuyv_frame(uint32_t width, uint32_t height) {
  bytes frame(size_t(width) * height * 2);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; x += 2) {
      uint8_t* p = &frame[(size_t(y) * width + x) * 2];
      p[0] = uint8_t(16 + (x + y) % 220);
      p[1] = uint8_t(64 + (x / 64) * 16 % 128);
      p[2] = uint8_t(16 + (x + 1 + y) % 220);
      p[3] = uint8_t(200 - (y / 32) * 8 % 128);
    }
  return frame;
}

constexpr uint32_t camera_width = 1280, camera_height = 720, slot_width = 640, slot_height = 360;

void capture_ours(benchmark::State& state) {
  bytes frame = yuyv_frame(camera_width, camera_height);
  camera_stream_format format{camera_pixels::yuyv, camera_width, camera_height, camera_width * 2};
  rgba_image slot;
  for (auto _ : state) {
    if (!scale_camera_frame(format, frame.data(), frame.size(), slot_width, slot_height, slot)) std::abort();
    benchmark::DoNotOptimize(slot.pixels.data());
  }
}

void capture_unfused(benchmark::State& state) {
  bytes frame = yuyv_frame(camera_width, camera_height);
  camera_stream_format format{camera_pixels::yuyv, camera_width, camera_height, camera_width * 2};
  rgba_image raw, slot;
  slot.width = slot_width;
  slot.height = slot_height;
  slot.pixels.resize(size_t(slot_width) * slot_height * 4);
  for (auto _ : state) {
    convert_camera_frame(format, frame.data(), frame.size(), raw);
    resample_image(raw, {0, 0, raw.width, raw.height}, slot, {0, 0, slot_width, slot_height}, false, true);
    benchmark::DoNotOptimize(slot.pixels.data());
  }
}

void capture_swscale(benchmark::State& state) {
  bytes frame = yuyv_frame(camera_width, camera_height);
  bytes out(size_t(slot_width) * slot_height * 4);
  SwsContext* context = sws_getContext(int(camera_width), int(camera_height), AV_PIX_FMT_YUYV422, int(slot_width),
                                       int(slot_height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* source[4] = {frame.data(), nullptr, nullptr, nullptr};
  int source_stride[4] = {int(camera_width * 2), 0, 0, 0};
  uint8_t* destination[4] = {out.data(), nullptr, nullptr, nullptr};
  int destination_stride[4] = {int(slot_width * 4), 0, 0, 0};
  for (auto _ : state) {
    sws_scale(context, source, source_stride, 0, int(camera_height), destination, destination_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(context);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("capture/1280x720/yuyv_to_640x360/ours", capture_ours)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("capture/1280x720/yuyv_to_640x360/ours_unfused", capture_unfused)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("capture/1280x720/yuyv_to_640x360/libswscale", capture_swscale)
      ->Unit(benchmark::kMillisecond);
  const size_case sizes[] = {{640, 360}, {1280, 720}};
  const uint32_t qualities[] = {70, 80};
  const char* scenes[] = {"full", "moving", "static"};
  for (size_case size : sizes)
    for (uint32_t quality : qualities) {
      for (const char* scene : scenes) {
        benchmark::RegisterBenchmark(case_name("encode", size, quality, scene).c_str(), encode_webcam,
                                     std::string(scene), size, quality)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(case_name("decode", size, quality, scene).c_str(), decode_webcam,
                                     std::string(scene), size, quality)
            ->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark(case_name("encode", size, quality, "libjpeg").c_str(), encode_libjpeg,
                                   size, quality)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(case_name("decode", size, quality, "libjpeg").c_str(), decode_libjpeg,
                                   size, quality)
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time ours / libjpeg-turbo; targets: full at most 1.5, static at most 0.2):\n");
  for (size_case size : sizes)
    for (uint32_t quality : qualities)
      for (const char* what : {"encode", "decode"}) {
        double reference = reporter.seconds(case_name(what, size, quality, "libjpeg"));
        if (reference <= 0) continue;
        std::printf("%s %ux%u q%u:", what, size.width, size.height, quality);
        for (const char* scene : scenes)
          std::printf("  %s %.2f", scene, reporter.seconds(case_name(what, size, quality, scene)) / reference);
        std::printf("\n");
      }
  double swscale_time = reporter.seconds("capture/1280x720/yuyv_to_640x360/libswscale");
  if (swscale_time > 0)
    std::printf("capture 1280x720 YUYV to 640x360 RGBA (time ours / libswscale; target at most 1.5): %.2f"
                " (unfused: %.2f)\n",
                reporter.seconds("capture/1280x720/yuyv_to_640x360/ours") / swscale_time,
                reporter.seconds("capture/1280x720/yuyv_to_640x360/ours_unfused") / swscale_time);
  benchmark::Shutdown();
  return 0;
}
