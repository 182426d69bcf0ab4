// client/core/main_commands.h: the main window's command events (kind 16)
// and key events (kind 5).
//
// treat_command runs the command ids that windows and other threads post to
// the main window (notify_main_window): the cursor modes, the menus the
// picking asks for, the inventory drops onto the world (31001..31003) and
// the script menu (30000). treat_key_event runs the keys: the chat
// edition passes printable characters to the conversation window; the full
// edition has F1 in any state and, in the world, the function keys, letter
// shortcuts, combat mode, push-to-talk, the letter keys mapped by scan code
// (W A S D Q Z wherever the layout puts them) and the movement keys.
//
// Threads: the window thread.
#pragma once
#include <cstdint>
#include <string>

#include "client/core/window_event.h"

namespace tavrin {

void treat_command(uint16_t code);
void treat_key_event(const window_event& event);

// The key code after the scan-code mapping of the movement letters.
uint32_t map_movement_scan_code(uint32_t code, uint32_t scan_code, bool letters_on);

// The inventory item window's state (dialog 43), kept by the item window.
struct item_window_state {
  bool open = false;
  bool name_changed = false;
  int64_t item_key = -1;
  char name[32] = {};
};
item_window_state& item_window();
// Closes the item window; saves its name when it was changed and the item
// is still there.
void close_item_window();

// The mesh editor's keys (nothing while it is closed).
void feed_mesh_editor_keys(uint32_t code);

// The commands' own state back to the start (tests).
void reset_main_commands();

}  // namespace tavrin
