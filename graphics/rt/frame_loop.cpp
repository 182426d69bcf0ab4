/*
 * Runs the renderer on a thread of its own: window code starts and stops it, and passes it sizes
 * and settings through atomics. Each turn of the loop takes up a new size, lets the callbacks
 * record a scene, submits the frame to the tracer and shows the picture of the frame before. Fence
 * values tie this together: each submitted frame or marker gets the next one, and a slot is
 * recorded again once its value is done. rt_start must make the renderer record before the thread
 * runs, and it is dropped once no thread uses it.
 */
#include "graphics/rt/frame_loop.h"

#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/program_error.h"
#include "graphics/gl/dialog_composite.h"
#include "graphics/rt/frame_tracer.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/picture_present.h"
#include "graphics/rt/pick_windows.h"
#include "graphics/rt/trace_scale.h"
#include "platform/clock.h"
#include "platform/gl/egl_context.h"

namespace tavrin {

namespace {

// Written by rt_start before the thread runs, then read by the thread.
struct start_record {
  render_callbacks callbacks;
  render_host host;
};

// The frame whose picture is shown at the end of the next frame.
struct shown_frame {
  uint64_t fence_value = 0;  // 0: none
  uint32_t slot = 0, width = 0, height = 0;
};

start_record start;
std::thread render_thread;
frame_tracer tracer;
picture_presenter presenter;
shown_frame previous_frame;  // render thread

std::atomic<bool> running{false}, quit{false}, resize_pending{false};
std::atomic<int32_t> window_width{1}, window_height{1};
std::atomic<uint32_t> present_interval{1}, frame_clock{0};
std::atomic<trace_gate> gate{nullptr};
std::atomic<uint64_t> frames_recorded{0}, frames_presented{0}, frames_traced_total{0};
std::atomic<uint32_t> projection_builds{0}, presented_width{0}, presented_height{0}, used_interval{0};
// Guards presented_copy, which the render thread fills and rt_read_presented copies out for its
// caller.
std::mutex read_back_mutex;
#ifdef TAVRIN_TEST_HOOKS
std::atomic<colour_taker> pending_picture_taker{nullptr};

// The traced picture, before the handed-over windows are drawn over it.
void hand_picture_to_taker(const frame_work& work) {
  // The exchange removes the taker as it reads it, so one request gets one picture.
  colour_taker taker = pending_picture_taker.exchange(nullptr);
  if (!taker) return;
  std::vector<uint8_t> pixels(work.picture.begin(), work.picture.end());
  taker(pixels, int32_t(work.width), int32_t(work.height));
}
#endif
std::vector<uint8_t> presented_copy;

trace_gate current_gate() { return gate.load(); }

void poll_window_size() {
  int32_t width = 0, height = 0;
  if (!start.host.take_pending_size || !start.host.take_pending_size(width, height)) return;
  rt_request_size(width, height);
}

void rebuild_projection(gfx_renderer& r) {
  update_projection(r);
  projection_builds = renderer_state().projection_builds;
}

void resize(gfx_renderer& r, uint32_t width, uint32_t height) {
  wait_idle(r);
  r.width = width;
  r.height = height;
}

void show(const shown_frame& frame) {
  uint32_t interval = present_interval.load();
  const frame_work& work = tracer.work(frame.slot);
#ifdef TAVRIN_TEST_HOOKS
  hand_picture_to_taker(work);
#endif
  present_picture(presenter, start.host, {work.picture.data(), work.width, work.height, frame.width, frame.height},
                  interval);
  if (!start.host.present_to_window) {
    std::lock_guard<std::mutex> lock(read_back_mutex);
    presented_copy = presenter.read_back;
  }
  presented_width = frame.width;
  presented_height = frame.height;
  used_interval = interval;
  frames_presented.fetch_add(1);
}

// Gives back the lists of the slot, then of the ones after it while their frames are traced.
void release_traced_slots(gfx_renderer& r) {
  uint64_t done = tracer.completed();
  release_frame_lists(r.release_lists[r.frame_index], r.descriptors);
  for (uint32_t step = 1; step < frame_slots; ++step) {
    uint32_t slot = (r.frame_index + step) % frame_slots;
    // Slots are visited from the oldest frame on, so the first unfinished one ends the search.
    // With values 4, 5, 6 in slots 0, 1, 2, frame_index 0 and 5 done, slots 0 and 1 are released
    // and slot 2 waits.
    if (done < r.fence_values[slot]) break;
    release_frame_lists(r.release_lists[slot], r.descriptors);
  }
}

void end_frame(gfx_renderer& r, int32_t mouse_x, int32_t mouse_y) {
  // The slot's work must be complete before submit, because the tracer may start on it at once.
  capture_frame_work(r, tracer.work(r.frame_index), mouse_x, mouse_y);
  uint64_t value = r.next_fence_value++;
  r.fence_values[r.frame_index] = value;
  tracer.submit({value, r.frame_index, r.width, r.height, false});
  // One frame is traced while the next is recorded: the previous must be done.
  if (previous_frame.fence_value != 0) {
    tracer.wait_for(previous_frame.fence_value);
    show(previous_frame);
  }
  previous_frame = {value, r.frame_index, r.width, r.height};
  r.frame_index = (r.frame_index + 1) % frame_slots;
  // The slot to be recorded next may still be in use from its last turn; a slot never used holds
  // 0, for which the wait returns at once.
  tracer.wait_for(r.fence_values[r.frame_index]);
  release_traced_slots(r);
  frames_traced_total = tracer.frames_traced();
}

void make_default_texture() {
  rgba_image white;
  white.width = white.height = 1;
  white.pixels = {255, 255, 255, 255};
  // Handles must start with this texture, so it is made before the init callback can create its
  // own.
  if (rt_create_texture(white, false, false, false) != 0) program_error("the default texture did not get handle 0");
}

void first_frame(gfx_renderer& r) {
  r.width = uint32_t(window_width.load());
  r.height = uint32_t(window_height.load());
  resize_pending = false;
  present_interval = 1;
  rebuild_projection(r);
  r.frame_index = 0;
  for (uint64_t& value : r.fence_values) value = 0;
}

void render_frame(gfx_renderer& r) {
  const render_callbacks& c = start.callbacks;
  poll_window_size();
  if (!r.first_frame_done) first_frame(r);
  // The flag is cleared before the sizes are read: a request that comes in between raises it again
  // and is taken up in the next frame.
  if (resize_pending.exchange(false)) {
    resize(r, uint32_t(window_width.load()), uint32_t(window_height.load()));
    rebuild_projection(r);
  }
  if (!r.first_frame_done) {
    make_default_texture();
    // Set before init as well, so that init reads a current time from rt_frame_clock.
    frame_clock = tick_count_ms();
    if (c.init) c.init();
    r.first_frame_done = true;
  }
  reset_frame_scene(r);
  frame_clock = tick_count_ms();
  r.frame_clock = frame_clock;
  if (c.update) c.update();
  if (c.draw) c.draw();
  int32_t x = 0, y = 0;
  if (c.aux) c.aux(x, y);
  frames_recorded.fetch_add(1);
  end_frame(r, x, y);
}

void finish(gfx_renderer& r) {
  // The wait must come before the stop, since it is the tracer thread that completes the marker
  // wait_idle waits for.
  wait_idle(r);
  tracer.stop();
  release_picture_presenter(presenter);
  release_dialog_composite();
  release_pools(r);
}

// Each path sets the promise exactly once, as rt_start blocks on it. The promise lives on
// rt_start's stack, so it must not be touched after that.
void thread_body(std::promise<int32_t>& made) {
  gl_context& context = *start.host.context;
  if (!context.make_current()) {
    made.set_value(device_failed);
    return;
  }
  if (!create_dialog_composite()) {
    release_dialog_composite();
    context.release();
    made.set_value(device_failed);
    return;
  }
  gfx_renderer& r = renderer();
  r.pbr_reflexions = 1;
  create_pools(r);
  if (!tracer.start(current_gate)) {
    release_pools(r);
    release_dialog_composite();
    context.release();
    made.set_value(-3);
    return;
  }
  made.set_value(0);
  while (!quit) render_frame(r);
  finish(r);
  context.release();
}

void reset_counters() {
  frames_recorded = frames_presented = frames_traced_total = 0;
  projection_builds = presented_width = presented_height = used_interval = 0;
  std::lock_guard<std::mutex> lock(read_back_mutex);
  presented_copy.clear();
}

}  // namespace

int32_t rt_start(const render_callbacks& callbacks, const render_host& host) {
  if (running) return 0;
  // A thread that has ended but was not joined is still joinable, and assigning over it would end
  // the program.
  if (render_thread.joinable()) render_thread.join();
  if (!host.context) return device_failed;
  start.callbacks = callbacks;
  start.host = host;
  window_width = host.width < 1 ? 1 : host.width;
  window_height = host.height < 1 ? 1 : host.height;
  resize_pending = false;
  quit = false;
  present_interval = 1;
  frame_clock = tick_count_ms();
  previous_frame = shown_frame{};
  reset_counters();
  make_renderer();
  running = true;
  std::promise<int32_t> made;
  std::future<int32_t> result = made.get_future();
  try {
    render_thread = std::thread([&made] { thread_body(made); });
  } catch (const std::system_error&) {
    running = false;
    drop_renderer();
    return -3;
  }
  int32_t outcome = result.get();
  if (outcome != 0) {
    // The thread reports failure just before it returns, so it is joined before the record goes.
    render_thread.join();
    drop_renderer();
    running = false;
  }
  return outcome;
}

void rt_stop() {
  if (!render_thread.joinable()) return;
  // The loop looks at quit between frames, so the join lasts until the current frame and the
  // clean-up are over.
  quit = true;
  render_thread.join();
  drop_renderer();
  running = false;
}

bool rt_running() { return running.load(); }

void rt_request_size(int32_t width, int32_t height) {
  window_width = width < 1 ? 1 : width;
  window_height = height < 1 ? 1 : height;
  // Raised last, so that a render thread that sees the flag also finds both new sizes.
  resize_pending = true;
}

void renderer_request_resize() { resize_pending = true; }

void rt_set_present_interval(uint32_t interval) { present_interval = interval; }

uint32_t rt_frame_clock() { return frame_clock.load(); }

void wait_idle(gfx_renderer& r) {
  uint64_t value = r.next_fence_value++;
  // The marker goes through the same queue as the frames, so its value is done after all those
  // submitted before it, and the release lists can then go back whatever their slot.
  tracer.submit({value, 0, 0, 0, true});
  tracer.wait_for(value);
  for (frame_release_lists& lists : r.release_lists) release_frame_lists(lists, r.descriptors);
}

uint32_t rt_object_id_at(int32_t x, int32_t y) {
  gfx_renderer& r = renderer();
  int32_t tx = 0, ty = 0;
  window_to_traced(r.width, r.height, x, y, tx, ty);
  return read_object_id(tracer.pick_slots(), r.fence_values, r.frame_index, tracer.completed(), tx, ty);
}

void rt_set_trace_gate(trace_gate new_gate) { gate = new_gate; }

rt_counters rt_counts() {
  rt_counters c;
  c.frames_recorded = frames_recorded;
  c.frames_traced = frames_traced_total;
  c.frames_presented = frames_presented;
  c.projection_builds = projection_builds;
  c.presented_width = presented_width;
  c.presented_height = presented_height;
  c.present_interval = used_interval;
  return c;
}

#ifdef TAVRIN_TEST_HOOKS
void rt_take_picture_before_dialogs(colour_taker taker) { pending_picture_taker = taker; }
#endif

std::vector<uint8_t> rt_read_presented(int32_t& width, int32_t& height) {
  std::lock_guard<std::mutex> lock(read_back_mutex);
  width = int32_t(presented_width);
  height = int32_t(presented_height);
  return presented_copy;
}

}  // namespace tavrin
