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
#include <time.h>

#include <cstring>

#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "transport/job_types.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_frames.h"
#include "webcam/session/webcam_session_handlers.h"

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
  if (image_to_quantized_webcam_planes(picture, quality, current) != 0) std::abort();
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


// ---- Broadcaster load -------------------------------------------------
// One broadcaster serving 1, 4, 20 and 64 viewers through a counting
// transport: a 30 fps camera (a mostly static scene: a still picture with a
// small moving square), every viewer asking again as soon as its frame
// arrives (one request outstanding, frame_ms 33), the poll run once per
// camera frame. Ours: the session module, each viewer coded against its own
// reference. Reference: every viewer's frame shrunk the same way and coded
// as an independent JPEG of the same quality by libjpeg-turbo (what a codec
// without the block map costs). Printed: frames per second delivered, bytes
// per viewer per second and broadcaster CPU seconds per second. Targets: at
// most 1.0 x the JPEG path's CPU time and 0.5 x its bytes.

constexpr uint32_t camera_period_ms = 33;
constexpr uint32_t broadcaster_quality = 70;

class counting_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number connection, const uint8_t* job, uint32_t size) override {
    if (size > webcam_reply_header_size) {
      ++frames;
      bytes_sent += size;
      answered.push_back(to_index(connection));
    }
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1024; }
  uint32_t tick_count() override { return now; }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    address = viewer_address(to_index(connection));
    port = 14000;
  }
  static net_address viewer_address(uint32_t connection) {
    return make_ipv4_mapped(10, 2, uint8_t(connection >> 8), uint8_t(connection));
  }

  uint32_t now = 1000;
  uint64_t frames = 0, bytes_sent = 0;
  std::vector<uint32_t> answered;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A still scene with a 48 x 48 square moving across it, as BGRX camera pixels.
std::vector<uint8_t> camera_scene(uint32_t width, uint32_t height, uint32_t n) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  uint32_t sx = (24 * n) % (width - 48), sy = height / 3;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      bool square = x >= sx && x < sx + 48 && y >= sy && y < sy + 48;
      double shade = 100 + 60 * std::sin(x * 0.03 + y * 0.02) + ((x * 7 + y * 13) % 11);
      p[0] = square ? 230 : uint8_t(shade);
      p[1] = square ? 60 : uint8_t(shade * 0.8 + 20);
      p[2] = square ? 40 : uint8_t(255 - shade);
      p[3] = 0;
    }
  return pixels;
}

std::vector<uint8_t> viewer_request(uint8_t first, uint16_t viewer) {
  std::vector<uint8_t> job(webcam_request_size);
  put_u32le(job.data(), REQUEST_TYPE_WEBCAM_IMAGE);
  job[webcam_request::first] = first;
  put_u16le(&job[webcam_request::requester], viewer);
  put_u32le(&job[webcam_request::frame_ms], camera_period_ms);
  put_u32le(&job[webcam_request::scale], 1);
  put_u32le(&job[webcam_request::quality], broadcaster_quality);
  return job;
}

struct broadcaster_figures {
  double cpu_per_second = 0, bytes_per_viewer_second = 0;
};
std::map<std::string, broadcaster_figures> broadcaster_results;

std::string broadcaster_name(uint32_t viewers, const char* side) {
  return "broadcaster/" + std::to_string(viewers) + "_viewers/" + side;
}

void report_broadcaster(benchmark::State& state, const std::string& name, uint32_t viewers, double cpu,
                        uint64_t frames, uint64_t sent) {
  double seconds = double(state.iterations()) * camera_period_ms / 1000.0;
  broadcaster_figures figures{cpu / seconds, double(sent) / viewers / seconds};
  broadcaster_results[name] = figures;
  state.counters["frames_per_second"] = double(frames) / seconds;
  state.counters["bytes_per_viewer_second"] = figures.bytes_per_viewer_second;
  state.counters["cpu_seconds_per_second"] = figures.cpu_per_second;
}

void broadcast_ours(benchmark::State& state, uint32_t viewers) {
  counting_io io;
  set_client_io(&io);
  reset_webcam_sessions();
  webcam_capture& capture = the_webcam_capture();
  capture.state = 1;
  capture.width = 1280;
  capture.height = 720;
  capture.frame_bytes = 1280 * 4 * 720;
  camera_stream_format format{camera_pixels::bgrx, 1280, 720, 1280 * 4};
  std::vector<std::vector<uint8_t>> scenes;
  for (int t = 0; t < sequence_length; ++t) scenes.push_back(camera_scene(1280, 720, uint32_t(t)));
  std::vector<uint8_t> event(26, 0);
  put_u32le(event.data(), EVENT_TYPE_VIEW_WEBCAM);
  event[7] = 1;
  event[6] = 1;
  for (uint32_t v = 0; v < viewers; ++v) {
    uint32_t connection = 100 + v;
    put_u16le(&event[4], uint16_t(connection));
    net_address address = counting_io::viewer_address(connection);
    std::memcpy(&event[8], address.bytes, 16);
    put_u16le(&event[24], 14000);
    treat_event_view_webcam(event.data());
  }
  std::vector<uint32_t> asking;
  for (uint32_t v = 0; v < viewers; ++v) asking.push_back(100 + v);
  std::vector<uint8_t> first_asked(1024, 0);
  double cpu = 0;
  uint32_t t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store_capture_frame(capture, format, {scenes[t].data(), scenes[t].size()});
    t = (t + 1) % sequence_length;
    io.now += camera_period_ms;
    state.ResumeTiming();
    double start = thread_cpu_seconds();
    io.answered.clear();
    for (uint32_t connection : asking) {
      std::vector<uint8_t> job = viewer_request(first_asked[connection] ? 0 : 1, uint16_t(connection));
      first_asked[connection] = 1;
      treat_request_webcam_image(connection, job.data());
    }
    poll_webcam_tasks();
    asking = io.answered;
    cpu += thread_cpu_seconds() - start;
  }
  report_broadcaster(state, broadcaster_name(viewers, "ours"), viewers, cpu, io.frames, io.bytes_sent);
  reset_webcam_sessions();
  capture.state = -1;
  set_client_io(nullptr);
}

