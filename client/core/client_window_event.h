// client/core/client_window_event.h: the client's main event handler. It
// dispatches the 22 event kinds of window_event.h and, on every timer event,
// runs the tick of the current client_state (client_state.h holds the
// diagram). The start event runs the start sequence: single instance,
// saved language, title, stored placement (unless "np"), first showing,
// start guard, renderer (full edition), timer 100 ms.
//
// Threads: the window thread runs the handler. The flags below that other
// threads read are atomics; the rest belongs to the window thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "client/core/window_event.h"

namespace tavrin {

void client_window_event(const window_event& event);

// State shared with other threads.
extern std::atomic<bool> foreground_flag;
extern std::atomic<bool> minimised_flag;
extern std::atomic<int32_t> last_mouse_x, last_mouse_y;
extern std::atomic<int32_t> raw_motion_x, raw_motion_y;  // added here, read and cleared by the scene
extern std::atomic<uint32_t> last_key_modifiers;         // key_code_shift/ctrl/alt bits of the last key
extern std::atomic<uint32_t> middle_button_state;
extern std::atomic<int32_t> item_drag_kind, item_drag_state;  // set by the inventory window
// The shooting mode: written on the window thread, read by the camera and
// the picking on the render thread.
extern std::atomic<bool> combat_mode;
// Window thread.
extern bool people_window_open;

// The text shown instead of the 3D view while no renderer runs.
extern const char16_t* const renderer_missing_notice[3];

// The profile window (dialog 3) with a fresh copy of the profile.
void open_my_profile_window();
// The saved language of the profile, or the current one saved into it.
void apply_saved_language();
// Step 7 of the start: the start counter counts starts that neither closed
// normally nor stayed 1800 frames in the world; from 2 on, the risky
// graphics preferences are reset.
void run_start_guard();
// The start counter back to 0 (once per run).
void reset_start_counter();

// The handler's own state back to a first start (tests).
void reset_client_window_state();

}  // namespace tavrin
