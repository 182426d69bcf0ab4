// gui/editbox_menu.h: the editbox's context menu: Cut, Copy, Paste,
// Delete, Select All, Undo and Redo in the user's language, each row
// carrying the key code of its shortcut as its command. The standard
// callback hands the negated command to the dialog (event 30), whose
// handler passes the key back to editbox_send_key. Window thread only.
#pragma once
#include <cstdint>

#include "gui/gui_hooks.h"
#include "gui/popup_menu.h"

namespace tavrin {

// The eight rows in language 0 French, 1 English or 2 German.
menu_items editbox_menu_items(uint8_t language, menu_callback callback);
// Opens the popup menu at (x, y) (dialog units); rows carry `dialog_id`.
void open_editbox_menu(int32_t x, int32_t y, menu_callback callback, int32_t dialog_id);
// notify_dialog(dialog_id, -command).
void editbox_menu_notify(int64_t command, int32_t dialog_id);

}  // namespace tavrin
