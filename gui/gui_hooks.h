// gui/gui_hooks.h: what the toolkit needs of the main window, which lives
// above it (client/core). The main window fills these when it is made and
// clears them when it goes; an empty hook does nothing (tests run dialogs
// without a main window's handler). Window thread only.
#pragma once
#include <cstdint>

#include "platform/window/window_host.h"
#include "winsys/window_system.h"

namespace tavrin {

// A popup menu item's callback, run later through the deferred call.
using menu_callback = void (*)(int64_t command, int32_t owner);

struct gui_main_hooks {
  // Input that belongs to the 3D view: a key (key_code, scan code), wheel
  // steps, the activation passing to another program (1 active, 0 not).
  void (*forward_key)(uint32_t key_code, uint32_t scan_code) = nullptr;
  void (*forward_wheel)(int32_t steps) = nullptr;
  void (*forward_activation)(uint32_t active) = nullptr;
  void (*middle_button)(bool down) = nullptr;
  // Cursor: the one a dialog's hit test chose, then the main window's rules.
  void (*choose_cursor)(system_cursor cursor) = nullptr;
  void (*update_cursor)() = nullptr;
  // Item drag flags (an item of a list is being dragged; it has moved).
  bool (*item_drag_active)() = nullptr;
  bool (*item_drag_moved)() = nullptr;
  void (*set_item_drag)(bool active, bool moved) = nullptr;
  void (*set_drop_allowed)(bool allowed) = nullptr;
  // Stores the call in the deferred-call slots and posts command 30050.
  void (*defer_menu_call)(menu_callback callback, int64_t command, int32_t owner) = nullptr;
  // The main window's client size in pixels (while a change of the main
  // window is in progress, the size it asks for).
  void (*main_client_size)(int32_t& width, int32_t& height) = nullptr;
};

void set_gui_main_hooks(const gui_main_hooks& hooks);
const gui_main_hooks& gui_hooks();

// The clock of the device-change rule (milliseconds, wrapping); the default
// is the platform's tick count. Tests inject their own.
void set_gui_clock(clock_source clock);
uint32_t gui_now();

// Set by the main window while it moves its dialogs along.
extern bool suppress_position_events;

}  // namespace tavrin
