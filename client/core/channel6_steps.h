// client/core/channel6_steps.h: the short steps that the channel-6 thread
// runs, in this order, at most every 16 ms before it waits for a job:
//
//   update_area_loading_radius  area_loading.h
//   check_editor_time_limit     8 hours after the object editor opened the
//                               mesh editor is told (8, 9999), 30 s later the
//                               object editor (7, 9999)
//   treat_animation_requests    when asked: each queued avatar animation
//                               is stopped (zero signature, client event 5),
//                               started or stopped (cached, client event 4),
//                               or its container is requested (tag 4) and the
//                               step waits for it (a stop request is dropped)
//   count_down_info_message     at 0 the info-message window is told (28, 200)
//   follow_tutorial             every 80th step the tutorial advances while
//                               its conditions hold; stored, and its window
//                               told (29, 100) or closed at the last step (6)
//
// Threads: the channel-6 thread; the inputs written by other threads are
// atomics.
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

constexpr uint32_t editor_time_limit_ms = 28800000;
constexpr uint32_t editor_last_warning_ms = 30000;
constexpr uint32_t tutorial_period_steps = 80;
constexpr uint32_t tutorial_last_step = 6;

extern std::atomic<bool> object_editor_open;
extern std::atomic<bool> mesh_editor_open;
extern std::atomic<int32_t> info_message_countdown;
// The tutorial's conditions, set by the movement, keys and windows.
extern std::atomic<bool> tutorial_clicked_to_walk, tutorial_walked_with_keys, tutorial_searched_land,
    tutorial_flew;
extern std::atomic<bool> help_page_opened;
extern std::atomic<bool> tutorial_window_open;

void run_channel6_steps();
void check_editor_time_limit();
void treat_animation_requests();
// Asks treat_animation_requests to run (an animation container arrived).
void animation_request_step();
void count_down_info_message();
void follow_tutorial();

}  // namespace tavrin
