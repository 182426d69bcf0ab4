#include "ui/camera_window.h"

#include "client/core/camera_inputs.h"
#include "client/core/client_window_event.h"
#include "client/core/mouse_input.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

// The combat mode is read at each call, so opening and closing can give different zooms.
void set_default_zoom() { set_camera_zoom(camera_default_zoom(combat_mode.load())); }

}  // namespace

void camera_window_handler(dialog_event* event) {
  if (event->code == dialog_event_create) {
    set_camera_mode(camera_command_reset);
    set_default_zoom();
  } else if (event->code == dialog_event_close) {
    set_camera_mode(0);
    set_default_zoom();
  }
  stand_in_window_handler(event);
}

}  // namespace tavrin
