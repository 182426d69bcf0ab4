#include "inventory/inventory_start.h"

namespace tavrin {

void reset_backup_reminder() {}
void convert_old_containers() {}
void create_default_tree() {}
void repair_tree_once() {}

}  // namespace tavrin
