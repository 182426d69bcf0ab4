/*
 * Takes the entry by value and moves it onto the list's end.
 */
#include "ui/menu_entries.h"

#include <utility>

namespace tavrin {

void append_menu_entry(menu_items& list, menu_item entry) { list.push_back(std::move(entry)); }

}  // namespace tavrin
