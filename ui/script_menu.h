// ui/script_menu.h: the menus that scripts of objects show the user.
//
// The server sends a script's menu on channel 2 (EVENT_TYPE_DISPLAY_MENU:
// u32 type, u64 script key, then the menu text in UTF-16 units). The
// channel-2 thread only keeps it as the pending menu and posts command
// 30000 to the main window; the main window thread then shows it at the
// pointer's last position as a popup menu (ui/script_menu_text.h reads the
// text) and remembers its key; choosing an entry sends
// REQUEST_TYPE_MENU_SELECTED with that key and the entry's value, which the
// server turns into the script's MENU_SELECTED event. A menu that arrives
// before the previous one was shown replaces it: only the last is shown.
//
//   pending text and key   guarded by script_menu_lock
//   shown_menu_key         guarded by script_menu_lock
//
// Threads: store_pending_script_menu on the channel-2 thread; everything
// else on the main window thread. The menu is opened after the lock is
// released (opening waits for the window thread, which never waits for
// that lock).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

constexpr uint32_t show_script_menu_command = 30000;
constexpr uint32_t script_menu_head = 12;
constexpr uint32_t largest_script_menu_job = 20492;

// The menu last received, none when no menu waits.
struct pending_script_menu {
  std::optional<std::u16string> text;
  uint64_t script_key = 0;
};

// The channel-2 handler of EVENT_TYPE_DISPLAY_MENU: a job of 12 to 20,492
// bytes becomes the pending menu (an odd last byte is left out) and command
// 30000 is posted; any other size is ignored.
void store_pending_script_menu(const uint8_t* job, uint32_t size);
// Command 30000, with the pointer's last position in dialog units: the
// pending menu, if any, is shown and its key becomes shown_menu_key.
void show_pending_script_menu(int32_t x, int32_t y);
// The text's menu at (x, y), with whatever entries the parse produced.
void open_script_menu(std::u16string_view text, int32_t x, int32_t y);
// The callback of every script menu entry: REQUEST_TYPE_MENU_SELECTED (16
// bytes, channel 2) with shown_menu_key and the upper 32 bits of command.
void send_menu_selection(int64_t command, int32_t owner);

// A copy of the pending menu, the key of the menu shown last, and both
// back to none (tests, a new session).
pending_script_menu pending_script_menu_now();
uint64_t shown_menu_key();
void reset_script_menus();

}  // namespace tavrin
