// graphics/passes/loading_globe.h: the loading view outside the world: the
// turning Earth globe lit by a sun that keeps a fixed 40-degree angle to the
// orbiting view, and the loading frame counter that switches the main
// window's background erase to the null brush on the second loading frame
// (once in the process's life).
//
// Threads: the render thread only; the background mode is read by the
// window thread (release/acquire).
#pragma once

#include <cstdint>

namespace tavrin {

// The waiting view's orbit angle in radians (bound by app/; 0 when unbound).
void set_waiting_view_angle_source(float (*angle)());

void draw_loading_globe();
// One frame drawn outside the world: the globe, the counter, the mode.
void run_loading_frame();

uint32_t loading_frame_counter();
// 0 black, 1 white, 2 null brush; 3 or more is a fatal program error.
void set_window_background_mode(uint32_t mode);
uint32_t window_background_mode();

#ifdef TAVRIN_TEST_HOOKS
void reset_loading_view_for_test();
#endif

}  // namespace tavrin
