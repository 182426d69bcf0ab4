// client/core/area_loading.h: the loading radius of the areas around the
// user, grown and shrunk by the channel-6 thread's periodic step.
//
// After the login (reset_area_loading) the radius is 0 and the world loads
// in the full client only. Each step compares the camera's and the own
// avatar's areas and the view range with the last ones: a move shrinks the
// radius by the distance moved (at least 1) and updates the area table at
// once; while the radius is below its target and no area is pending, it
// grows by one 8 frames after the last change when the download queue is
// idle, or 3600 frames after it anyway (to the target at once while the
// jump byte is set). Delays are in-world frames (world_frame), compared as
// unsigned differences.
//
//   target      max(view range, minimum target)
//   minimum     max(6, view range + 1): the radius around the avatar
//
// Threads: the channel-6 thread owns the state; the world frame counter is
// advanced by the frame driver; the view range and the jump byte are
// written by other threads (atomics); the render thread takes the refresh
// request.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "client/core/cache_cleanup.h"

namespace tavrin {

constexpr uint32_t radius_growth_delay = 8;
constexpr uint32_t radius_forced_growth_frames = 3600;
constexpr uint32_t cleanup_forced_frames = 9000;
constexpr uint32_t cleanup_step_count = 27000;

struct area_pin_request {
  bool pending = false;
  bool pin = false;
  cache_area area;
};

struct area_loading_state {
  int32_t active = 0;
  cache_area last_camera_area, last_avatar_area;
  int32_t last_view_range = 0;
  int32_t radius = 0;
  int32_t minimum_target = 0, target = 0;
  uint32_t last_change = 0;
  uint32_t mark = 0;
  int32_t busy = 0;  // areas requested and not entered yet
  uint32_t cleanup_ticks = 0;
  area_pin_request pin;
};

// The channel-6 thread's state (tests read and set it).
area_loading_state& area_loading();

// The in-world frame counter.
extern std::atomic<uint32_t> world_frame;
// The view-distance preference shifted right by 6.
extern std::atomic<int32_t> view_range;
// 1 while the carrier of the own avatar lets the radius jump.
extern std::atomic<uint8_t> radius_jump;

// The refresh request for the render thread: the byte is written last.
struct refresh_request {
  std::atomic<uint8_t> area_x{0}, area_y{0};
  std::atomic<int32_t> width{0};
  std::atomic<uint8_t> requested{0};
};
refresh_request& render_refresh_request();

// Whether the world loads (the download queue's steps run) and whether the
// radius is below its target.
bool is_world_loading();
bool is_loading_radius_growing();

void reset_area_loading();
// Called when the server connection is lost and by the module reset.
void stop_area_loading();
void update_area_loading_radius();

// The download queue's state that the growth and clean-up read.
struct download_idle_view {
  bool idle_for_growth = true;   // queues 0..2 empty, kinds 0 and 1 not outstanding
  bool idle_for_cleanup = true;  // queue 2 empty, kind 2 not outstanding
  uint32_t outstanding_kind2 = 0;
};
download_idle_view read_download_idle_view();
// Tests: the idle view's source (an empty function: the download queue).
void set_download_idle_source(std::function<download_idle_view()> source);

}  // namespace tavrin
