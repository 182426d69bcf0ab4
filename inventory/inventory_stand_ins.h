// inventory/inventory_stand_ins.h: steps of the tree that later parts of the
// inventory fill in. Until then each one does nothing.
//   delete_all_data_about_key the data that scripts stored for an item
#pragma once
#include <cstdint>

namespace tavrin {

void delete_all_data_about_key(int64_t key);

}  // namespace tavrin
