// graphics/gl/raster_engine.h: the raster renderer's frame thread on
// OpenGL 4.5 core. The thread makes the host's context current, makes the
// device (raster_device.h), calls the init callback once, then per frame:
//   the frame clock; a pending window size (targets made again); a pending
//   projection; clears (colour with the clear colour, ids to 0xFFFFFF,
//   depth 0, stencil 0); update; shadow draw (with shadow cascades); the
//   main pass (depth test GREATER) with draw; overlay (when given); the
//   handed-over windows (dialog_composite.h); resolve; present (a window
//   host: the colour blitted flipped to the window, swapped with the
//   vertical-sync interval)
// until raster_stop asks it to quit; then the release callback, the GL
// objects are freed and the running flag is cleared last.
//
// State machine:  stopped --raster_start--> running --raster_stop--> stopped
// (a start while running returns 0 at once).
//
// Threads: raster_start and raster_stop on the window thread (or a test's);
// the raster_set_* and raster_read_* calls on the render thread, except the
// vertical sync, the sample counts and the pending size, which any thread
// may touch (atomics).
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/gl/raster_device.h"
#include "graphics/gl/render_camera.h"

namespace tavrin {

class gl_context;

// The renderer's callbacks (the client core's engine callbacks); overlay
// and shadow draw may be null.
struct render_callbacks {
  void (*init)() = nullptr;
  void (*update)() = nullptr;
  void (*shadow_draw)() = nullptr;
  void (*draw)() = nullptr;
  void (*overlay)() = nullptr;
  void (*aux)(int32_t& x, int32_t& y) = nullptr;
  void (*release)() = nullptr;
};

// Where the frames go.
struct render_host {
  gl_context* context = nullptr;  // made by the caller, current on no thread
  int32_t width = 1, height = 1;  // the client size at start (0 becomes 1)
  bool present_to_window = false; // false: off-screen only (tests, headless)
  // A new client size asked for by the window thread since the last call; may be null.
  bool (*take_pending_size)(int32_t& width, int32_t& height) = nullptr;
};

// 0 started (or already running), device_failed, device_without_gl45, or
// -3 when the thread cannot be made. Samples other than 1, 2, 4, 8 or 16 become 1.
int32_t raster_start(const render_callbacks& callbacks, const render_host& host, int32_t samples);
// Asks the thread to quit and waits for it; nothing when not running.
void raster_stop();
bool raster_running();

// Frame state (render thread).
void raster_set_depth_range(float near_distance, float far_distance);
void raster_set_camera(const vec3& position, const quat& rotation, const vec3& offset);
void raster_set_clear_colour(const float colour[3]);
void raster_set_shadow_map_count(int32_t count);  // clamped to 0..5
int32_t raster_shadow_map_count();
void raster_set_shadow_matrices(const float matrix[16]);
void raster_set_world_matrix(const float matrix[16]);
const render_camera& raster_camera();
// The size of the frame's targets.
void raster_target_size(int32_t& width, int32_t& height);
// The id of the previous frame at a window pixel; 0xFFFFFF outside.
uint32_t raster_read_object_id(int32_t x, int32_t y);
// The last frame's colour, RGBA rows top down (render thread, tests and the headless present).
std::vector<uint8_t> raster_read_colour(int32_t& width, int32_t& height);

#ifdef TAVRIN_TEST_HOOKS
// The colour of the next frame before the dialogs are composited, RGBA rows
// top down, handed to `taker` on the render thread (any thread asks).
using colour_taker = void (*)(std::vector<uint8_t>& rgba, int32_t width, int32_t height);
void raster_take_colour_before_dialogs(colour_taker taker);
#endif

// Any thread.
void raster_set_vsync(bool on);
msaa_modes raster_msaa_modes();
int32_t raster_sample_count();
uint32_t raster_frame_clock();
void raster_request_size(int32_t width, int32_t height);

// Counters for tests: GL reads of object ids, target creations.
struct raster_counters {
  uint64_t object_id_reads = 0;
  uint64_t target_creations = 0;
  uint64_t frames = 0;
  uint64_t projection_builds = 0;
};
raster_counters raster_counts();

}  // namespace tavrin
