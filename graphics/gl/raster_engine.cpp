/*
 * Runs the renderer on its own thread. raster_start fills the start record, launches the thread
 * and waits on a promise for the device result; raster_stop raises quit and joins. Each turn of
 * the loop takes a waiting size, runs the caller's callbacks for the shadow, main and overlay
 * passes, adds the dialogs, then resolves and shows the frame. Sizes, vsync and counters cross
 * between threads in atomics, while the camera, clear colour and targets in frame are plain data
 * that the setters write without a lock.
 */
#include "graphics/gl/raster_engine.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "foundation/trace.h"
#include "graphics/gl/dialog_composite.h"
#include "graphics/gl/draw_state.h"
#include "graphics/gl/gl_report.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/gl/gpu_self_test.h"
#include "graphics/gl/id_resolve.h"
#include "graphics/gl/shader_programs.h"
#include "graphics/gl/shadow_cascades.h"
#include "platform/clock.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl_api.h"

namespace tavrin {

namespace {

// A cleared pixel of the id target reads as this value too, so a caller sees background and an
// impossible read alike.
constexpr uint32_t no_object = 0xFFFFFF;

// Written by raster_start before the thread runs, then read by the thread.
struct start_record {
  render_callbacks callbacks;
  render_host host;
  int32_t samples = 1;
};

// Render-thread state.
struct frame_state {
  render_targets targets;
  render_camera camera;
  float clear_colour[3] = {0, 0, 0};
  int32_t completed_turn = -1;  // the id texture of the last finished frame
  // -1 matches neither interval, so the first frame shown in a window sets it.
  int32_t applied_interval = -1;
};

start_record start;
frame_state frame;
std::thread frame_thread;

// Between threads.
std::atomic<bool> running{false}, quit{false}, vsync{true};
std::atomic<int32_t> sample_count{1};
std::atomic<int32_t> mode_counts[max_msaa_modes];
std::atomic<int32_t> mode_count{0};
std::atomic<uint32_t> frame_clock{0};
std::atomic<int32_t> pending_width{0}, pending_height{0};
std::atomic<bool> size_pending{false};
#ifdef TAVRIN_TEST_HOOKS
std::atomic<colour_taker> pending_colour_taker{nullptr};
#endif
std::atomic<uint64_t> id_reads{0}, target_creations{0}, frames_done{0}, projection_builds{0};

// Other numbers, such as 3 or 32, become 1, so the halving in create_raster_device passes through
// powers of two only.
int32_t valid_samples(int32_t samples) {
  return samples == 1 || samples == 2 || samples == 4 || samples == 8 || samples == 16 ? samples : 1;
}

void publish_modes(const msaa_modes& modes) {
  // Entries are stored before the count, and raster_msaa_modes loads the count first, so a reader
  // that sees the new count also finds the new entries.
  for (int32_t i = 0; i < max_msaa_modes; ++i) mode_counts[i] = i < modes.count ? modes.counts[i] : 0;
  mode_count = modes.count;
}

bool take_size(int32_t& width, int32_t& height) {
  bool taken = false;
  if (start.host.take_pending_size && start.host.take_pending_size(width, height)) taken = true;
  // The flag is cleared before the size is read, so a request arriving meanwhile raises it again
  // for the next frame. A size from raster_request_size replaces the host's when both are waiting.
  if (size_pending.exchange(false)) {
    width = pending_width;
    height = pending_height;
    taken = true;
  }
  return taken;
}

void resize_targets(int32_t width, int32_t height) {
  // Keeps the count in use, which may be lower than the one asked for at the start.
  int32_t samples = frame.targets.samples;
  release_render_targets(frame.targets);
  if (!create_render_targets(frame.targets, width, height, samples)) gl_check_fatal("create_state()", 0xFFFFFFFFu);
  target_creations.fetch_add(1);
  // The new id textures hold no finished frame, so id reads give no_object until the next present.
  frame.completed_turn = -1;
  frame.camera.projection_pending = true;
}

void clear_targets() {
  const float colour[4] = {frame.clear_colour[0], frame.clear_colour[1], frame.clear_colour[2], 1.0f};
  const float no_ids[4] = {1, 1, 1, 1};
  GLuint framebuffer = frame.targets.draw_framebuffer;
  // Encoding is on for the colour clear alone, which makes the clear colour a linear value. The
  // ids have to be stored unchanged.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, colour);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glClearNamedFramebufferfv(framebuffer, GL_COLOR, 1, no_ids);
  // A depth clear obeys the depth mask, so a draw that left it off would otherwise keep the old
  // depth. The clear value 0 is the far end.
  glDepthMask(GL_TRUE);
  glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, 0.0f, 0);
}

// The frame record of a world pass carries the shadow matrix while cascades are active.
void begin_world_frame(render_pass pass, int32_t cascades, uint32_t framebuffer) {
  begin_world_pass(pass, frame.camera, cascades, pass == render_pass::shadow ? cascades : 1, framebuffer);
  if (cascades > 0) store_transposed(kept_shadow_matrix(), draw_constants().frame.shadowMatrix);
}

void draw_shadow_pass(void (*shadow_draw)()) {
  uint32_t framebuffer = prepare_shadow_cascades();
  // Without a shadow framebuffer the callback is skipped as well, and the frame goes straight to
  // the main pass.
  if (!framebuffer) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, 0.0f, 0);
  glViewport(0, 0, shadow_map_size, shadow_map_size);
  glDisable(GL_FRAMEBUFFER_SRGB);
  begin_world_frame(render_pass::shadow, active_shadow_cascades(), framebuffer);
  glBindTextureUnit(0, white_texture());
  shadow_draw();
}

