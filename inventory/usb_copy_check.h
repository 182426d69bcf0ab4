// inventory/usb_copy_check.h: the check a copy of INVENTORY.DB passes
// before it takes a name that makes it a backup or the next inventory.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// A copy is not a sound inventory (a table damaged or missing).
constexpr int32_t copy_check_failed = -1;

// 0 when the file opens as a database, every table checks out and every
// table of the inventory's catalogue is there; else the open's negative
// code, or copy_check_failed.
int32_t check_inventory_copy(const std::string& path);

}  // namespace tavrin
