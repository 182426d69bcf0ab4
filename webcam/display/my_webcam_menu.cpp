/*
 * Builds the webcam submenu from the state at the moment of the call, so its enabled and checked
 * flags go stale once that state changes, and routes the chosen command to the display or the
 * device handler.
 */
#include "webcam/display/my_webcam_menu.h"

#include <memory>
#include <string>
#include <utility>

#include "ui/place_permissions.h"
#include "ui/webcam_controls.h"
#include "webcam/display/webcam_display.h"

namespace tavrin {

namespace {

void my_webcam_command(int64_t command, int32_t) { run_my_webcam_command(command); }

menu_item command_item(std::u16string text, int64_t command, bool enabled, bool checked) {
  menu_item item;
  item.text = std::move(text);
  item.enabled = enabled ? 1 : 0;
  item.checked = checked ? 1 : 0;
  item.command = command;
  item.callback = my_webcam_command;
  return item;
}

menu_item submenu_item(std::u16string text, menu_items entries) {
  menu_item item;
  item.text = std::move(text);
  // The entries move into shared ownership, so they outlive the local list they were built in.
  item.submenu = std::make_shared<menu_items>(std::move(entries));
  return item;
}

menu_items disposition_entries() {
  // Read once, so exactly one of the two entries is checked.
  const bool above = webcams_above_avatars();
  menu_items entries;
  entries.push_back(command_item(u"Webcam Window", command_webcams_in_window, true, !above));
  entries.push_back(command_item(u"Above Avatars", command_webcams_above_avatars, true, above));
  return entries;
}

menu_items my_webcam_entries(bool editor_holds_pick) {
  const bool on = user_webcam_on();
  // With the webcam off and no name chosen, or with the editor holding the pick, both On and Off
  // are disabled.
  const bool can_start = !on && !chosen_webcam_name().empty() && !editor_holds_pick;
  menu_items entries;
  entries.push_back(command_item(u"On", command_webcam_on, can_start, false));
  entries.push_back(command_item(u"Off", command_webcam_off, on, false));
  entries.push_back(submenu_item(u"Select        >", build_webcam_device_menu()));
  entries.push_back(submenu_item(u"Disposition >", disposition_entries()));
  return entries;
}

}  // namespace

bool append_my_webcam_menu(menu_items& items, bool editor_holds_pick) {
  // On false, `items` is left as it was.
  if (!webcams_allowed_here()) return false;
  items.push_back(submenu_item(u"My Webcam     >", my_webcam_entries(editor_holds_pick)));
  return true;
}

bool run_my_webcam_command(int64_t command) {
  // Only these two commands are narrowed to 32 bits; any other goes on at full width.
  if (command == command_webcams_in_window || command == command_webcams_above_avatars)
    return run_webcam_display_command(int32_t(command));
  return run_webcam_command(command);
}

}  // namespace tavrin
