#include "inventory/inventory_stand_ins.h"

namespace tavrin {

void delete_all_data_about_key(int64_t) {}

}  // namespace tavrin
