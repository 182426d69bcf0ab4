// gui/editbox_keys.h: the keys of a focused editbox. A handled key updates
// the selection from the anchor, lets the view follow the cursor, adds an
// undo step (but for Ctrl+Y and Ctrl+Z), redraws and sends event 11 with
// the key code; a key the editbox does not handle goes back to the dialog
// and sends nothing. Window thread only.
#pragma once
#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog_record.h"

namespace tavrin {

// `shift`: Shift was held (keys carry it in their code as well).
bool editbox_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift);
// The key handling of editbox `id` of the current dialog, events included.
void editbox_send_key(uint32_t key, int32_t id);

}  // namespace tavrin
