// graphics/rt/frame_loop.h: the ray-traced renderer's render thread and
// frame loop. rt_start makes the record and starts the render thread,
// which makes the host's GL context current, creates the pools and renders
// frames until rt_stop:
//   first frame: the window size, the projection, the default white
//     texture (handle 0) and the init callback;
//   a pending resize (window size or depth range): wait until nothing is
//     traced, new size, projection again;
//   the scene and current state reset; update, draw, aux (the mouse);
//   the frame handed to the tracer thread (an empty frame is black);
//   end of frame: wait until the previous frame is traced, present its
//     picture through GL with the vertical-sync interval, move to the next
//     of the three frame slots and give back the release lists of every
//     slot whose frame is traced.
// At most two frames are in flight: one recorded while the previous one is
// traced. Shadow draw, overlay and release are never called.
//
// Threads: rt_start, rt_stop and rt_request_size on the window thread (or
// a test's); the present interval and counters from any thread; the rest
// on the render thread.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gl/raster_engine.h"
#include "graphics/rt/renderer.h"

namespace tavrin {

// 0 running; device_failed when the context cannot be made current; -3 when
// a thread cannot be made. A start while running returns 0.
int32_t rt_start(const render_callbacks& callbacks, const render_host& host);
// Stops the loop, waits until nothing is traced, gives everything back and joins both threads.
void rt_stop();
bool rt_running();

// A new window size (window thread); the depth range sets the flag alone.
void rt_request_size(int32_t width, int32_t height);
void renderer_request_resize();

void rt_set_present_interval(uint32_t interval);
uint32_t rt_frame_clock();

// Render thread: waits until every submitted frame is traced, then empties all release lists.
void wait_idle(gfx_renderer& r);

// Render thread: the object id under a window pixel, from the pick windows
// of the last traced frames (0xFFFFFF when none holds it).
uint32_t rt_object_id_at(int32_t x, int32_t y);

// For tests: called on the tracer thread for every frame before it counts
// as traced (a test may hold a frame there).
using trace_gate = void (*)(uint64_t fence_value);
void rt_set_trace_gate(trace_gate gate);

struct rt_counters {
  uint64_t frames_recorded = 0;
  uint64_t frames_traced = 0;
  uint64_t frames_presented = 0;
  uint32_t projection_builds = 0;
  uint32_t presented_width = 0, presented_height = 0;
  uint32_t present_interval = 0;
};
rt_counters rt_counts();
#ifdef TAVRIN_TEST_HOOKS
// The next traced picture before the windows are drawn over it, RGBA rows
// top down at the traced size, handed to `taker` on the render thread.
void rt_take_picture_before_dialogs(colour_taker taker);
#endif
// The last presented picture read back from the GL frame (RGBA rows top down).
std::vector<uint8_t> rt_read_presented(int32_t& width, int32_t& height);

}  // namespace tavrin
