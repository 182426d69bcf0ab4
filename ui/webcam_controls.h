// ui/webcam_controls.h: what the client windows do with the user's camera:
// the toolbar's webcam button, the webcam device menu and the webcam menu
// commands.
//
//   press_webcam_button      off and allowed here: starts the chosen camera
//                            at 640 x 360 (as command 2100); on success the
//                            own view is prepared, otherwise the "Info" box
//                            asks to choose a camera first. On (or not
//                            allowed here): the webcam module is reset and
//                            the own view updated
//   build_webcam_device_menu  one entry per camera of the machine (at
//                            most 20, listed now), command 2000 + index,
//                            ticked for the chosen name
//   open_webcam_device_menu  that menu at (x, y), dialog units
//   run_webcam_command       2000..2019 choose camera n; 2100 on; 2101 off;
//                            false for other commands
//   choose_webcam_device     while on, another name stops the capture, is
//                            kept and saved, and the capture starts again;
//                            a failed restart turns the webcam off. While
//                            off the name is only kept for the next start
//   chosen_webcam_name       the kept name: read from the preferences
//                            (PARAMETERS record 15) at first use
//
// The camera lives in a higher floor (webcam/) and plugs in through
// webcam_control_hooks; while none are set there is no camera (nothing
// starts, no device is listed).
//
// Threads: the window thread; user_webcam_on and reset_webcam_module from
// any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/popup_menu.h"

namespace tavrin {

constexpr uint32_t webcam_capture_width = 640, webcam_capture_height = 360;
constexpr size_t webcam_menu_devices = 20;
constexpr int64_t command_choose_webcam = 2000, command_webcam_on = 2100, command_webcam_off = 2101;

struct webcam_control_hooks {
  bool (*capture_running)() = nullptr;  // the user started the capture
  // The capture of the named camera at 640 x 360: 0, or -1 when it did not start.
  int32_t (*start_capture)(std::u16string_view device_name) = nullptr;
  void (*stop_capture)() = nullptr;
  // A started capture becomes the user's: running set, the own texture
  // refreshed at the next frame, the server told that the webcam is on.
  void (*capture_started)() = nullptr;
  void (*reset_module)() = nullptr;  // stops the user's capture, tells the server
  void (*prepare_own_view)(uint16_t avatar) = nullptr;
  void (*update_own_view)(uint16_t avatar) = nullptr;
  std::vector<std::u16string> (*list_devices)() = nullptr;
};
void set_webcam_control_hooks(const webcam_control_hooks& hooks);
const webcam_control_hooks& webcam_controls();

bool user_webcam_on();
void reset_webcam_module();

void press_webcam_button();
menu_items build_webcam_device_menu();
void open_webcam_device_menu(int32_t x, int32_t y);
bool run_webcam_command(int64_t command);
void choose_webcam_device(std::u16string_view name);

std::u16string chosen_webcam_name();
// Reads the kept name from the preferences again.
void load_chosen_webcam_name();

}  // namespace tavrin
