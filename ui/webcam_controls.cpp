/*
 * Turns button presses and menu commands into calls on the camera hooks, and remembers which
 * camera the user chose. Starting goes through the start_capture hook; after a success
 * capture_started takes the capture over and the name is saved. Whether the webcam is on is not
 * stored here but asked of the capture_running hook each time. An unset hook is skipped or counts
 * as a failed start, so the callers need no check of their own.
 */
#include "ui/webcam_controls.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "client/core/client_login.h"
#include "client/core/preferences.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "ui/place_permissions.h"
#include "ui/text_triple.h"

namespace tavrin {

namespace {

constexpr text_triple choose_webcam_first{
    u"Veuillez d'abord choisir une webcam en cliquant sur le soleil",
    u"Please first select a webcam by clicking on the sun",
    u"Bitte wählen Sie zuerst eine Webcam aus, indem Sie auf die Sonne klicken"};

struct webcam_controls_state {
  std::u16string chosen;
  bool chosen_loaded = false;
  std::vector<std::u16string> listed;  // the names the device menu offered
};

webcam_controls_state controls;
webcam_control_hooks hooks;

uint16_t own_avatar() { return own_session_id.load(); }

void keep_chosen_name(std::u16string_view name) {
  // A longer name is cut to webcam_device_name_units. Saving and later comparisons use this cut
  // form.
  controls.chosen = std::u16string(name.substr(0, webcam_device_name_units));
  controls.chosen_loaded = true;
}

void keep_and_save_chosen_name(std::u16string_view name) {
  keep_chosen_name(name);
  save_webcam_device_name(controls.chosen);
}

int32_t start_capture(std::u16string_view name) {
  // No name and no hook give the same -1 as a camera that fails, so callers compare with 0 alone.
  if (name.empty() || !hooks.start_capture) return -1;
  return hooks.start_capture(name);
}

// Command 2100's start: the chosen camera at 640 x 360; on success the
// capture is the user's and its name is saved.
void start_user_webcam() {
  if (user_webcam_on()) return;
  std::u16string name = chosen_webcam_name();
  if (start_capture(name) != 0) return;
  // The capture must be handed over before the name is saved; a camera that did not start returns
  // above and leaves the preferences untouched.
  if (hooks.capture_started) hooks.capture_started();
  keep_and_save_chosen_name(name);
}

void prepare_own_view() {
  if (hooks.prepare_own_view) hooks.prepare_own_view(own_avatar());
}

void update_own_view() {
  if (hooks.update_own_view) hooks.update_own_view(own_avatar());
}

void turn_user_webcam_off() {
  // The module is reset first, so the own view is updated with the capture already stopped.
  reset_webcam_module();
  update_own_view();
}

void show_choose_webcam_first() {
  show_message_box("Info", utf16_to_utf8(user_text(choose_webcam_first)));
}

void webcam_menu_command(int64_t command, int32_t) { run_webcam_command(command); }

}  // namespace

void set_webcam_control_hooks(const webcam_control_hooks& new_hooks) { hooks = new_hooks; }
const webcam_control_hooks& webcam_controls() { return hooks; }

bool user_webcam_on() { return hooks.capture_running && hooks.capture_running(); }

void reset_webcam_module() {
  if (hooks.reset_module) hooks.reset_module();
}

void press_webcam_button() {
  if (!user_webcam_on() && webcams_allowed_here()) {
    start_user_webcam();
    // Success is read from the capture's state, because start_user_webcam returns nothing when the
    // start fails.
    if (user_webcam_on())
      prepare_own_view();
    else
      show_choose_webcam_first();
    return;
  }
  turn_user_webcam_off();
}

menu_items build_webcam_device_menu() {
  // The offered names are kept because a menu command carries just an index. Command 2002 then
  // means the third name the user saw, even if the cameras of the machine have changed since.
  controls.listed = hooks.list_devices ? hooks.list_devices() : std::vector<std::u16string>{};
  if (controls.listed.size() > webcam_menu_devices) controls.listed.resize(webcam_menu_devices);
  std::u16string chosen = chosen_webcam_name();
  menu_items items;
  for (size_t i = 0; i < controls.listed.size(); ++i) {
    menu_item item;
    item.text = controls.listed[i];
    item.checked = controls.listed[i] == chosen ? 1 : 0;
    item.command = command_choose_webcam + int64_t(i);
    item.callback = webcam_menu_command;
    items.push_back(std::move(item));
  }
  return items;
}

void open_webcam_device_menu(int32_t x, int32_t y) { open_popup_menu(x, y, build_webcam_device_menu(), 0); }

bool run_webcam_command(int64_t command) {
  if (command >= command_choose_webcam && command < command_choose_webcam + int64_t(webcam_menu_devices)) {
    size_t index = size_t(command - command_choose_webcam);
    // An index past the kept list is ignored but still counts as handled: with three cameras
    // listed, 2005 does nothing and returns true.
    if (index < controls.listed.size()) choose_webcam_device(controls.listed[index]);
    return true;
  }
  if (command == command_webcam_on) {
    start_user_webcam();
    if (user_webcam_on()) prepare_own_view();
    return true;
  }
  if (command == command_webcam_off) {
    turn_user_webcam_off();
    return true;
  }
  return false;
}

void choose_webcam_device(std::u16string_view name) {
  if (!user_webcam_on()) {
    keep_chosen_name(name);
    return;
  }
  // Choosing the running camera again must not interrupt its capture.
  if (name == chosen_webcam_name()) return;
  // The old capture is stopped before the name changes and the new camera starts.
  if (hooks.stop_capture) hooks.stop_capture();
  keep_and_save_chosen_name(name);
  // The webcam goes off as a whole, the server told, when the new camera
  // does not start: the user's capture no longer runs.
  if (start_capture(controls.chosen) != 0) reset_webcam_module();
}

std::u16string chosen_webcam_name() {
  // The separate flag tells a name not yet read from one that was read and is empty, so the
  // preferences are not read again at each call.
  if (!controls.chosen_loaded) load_chosen_webcam_name();
  return controls.chosen;
}

void load_chosen_webcam_name() { keep_chosen_name(load_webcam_device_name()); }

}  // namespace tavrin