void draw_main_pass(void (*draw)()) {
  bind_draw_targets(frame.targets);
  glEnable(GL_FRAMEBUFFER_SRGB);
  begin_world_frame(render_pass::main, active_shadow_cascades(), frame.targets.draw_framebuffer);
  if (draw) draw();
}

#ifdef TAVRIN_TEST_HOOKS
// Resolved early for the taker; present resolves again over the dialogs.
void hand_colour_to_taker() {
  // Taking the pointer and clearing it in one step gives one request exactly one frame.
  colour_taker taker = pending_colour_taker.exchange(nullptr);
  if (!taker) return;
  resolve_render_targets(frame.targets);
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels = raster_read_colour(width, height);
  taker(pixels, width, height);
}
#endif

void render_frame() {
  int32_t width = 0, height = 0;
  // The resize comes first because it marks the projection pending, and the block below then
  // builds it for the new size in the same frame.
  if (take_size(width, height)) resize_targets(width, height);
  if (frame.camera.projection_pending) {
    frame.camera.projection_pending = false;
    build_camera_projection(frame.camera, frame.targets.width, frame.targets.height);
    projection_builds.fetch_add(1);
  }
  begin_frame_records();
  bind_draw_targets(frame.targets);
  clear_targets();
  const render_callbacks& c = start.callbacks;
  // The projection and the clear are already done, so a depth range or clear colour set by update
  // shows from the next frame on.
  if (c.update) c.update();
  // Standing between update and the shadow pass, this lets a count requested by update serve the
  // current frame, with no other adoption before the main pass.
  adopt_shadow_cascade_count();
  if (c.shadow_draw) draw_shadow_pass(c.shadow_draw);
  draw_main_pass(c.draw);
  if (c.overlay) {
    begin_overlay_pass(frame.targets.draw_framebuffer);
    c.overlay();
  }
  // The dialogs are composited without stencil test or culling; culling is switched back on for
  // the next frame.
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
#ifdef TAVRIN_TEST_HOOKS
  hand_colour_to_taker();
#endif
  composite_dialogs(frame.targets.width, frame.targets.height);
  glEnable(GL_CULL_FACE);
}

