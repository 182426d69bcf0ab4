// bench/bench_frame_empty.cpp: one empty frame of the raster renderer at
// 1280 x 720 (clears of colour, ids and depth, the resolve of colour and ids,
// twelve 400 x 300 windows composited over the view, the present blit and
// swap) beside a plain GL loop that makes the same calls on a context of its
// own; then 10^6 gfx_set_world_matrix calls (the render-thread check and the
// dispatch) beside the same number of direct calls of the back end's setter.
// Both sides run on a surfaceless EGL context (llvmpipe on this machine);
// the ratios are printed at the end (targets at most 1.2 and 1.3).
//
// Ours is timed by the frame thread's own count of finished frames, which
// the benchmark's thread watches in short sleeps (a thread spinning on it
// would take a core from llvmpipe's rasterizer threads and be counted as
// the frame's processor time); the reference loop runs on the benchmark's
// thread. Processor time is the whole process's on both sides (the frame
// thread, llvmpipe's threads and the caller), so that the work done per
// frame compares too; both ratios are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/plain_gl_loop.h"
#include "bench/run_time_reporter.h"
#include "graphics/front_end.h"
#include "graphics/gl/dialog_handover.h"
#include "graphics/gl/raster_engine.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"
#include "winsys/compositor.h"

namespace tavrin {
namespace {

constexpr int32_t frame_width = 1280, frame_height = 720;
constexpr int32_t window_width = 400, window_height = 300;
constexpr int window_count = 12;
constexpr uint8_t window_alpha = 200;
constexpr int world_matrix_calls = 1000000;

window_rect place(int i) {
  int32_t x = (i % 4) * 290 - 20, y = (i / 4) * 220 - 10;
  return {x, y, x + window_width, y + window_height};
}

uint32_t colour_of(int i) { return 0xFF000000u | uint32_t(i * 0x151B21 + 0x203040); }

// The twelve windows, handed over once as the window thread would.
struct twelve_windows {
  twelve_windows() {
    surfaces.resize(window_count);
    snapshot.width = frame_width;
    snapshot.height = frame_height;
    for (int i = 0; i < window_count; ++i) {
      surfaces[size_t(i)].resize(window_width, window_height, colour_of(i));
      window_layer layer;
      layer.window = window_handle(i + 1);
      layer.rect = place(i);
      layer.alpha = window_alpha;
      layer.surface = &surfaces[size_t(i)];
      layer.dirty = {0, 0, window_width, window_height};
      snapshot.layers.push_back(layer);
    }
  }
  std::vector<bgra_surface> surfaces;
  frame_snapshot snapshot;
};

std::unique_ptr<gl_context> headless_context() { return bench::headless_context(frame_width, frame_height); }

// ---- Ours: the frame thread with empty callbacks ----

// Sleeps in short steps until the frame thread has finished the given
// frame. The steps only shift where an iteration ends, never how many
// frames the run counts, so the time per frame stays exact over the run.
void wait_for_frame(uint64_t frame) {
  while (raster_counts().frames < frame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void frame_ours(benchmark::State& state) {
  std::unique_ptr<gl_context> context = headless_context();
  if (!context) {
    state.SkipWithError("no surfaceless EGL context");
    return;
  }
  twelve_windows windows;
  clear_dialog_layers();
  hand_over_dialogs(windows.snapshot);
  render_host host;
  host.context = context.get();
  host.width = frame_width;
  host.height = frame_height;
  host.present_to_window = true;  // the blit to the context's own buffer and the swap
  render_callbacks callbacks;
  callbacks.update = [] {};
  callbacks.draw = [] {};
  if (raster_start(callbacks, host, int32_t(state.range(0))) != 0) {
    state.SkipWithError("the raster renderer did not start");
    return;
  }
  raster_set_vsync(false);
  uint64_t seen = raster_counts().frames;
  wait_for_frame(seen + 10);  // warm up
  for (auto _ : state) wait_for_frame(raster_counts().frames + 1);
  raster_stop();
  clear_dialog_layers();
}

// ---- The reference: the same GL calls in a plain loop ----

constexpr const char* vertex_source = R"(#version 450 core
layout(location = 0) uniform vec4 rect;
layout(location = 1) uniform vec2 target;
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  vec2 pixel = mix(rect.xy, rect.zw, corner);
  gl_Position = vec4(pixel.x / target.x * 2.0 - 1.0, 1.0 - pixel.y / target.y * 2.0, 0.0, 1.0);
}
)";

constexpr const char* fragment_source = R"(#version 450 core
layout(location = 0) uniform vec4 rect;
layout(location = 2) uniform float alpha;
layout(binding = 0) uniform sampler2D window_pixels;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy) - ivec2(rect.xy);
  colour = vec4(texelFetch(window_pixels, texel, 0).rgb, alpha);
}
)";

