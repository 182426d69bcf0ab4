// inventory/default_tree.h: the default folders of every inventory.
//
// Under the root "Inventory" (key 0) a new inventory holds, in this order:
// Objects (1), BVH (50), Shapes (900), Sounds (950), Textures (990),
// Library (995), Temporary (997) and Trash (1000). create_default_tree
// adds whichever of them is missing, then the default body parts; it never
// removes or moves anything.
#pragma once
#include <cstdint>
#include <string_view>

#include "inventory/inventory_rows.h"

namespace tavrin {

// A folder row as the default folders are written: type 3, created
// "20170101120000", not added by the user, unlinked.
item_row default_folder_row(int64_t key, std::string_view name);

// One transaction of the client start.
void create_default_tree();

}  // namespace tavrin