void present() {
  resolve_render_targets(frame.targets);
  // Noted before the flip: after a frame on turn 0, id reads use texture 0 while the next frame
  // resolves into texture 1.
  frame.completed_turn = frame.targets.turn;
  frame.targets.turn ^= 1;
  frames_done.fetch_add(1);
  if (!start.host.present_to_window) {
    // With no window there is no swap to send the commands off, so they are flushed here.
    glFlush();
    return;
  }
  int32_t interval = vsync ? 1 : 0;
  if (interval != frame.applied_interval) {
    start.host.context->set_swap_interval(interval);
    frame.applied_interval = interval;
  }
  const render_targets& t = frame.targets;
  glDisable(GL_FRAMEBUFFER_SRGB);
  // The target rectangle runs from t.height down to 0, which turns the picture over: its row 0
  // lands at the top of the window, where GL counts rows from the bottom.
  glBlitNamedFramebuffer(t.colour_read_framebuffer, 0, 0, 0, t.width, t.height, 0, t.height, t.width, 0,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  start.host.context->swap();
}

// A failed start also comes here with some objects not yet made, so each of these releases has to
// accept that.
void free_gl_objects() {
  release_shadow_cascades();
  release_draw_state();
  release_shader_programs();
  release_gpu_resources();
  release_dialog_composite();
  release_id_resolve();
  release_render_targets(frame.targets);
}

void run_frames() {
  const render_callbacks& c = start.callbacks;
  if (c.init) c.init();
  // The test draws into the real frame targets before the first frame. init has already run by
  // then and cannot rely on the answer.
  set_indexes_supported(run_gpu_self_test(frame.targets));
  // quit is looked at once per frame, so raster_stop waits for the frame in progress. release then
  // runs with the context current and the renderer's objects still there.
  while (!quit) {
    frame_clock = tick_count_ms();
    render_frame();
    present();
  }
  if (c.release) c.release();
}

bool create_renderer_objects(int32_t samples) {
  reset_shadow_cascades();
  if (!create_gpu_resources()) return false;
  if (!create_shader_programs()) return false;
  return create_draw_state(samples);
}

void thread_body(std::promise<int32_t>& made) {
  gl_context& context = *start.host.context;
  if (!context.make_current()) {
    gl_log_error("eglMakeCurrent()", 0);
    made.set_value(device_failed);
    return;
  }
  msaa_modes modes;
  int32_t result = create_raster_device(frame.targets, modes, start.host.width, start.host.height, start.samples);
  if (result == device_made && (!create_dialog_composite() || !create_id_resolve())) result = device_failed;
  // Passes the count the targets really got, since the device may have settled for fewer samples
  // than requested.
  if (result == device_made && !create_renderer_objects(frame.targets.samples)) result = device_failed;
  if (result != device_made) {
    if (result != device_without_gl45) free_gl_objects();
    // The context is let go before the result is handed over, so raster_start does not return
    // while this thread still holds it.
    context.release();
    made.set_value(result);
    return;
  }
  target_creations.fetch_add(1);
  // The modes and sample count are published before the promise is set, so they are ready when
  // raster_start returns.
  publish_modes(modes);
  sample_count = frame.targets.samples;
  // The promise lives on the stack of raster_start and may be gone after this line, so nothing
  // later touches it.
  made.set_value(device_made);
  run_frames();
  free_gl_objects();
  context.release();
  running.store(false, std::memory_order_release);
}

}  // namespace

int32_t raster_start(const render_callbacks& callbacks, const render_host& host, int32_t samples) {
  // A second start while running reports success and ignores its arguments.
  if (running) return 0;
  // Assigning to a std::thread that is still joinable terminates the program, so a finished but
  // unjoined one is joined first.
  if (frame_thread.joinable()) frame_thread.join();
  if (!host.context) return device_failed;
  start.callbacks = callbacks;
  start.host = host;
  start.host.width = host.width < 1 ? 1 : host.width;
  start.host.height = host.height < 1 ? 1 : host.height;
  start.samples = valid_samples(samples);
  // No render thread exists at this point, and creating one makes these plain writes visible to
  // it.
  frame = frame_state{};
  reset_render_camera(frame.camera);
  size_pending = false;
  quit = false;
  vsync = true;
  frame_clock = tick_count_ms();
  // Set before the thread begins, so it cannot overwrite the false that the thread stores when it
  // ends.
  running = true;
  std::promise<int32_t> made;
  std::future<int32_t> result = made.get_future();
  try {
    frame_thread = std::thread([&made] { thread_body(made); });
  } catch (const std::system_error&) {
    running = false;
    return -3;
  }
  // Waiting here also keeps the promise alive while the thread holds a reference to it.
  int32_t outcome = result.get();
  if (outcome != device_made) {
    frame_thread.join();
    running = false;
  }
  return outcome;
}

