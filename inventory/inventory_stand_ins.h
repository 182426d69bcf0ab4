// inventory/inventory_stand_ins.h: steps of the tree that later parts of the
// inventory fill in. Until then each one does nothing.
//   give_default_body_parts   the default body parts in the Library
//   delete_all_data_about_key the data that scripts stored for an item
#pragma once
#include <cstdint>

namespace tavrin {

void give_default_body_parts();
void delete_all_data_about_key(int64_t key);

}  // namespace tavrin
