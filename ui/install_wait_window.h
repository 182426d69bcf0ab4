// ui/install_wait_window.h: dialog 1, the small green notice "The
// installation is in progress" shown while the user's keys are made at the
// very first start. The client state machine opens and closes it.
//
// Threads: the window thread.
#pragma once
#include "gui/dialog_record.h"

namespace tavrin {

void install_wait_handler(dialog_event* event);

}  // namespace tavrin
