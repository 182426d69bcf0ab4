#include "inventory/inventory_stand_ins.h"

namespace tavrin {

void give_default_body_parts() {}
void delete_all_data_about_key(int64_t) {}

}  // namespace tavrin