// shared_shrink: the JPEG path shrinks once per camera frame too (what ours
// does), so that the two differ only in their codecs.
void broadcast_libjpeg(benchmark::State& state, uint32_t viewers, bool shared_shrink) {
  uint32_t scale = webcam_scale_bound(viewers);
  std::vector<rgba_image> camera;
  for (int t = 0; t < sequence_length; ++t) {
    std::vector<uint8_t> bgrx = camera_scene(1280, 720, uint32_t(t));
    rgba_image picture;
    picture.width = 1280;
    picture.height = 720;
    picture.pixels.resize(bgrx.size());
    for (size_t i = 0; i < bgrx.size(); i += 4) {
      picture.pixels[i] = bgrx[i + 2];
      picture.pixels[i + 1] = bgrx[i + 1];
      picture.pixels[i + 2] = bgrx[i];
      picture.pixels[i + 3] = 255;
    }
    camera.push_back(std::move(picture));
  }
  double cpu = 0;
  uint64_t frames = 0, sent = 0;
  uint32_t t = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    rgba_image shrunk;
    for (uint32_t v = 0; v < viewers; ++v) {
      if (v == 0 || !shared_shrink)
        shrink_image_to_fit(camera[t], webcam_base_width * scale, webcam_base_height * scale, 0xFF000000u, false,
                            shrunk, false, true);
      sent += compress_libjpeg(shrunk, broadcaster_quality).size() + webcam_reply_header_size;
      ++frames;
    }
    cpu += thread_cpu_seconds() - start;
    t = (t + 1) % sequence_length;
  }
  report_broadcaster(state, broadcaster_name(viewers, shared_shrink ? "libjpeg_shared_shrink" : "libjpeg"), viewers,
                     cpu, frames, sent);
}

const uint32_t broadcaster_viewer_counts[] = {1, 4, 20, 64};

void register_broadcaster_benchmarks() {
  for (uint32_t viewers : broadcaster_viewer_counts) {
    benchmark::RegisterBenchmark(broadcaster_name(viewers, "ours").c_str(), broadcast_ours, viewers)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(broadcaster_name(viewers, "libjpeg").c_str(), broadcast_libjpeg, viewers, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(broadcaster_name(viewers, "libjpeg_shared_shrink").c_str(), broadcast_libjpeg,
                                 viewers, true)
        ->Unit(benchmark::kMillisecond);
  }
}

void print_broadcaster_ratios() {
  std::printf("Broadcaster, mostly static scene (ours / independent JPEGs; targets: CPU at most 1.0, bytes at most"
              " 0.5):\n");
  for (uint32_t viewers : broadcaster_viewer_counts) {
    const broadcaster_figures& ours = broadcaster_results[broadcaster_name(viewers, "ours")];
    const broadcaster_figures& jpeg = broadcaster_results[broadcaster_name(viewers, "libjpeg")];
    const broadcaster_figures& shared = broadcaster_results[broadcaster_name(viewers, "libjpeg_shared_shrink")];
    if (jpeg.cpu_per_second <= 0 || jpeg.bytes_per_viewer_second <= 0) continue;
    std::printf("%u viewers: CPU %.2f (%.3f s/s against %.3f s/s), bytes %.2f (%.0f B/s against %.0f B/s per viewer)",
                viewers, ours.cpu_per_second / jpeg.cpu_per_second, ours.cpu_per_second, jpeg.cpu_per_second,
                ours.bytes_per_viewer_second / jpeg.bytes_per_viewer_second, ours.bytes_per_viewer_second,
                jpeg.bytes_per_viewer_second);
    if (shared.cpu_per_second > 0)
      std::printf("; against JPEGs of one shared shrink: CPU %.2f (%.3f s/s)", ours.cpu_per_second / shared.cpu_per_second,
                  shared.cpu_per_second);
    std::printf("\n");
  }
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
  register_broadcaster_benchmarks();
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
        // The same ratios in processor time, which a busy machine disturbs less.
        double reference_cpu = reporter.cpu_seconds(case_name(what, size, quality, "libjpeg"));
        if (reference_cpu > 0) {
          std::printf("   (processor time:");
          for (const char* scene : scenes)
            std::printf("  %s %.2f", scene, reporter.cpu_seconds(case_name(what, size, quality, scene)) / reference_cpu);
          std::printf(")");
        }
        std::printf("\n");
      }
  double swscale_time = reporter.seconds("capture/1280x720/yuyv_to_640x360/libswscale");
  if (swscale_time > 0)
    std::printf("capture 1280x720 YUYV to 640x360 RGBA (time ours / libswscale; target at most 1.5): %.2f"
                " (unfused: %.2f)\n",
                reporter.seconds("capture/1280x720/yuyv_to_640x360/ours") / swscale_time,
                reporter.seconds("capture/1280x720/yuyv_to_640x360/ours_unfused") / swscale_time);
  print_broadcaster_ratios();
  benchmark::Shutdown();
  return 0;
}
