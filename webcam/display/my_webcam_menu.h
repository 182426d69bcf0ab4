// webcam/display/my_webcam_menu.h: the webcam entries of the menu the user
// opens on their own avatar. Where webcams are allowed
// (webcams_allowed_here), the menu gets "My Webcam     >" with:
//   "On"            2100, enabled while the webcam is off, a camera is
//                   chosen and no object editor holds the pick
//   "Off"           2101, enabled while the webcam is on
//   "Select        >"  the webcam device menu (build_webcam_device_menu)
//   "Disposition >" "Webcam Window" (2200, ticked while webcams show in
//                   the Webcams window) and "Above Avatars" (2201, ticked
//                   while they show above the avatars)
// Choosing an entry runs run_my_webcam_command: 2000..2019, 2100 and 2101
// through the webcam controls (ui/webcam_controls.h), 2200 and 2201 through
// run_webcam_display_command.
//
// Threads: the window thread.
#pragma once
#include <cstdint>

#include "gui/popup_menu.h"

namespace tavrin {

// Appends the "My Webcam" entry when webcams are allowed here; false when not.
bool append_my_webcam_menu(menu_items& items, bool editor_holds_pick);
// The entries' command; false for a command that is not the webcam's.
bool run_my_webcam_command(int64_t command);

}  // namespace tavrin
