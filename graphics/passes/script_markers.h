// graphics/passes/script_markers.h: the red squares that rise where the
// server has just changed something, shown while the scripts window is open.
//
// Producers (object events, avatar attachments, sounds starting) call
// push_script_marker: while the enable byte is set and fewer than
// script_marker_limit markers are alive, the item goes into a locked queue
// and the new-items byte is set. draw_script_markers, a step of the draw
// schedule between the land and the particle emitters, takes the queue
// into the marker list (2000 ms of frame clock each), forgets the list when
// the camera moves more than 16 areas (wrapped grid distance) from the
// list's reference area, and draws every marker as one camera-facing
// square whose size is 0.01 x its depth, rising by that size each frame.
//
// Threads: producers on any thread; the enable byte is the window's; the
// list and its count are the render thread's (the count is read by the
// producers without a lock, as an atomic).
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin {

constexpr int32_t script_marker_limit = 8192;
constexpr uint32_t script_marker_lifetime_ms = 2000;
constexpr uint32_t script_marker_forget_distance = 16;

struct marker_item {
  uint8_t area[2] = {};  // x, y
  int8_t level = 0;
  vec3 position;  // world units within the area
};

struct script_marker {
  vec3 position;  // relative to the list's reference area at level 0
  uint32_t expiry = 0;
  float rise = 0;
};

struct marker_list {
  std::vector<script_marker> markers;  // size() is the capacity
  int32_t count = 0;
  uint8_t reference[2] = {};
};

// The camera as the markers need it: position in its cell, area bytes,
// level and its rotation rows (right, up, forward).
struct marker_camera {
  vec3 position;
  uint8_t area[2] = {};
  int8_t level = 0;
  vec3 right, up, forward;
};

struct script_marker_source {
  bool (*camera)(marker_camera& out) = nullptr;  // false: nothing is drawn
  // Run first in every step: moves reports waiting elsewhere in through
  // push_script_marker and keeps the enable byte in step.
  void (*gather)() = nullptr;
};
void set_script_marker_source(const script_marker_source& source);

// The scripts window's enable byte (release store, acquire load).
void set_script_markers_enabled(bool enabled);
bool script_markers_enabled();

// The producers' push: false when the markers are off or at the limit.
bool push_script_marker(const marker_item& item);

// The draw step.
void draw_script_markers();

// Drops every item waiting in the queue.
void clear_marker_queue();
// The list's capacity grows by n entries.
void grow_marker_list(marker_list& list, int32_t n);
// Sum over x and y of the byte difference folded to 0..128.
uint32_t area_grid_distance(const uint8_t a[2], const uint8_t b[2]);

// The list (null while the window is closed) and the live count.
const marker_list* current_marker_list();
int32_t live_script_marker_count();

#ifdef TAVRIN_TEST_HOOKS
// Drops the list, the queue and the bytes.
void reset_script_markers_for_test();
#endif

}  // namespace tavrin
