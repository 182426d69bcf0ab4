// client/core/window_hooks.h: the client windows that the main window and
// the state machine open, reached through hooks because the windows live
// in a higher floor (ui/). The program's assembly sets them once before
// the main window exists; while a hook is empty, the named stand-in of
// client_stand_ins.h answers instead.
//
//   handler_for         the handler of a client window by dialog id
//   tutorial_at_start   the tutorial's opening on entering the world
//   expiring_land_notice  the notice about rented lands that expire soon
//   wallpaper_changed   EVENT_TYPE_WALLPAPER_CHANGED (job, size, the current
//                       domain): true when the main window must show the
//                       wallpaper again (command 211)
//   show_wallpaper      command 211: the current domain's wallpaper painted
//   message_window      the generic message window (title, text)
//   object_error        the "Edit Object" message window of an object error
//                       code, in the user's language
//   backup_reminder     the state machine's look at whether the inventory
//                       backup reminder is due (it opens the reminder)
//   toggle_inventory    the inventory window opened or closed (keys I and F4)
//   store_script_menu   EVENT_TYPE_DISPLAY_MENU (job, size): a script's menu
//                       kept for command 30000 (the channel-2 thread)
//   show_script_menu    command 30000: the kept menu shown at (x, y), the
//                       pointer's last position in dialog units
//
// Threads: set before the window thread starts; read on the window thread
// (wallpaper_changed on the channel-4 thread, store_script_menu on the
// channel-2 thread).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/dialog_record.h"

namespace tavrin {

struct client_window_hooks {
  dialog_handler (*handler_for)(int32_t dialog_id) = nullptr;
  void (*tutorial_at_start)() = nullptr;
  void (*expiring_land_notice)() = nullptr;
  bool (*wallpaper_changed)(const uint8_t* job, size_t size, uint32_t current_domain_id) = nullptr;
  void (*show_wallpaper)() = nullptr;
  void (*message_window)(std::u16string_view title, std::u16string_view text) = nullptr;
  void (*object_error)(uint32_t code) = nullptr;
  void (*backup_reminder)() = nullptr;
  void (*toggle_inventory)() = nullptr;
  void (*store_script_menu)(const uint8_t* job, uint32_t size) = nullptr;
  void (*show_script_menu)(int32_t x, int32_t y) = nullptr;
};

void set_client_window_hooks(const client_window_hooks& hooks);
const client_window_hooks& client_windows();

// The message windows through their hooks; while a hook is empty the call
// is noted as a stand-in call ("show_client_message", "show_object_error_message(code)").
void show_client_message(std::u16string_view title, std::u16string_view text);
void show_object_error_message(uint32_t code);

}  // namespace tavrin
