// client/core/camera_inputs.h: what the windows, keys and channel handlers
// hand to the scene's camera, and the hook through which the rest of the
// client core reads the camera's place.
//
//   camera command    0 none; 1 reset the view (cleared by the camera);
//                     2 re-anchor after standing up (set by the unsit
//                     handler, cleared by the own move's sync or the
//                     heading alignment); 3..10 turn, tilt or move the view
//                     while set (set and cleared by the camera window);
//                     11 glide the zoom to the zoom target (cleared by the
//                     camera when it arrives)
//   zoom target       for command 11
//   fine mode         the camera window's fine steps (view factor x 0.01)
//   zoom compensation added by the camera window when the fine mode
//                     changes, taken whole by the camera
//   freeze counter    frames with a zero time step: 2147483647 while the
//                     window is inactive, 3 when it becomes active
//   view target       the people list's View: the avatar the camera is to
//                     look at (0xFFFF none), taken by the camera
//
// The zoom itself, the drag's angles and the focus pan stay in
// mouse_input.h (camera_inputs_record).
//
// camera_hooks: the scene's camera as the frame driver, the module reset
// and the readers of the camera's place reach it; set once by the program's
// assembly. Unset, the camera stands at the own avatar (camera_position_record
// gives the own target) and the frame driver notes the steps' names.
//
// Threads: every input is an atomic or is under the inputs' own lock; the
// hooks are set before the state machine starts and called on the render
// thread, except camera_record, which any thread may call (the camera
// copies its record under its lock).
#pragma once
#include <cstdint>

#include "client/core/own_position.h"

namespace tavrin {

constexpr int32_t camera_command_reset = 1;
constexpr int32_t camera_command_stand_up = 2;
constexpr int32_t camera_command_zoom_glide = 11;
constexpr int32_t camera_frozen_while_inactive = 2147483647;
constexpr int32_t camera_frozen_after_activation = 3;
constexpr uint16_t no_camera_target = 0xFFFF;

// The camera command (0..11).
void set_camera_mode(int32_t command);
int32_t camera_command();
// Clears the command only when it is still `command`.
void clear_camera_command(int32_t command);

void set_camera_zoom_target(float zoom);
float camera_zoom_target();
void set_camera_fine_mode(bool on);
bool camera_fine_mode();
void add_camera_zoom_compensation(float z);
float take_camera_zoom_compensation();

// The freeze counter; take_camera_freeze_frame decrements a positive
// counter and answers true (this frame has no time step).
void set_camera_pause_count(int32_t frames);
bool take_camera_freeze_frame();

void set_camera_view_target(uint16_t session);
// The pending target, cleared (no_camera_target when none).
uint16_t take_camera_view_target();

// View factor: the rollback distance in millimetres, x 0.01 in fine mode.
float camera_view_factor();
// The default zooms of the normal and the shooting mode.
float camera_default_zoom(bool shooting);

struct client_camera_hooks {
  void (*update_camera)() = nullptr;
  void (*update_waiting_view)() = nullptr;
  void (*reset_camera)() = nullptr;
  bool (*camera_record)(own_position_record& out) = nullptr;
};
void set_client_camera_hooks(const client_camera_hooks& hooks);

// The frame steps and the module reset's step (names noted while unset).
void run_update_camera();
void run_update_waiting_view();
void run_reset_camera();

// The camera's place (the own target while no camera is bound).
own_position_record camera_position_record();

// Everything back to the start (module reset and tests).
void reset_camera_inputs();

}  // namespace tavrin