void raster_stop() {
  // Stopping twice, or without a start, does nothing. A render callback must not call this,
  // because the thread would be joining itself.
  if (!frame_thread.joinable()) return;
  quit = true;
  frame_thread.join();
  running = false;
}

bool raster_running() { return running.load(std::memory_order_acquire); }

void raster_set_depth_range(float near_distance, float far_distance) {
  frame.camera.near_distance = near_distance;
  frame.camera.far_distance = far_distance;
  // The matrix is only marked as outdated; render_frame builds it at the start of its next turn.
  frame.camera.projection_pending = true;
}

void raster_set_camera(const vec3& position, const quat& rotation, const vec3& offset) {
  set_camera_view(frame.camera, position, rotation, offset);
}

void raster_set_clear_colour(const float colour[3]) { std::memcpy(frame.clear_colour, colour, sizeof frame.clear_colour); }

void raster_set_shadow_map_count(int32_t count) { request_shadow_cascades(count); }

int32_t raster_shadow_map_count() { return requested_shadow_cascades(); }

void raster_set_shadow_matrices(const float matrix[16]) { keep_shadow_matrix(matrix); }

void raster_set_world_matrix(const float matrix[16]) { set_world_matrix(draw_constants(), matrix); }

const render_camera& raster_camera() { return frame.camera; }

void raster_target_size(int32_t& width, int32_t& height) {
  width = frame.targets.width;
  height = frame.targets.height;
}

uint32_t raster_read_object_id(int32_t x, int32_t y) {
  const render_targets& t = frame.targets;
  if (x < 0 || y < 0 || x >= t.width || y >= t.height || frame.completed_turn < 0) return no_object;
  uint8_t pixel[4] = {};
  // Reads the last finished frame, not the one being drawn. It needs the context current, and the
  // read waits until the GPU has finished with that texture.
  glGetTextureSubImage(t.ids[frame.completed_turn], 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof pixel, pixel);
  id_reads.fetch_add(1);
  return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

std::vector<uint8_t> raster_read_colour(int32_t& width, int32_t& height) {
  const render_targets& t = frame.targets;
  width = t.width;
  height = t.height;
  // Rows are width * 4 bytes, a multiple of GL's default pack alignment of 4, so no padding is
  // added.
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  glGetTextureImage(t.colour_resolved, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
  return pixels;
}

#ifdef TAVRIN_TEST_HOOKS
void raster_take_colour_before_dialogs(colour_taker taker) { pending_colour_taker = taker; }
#endif

void raster_set_vsync(bool on) { vsync = on; }

msaa_modes raster_msaa_modes() {
  msaa_modes modes;
  modes.count = mode_count;
  for (int32_t i = 0; i < max_msaa_modes; ++i) modes.counts[i] = mode_counts[i];
  return modes;
}

int32_t raster_sample_count() { return sample_count; }
uint32_t raster_frame_clock() { return frame_clock; }

void raster_request_size(int32_t width, int32_t height) {
  // The size is stored before the flag is raised, so the render thread finds it there when it sees
  // the flag. Several requests within one frame leave the last one.
  pending_width = width < 1 ? 1 : width;
  pending_height = height < 1 ? 1 : height;
  size_pending = true;
}

// These are four separate loads, so during a frame the numbers may come from slightly different
// moments.
raster_counters raster_counts() { return {id_reads.load(), target_creations.load(), frames_done.load(), projection_builds.load()}; }

}  // namespace tavrin