GLuint shader(GLenum kind, const char* source) {
  GLuint made = glCreateShader(kind);
  glShaderSource(made, 1, &source, nullptr);
  glCompileShader(made);
  return made;
}

GLuint texture(GLenum format, int32_t width, int32_t height) {
  GLuint made = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &made);
  glTextureStorage2D(made, 1, format, width, height);
  glTextureParameteri(made, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(made, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return made;
}

GLuint renderbuffer(GLenum format, int32_t samples) {
  GLuint made = 0;
  glCreateRenderbuffers(1, &made);
  glNamedRenderbufferStorageMultisample(made, samples > 1 ? samples : 0, format, frame_width, frame_height);
  return made;
}

GLuint read_framebuffer(GLuint of) {
  GLuint made = 0;
  glCreateFramebuffers(1, &made);
  glNamedFramebufferTexture(made, GL_COLOR_ATTACHMENT0, of, 0);
  glNamedFramebufferReadBuffer(made, GL_COLOR_ATTACHMENT0);
  return made;
}

void frame_plain_gl(benchmark::State& state) {
  const int32_t samples = int32_t(state.range(0));
  std::unique_ptr<gl_context> context = headless_context();
  if (!context || !context->make_current()) {
    state.SkipWithError("no surfaceless EGL context");
    return;
  }
  context->set_swap_interval(0);
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glFrontFace(GL_CW);
  GLuint colour_resolved = texture(GL_SRGB8_ALPHA8, frame_width, frame_height);
  GLuint ids[2] = {texture(GL_RGBA8, frame_width, frame_height), texture(GL_RGBA8, frame_width, frame_height)};
  GLuint colour_read = read_framebuffer(colour_resolved);
  GLuint ids_read[2] = {read_framebuffer(ids[0]), read_framebuffer(ids[1])};
  GLuint draw = 0;
  glCreateFramebuffers(1, &draw);
  GLuint colour = renderbuffer(GL_SRGB8_ALPHA8, samples), ids_drawn = 0;
  glNamedFramebufferRenderbuffer(draw, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  if (samples > 1) {
    ids_drawn = renderbuffer(GL_RGBA8, samples);
    glNamedFramebufferRenderbuffer(draw, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, ids_drawn);
  }
  const GLenum drawn[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glNamedFramebufferDrawBuffers(draw, 2, drawn);
  GLuint depth = renderbuffer(GL_DEPTH32F_STENCIL8, samples);
  glNamedFramebufferRenderbuffer(draw, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);

  GLuint program = glCreateProgram();
  GLuint vertex = shader(GL_VERTEX_SHADER, vertex_source), fragment = shader(GL_FRAGMENT_SHADER, fragment_source);
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLuint vertex_array = 0;
  glCreateVertexArrays(1, &vertex_array);
  twelve_windows windows;
  GLuint window_textures[window_count];
  for (int i = 0; i < window_count; ++i) {
    window_textures[i] = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &window_textures[i]);
    glTextureStorage2D(window_textures[i], 1, GL_RGBA8, window_width, window_height);
    glTextureSubImage2D(window_textures[i], 0, 0, 0, window_width, window_height, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, windows.surfaces[size_t(i)].pixels.data());
  }

  int turn = 0;
  const float clear_colour[4] = {0, 0, 0, 1}, no_ids[4] = {1, 1, 1, 1};
  auto one_frame = [&] {
    // The targets bound and cleared.
    if (samples == 1) glNamedFramebufferTexture(draw, GL_COLOR_ATTACHMENT1, ids[turn], 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glViewport(0, 0, frame_width, frame_height);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glClearNamedFramebufferfv(draw, GL_COLOR, 0, clear_colour);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glClearNamedFramebufferfv(draw, GL_COLOR, 1, no_ids);
    glDepthMask(GL_TRUE);
    glClearNamedFramebufferfi(draw, GL_DEPTH_STENCIL, 0, 0.0f, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // The windows.
    glUseProgram(program);
    glBindVertexArray(vertex_array);
    glUniform2f(1, float(frame_width), float(frame_height));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (int i = 0; i < window_count; ++i) {
      window_rect r = place(i);
      glUniform4f(0, float(r.left), float(r.top), float(r.left + window_width), float(r.top + window_height));
      glUniform1f(2, float(window_alpha) / 255.0f);
      glBindTextureUnit(0, window_textures[i]);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glUseProgram(0);
    // The resolve.
    glNamedFramebufferReadBuffer(draw, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(draw, colour_read, 0, 0, frame_width, frame_height, 0, 0, frame_width, frame_height,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (samples > 1) {
      glNamedFramebufferReadBuffer(draw, GL_COLOR_ATTACHMENT1);
      glNamedFramebufferDrawBuffer(ids_read[turn], GL_COLOR_ATTACHMENT0);
      glBlitNamedFramebuffer(draw, ids_read[turn], 0, 0, frame_width, frame_height, 0, 0, frame_width,
                             frame_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    turn ^= 1;
    // The present.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glBlitNamedFramebuffer(colour_read, 0, 0, 0, frame_width, frame_height, 0, frame_height, frame_width, 0,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    context->swap();
  };
  for (int i = 0; i < 10; ++i) one_frame();  // warm up
  for (auto _ : state) one_frame();
  glFinish();

  glDeleteTextures(window_count, window_textures);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  glDeleteProgram(program);
  GLuint framebuffers[4] = {draw, colour_read, ids_read[0], ids_read[1]};
  glDeleteFramebuffers(4, framebuffers);
  GLuint buffers[3] = {colour, ids_drawn, depth};
  glDeleteRenderbuffers(3, buffers);
  GLuint textures[3] = {colour_resolved, ids[0], ids[1]};
  glDeleteTextures(3, textures);
  context->release();
}

// ---- gfx_set_world_matrix beside the direct call, on the render thread ----

// Work handed to the render thread's update: run once, then the waiter is told.
std::atomic<void (*)()> render_work{nullptr};
std::atomic<bool> render_work_done{false};
std::atomic<double> measured_seconds{0};
float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void run_render_work() {
  void (*work)() = render_work.exchange(nullptr);
  if (!work) return;
  work();
  render_work_done = true;
}

template <void (*set)(const float*)>
void time_matrix_calls() {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < world_matrix_calls; ++i) {
    matrix[12] = float(i);
    set(matrix);
  }
  measured_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void through_front_end(const float* m) { gfx_set_world_matrix(m); }
void direct(const float* m) { raster_set_world_matrix(m); }

// Both sides alternated in chunks of 10^5 calls on the render thread; the
// fastest chunk of each side is kept, so a burst of load on a shared
// machine, which lengthens some chunks of both, does not decide the ratio.
constexpr int alternated_chunk = 100000;
double fastest_front = 0, fastest_direct = 0;  // seconds a chunk, written on the render thread

template <void (*set)(const float*)>
double time_chunk() {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < alternated_chunk; ++i) {
    matrix[12] = float(i);
    set(matrix);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_alternated_chunks() {
  double total = 0;
  for (int round = 0; round < 10; ++round) {
    double front = time_chunk<through_front_end>(), direct_call = time_chunk<direct>();
    fastest_front = fastest_front > 0 ? std::min(fastest_front, front) : front;
    fastest_direct = fastest_direct > 0 ? std::min(fastest_direct, direct_call) : direct_call;
    total += front + direct_call;
  }
  measured_seconds = total;
}

// The engine through the front end, kept for both runs.
std::unique_ptr<gl_context> matrix_context;

bool start_matrix_engine() {
  if (engine_started() && raster_running()) return true;
  matrix_context = headless_context();
  if (!matrix_context) return false;
  render_host host;
  host.context = matrix_context.get();
  host.width = 64;
  host.height = 64;
  gfx_set_render_host(host);
  render_callbacks callbacks;
  callbacks.update = run_render_work;
  return gfx_start_engine(callbacks, false, false, false, 1, false) == 0;
}

template <void (*timed)()>
void world_matrix(benchmark::State& state) {
  if (!start_matrix_engine()) {
    state.SkipWithError("the renderer did not start");
    return;
  }
  for (auto _ : state) {
    render_work_done = false;
    render_work = timed;
    while (!render_work_done) std::this_thread::yield();
    state.SetIterationTime(measured_seconds);
  }
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  for (int samples : {1, 4}) {
    std::string suffix = "/samples:" + std::to_string(samples);
    benchmark::RegisterBenchmark(("frame_empty/1280x720_12_windows/ours" + suffix).c_str(), frame_ours)
        ->Arg(samples)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
    benchmark::RegisterBenchmark(("frame_empty/1280x720_12_windows/plain_gl" + suffix).c_str(), frame_plain_gl)
        ->Arg(samples)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
  }
  benchmark::RegisterBenchmark("world_matrix/1e6_calls/gfx_set_world_matrix",
                               world_matrix<time_matrix_calls<through_front_end>>)
      ->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("world_matrix/1e6_calls/direct", world_matrix<time_matrix_calls<direct>>)
      ->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("world_matrix/alternated_chunks", world_matrix<time_alternated_chunks>)
      ->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gfx_stop_engine();
  matrix_context.reset();
  std::printf("\n");
  for (int samples : {1, 4}) {
    std::string suffix = "/samples:" + std::to_string(samples) + "/" + std::to_string(samples) + "/process_time/real_time";
    std::string ours_name = "frame_empty/1280x720_12_windows/ours" + suffix;
    std::string plain_name = "frame_empty/1280x720_12_windows/plain_gl" + suffix;
    double ours = reporter.seconds(ours_name), plain = reporter.seconds(plain_name);
    if (plain > 0)
      std::printf("Ratio frame, %d sample(s) (time ours / plain GL loop; target at most 1.2): %.2f\n", samples,
                  ours / plain);
    double ours_cpu = reporter.cpu_seconds(ours_name), plain_cpu = reporter.cpu_seconds(plain_name);
    if (plain_cpu > 0)
      std::printf("Ratio frame, %d sample(s) (process processor time ours / plain GL loop): %.2f\n", samples,
                  ours_cpu / plain_cpu);
  }
  double front = reporter.seconds("world_matrix/1e6_calls/gfx_set_world_matrix/manual_time");
  double direct_call = reporter.seconds("world_matrix/1e6_calls/direct/manual_time");
  if (direct_call > 0)
    std::printf("Ratio world matrix (time gfx_set_world_matrix / direct call; target at most 1.3): %.2f\n",
                front / direct_call);
  if (fastest_direct > 0)
    std::printf("Ratio world matrix alternated, fastest chunk of 10^5 calls each (target at most 1.3): %.2f\n",
                fastest_front / fastest_direct);
  benchmark::Shutdown();
  return 0;
}
