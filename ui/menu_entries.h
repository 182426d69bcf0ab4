// ui/menu_entries.h: building the item lists of the client's popup menus
// (gui/popup_menu.h): the script menus and the inventory menu append their
// entries through the same step.
//
// Threads: any; a list belongs to its builder until open_popup_menu takes it.
#pragma once
#include "gui/popup_menu.h"

namespace tavrin {

// Appends one entry at the end of the list.
void append_menu_entry(menu_items& list, menu_item entry);

}  // namespace tavrin
