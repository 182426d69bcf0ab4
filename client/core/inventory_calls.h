// client/core/inventory_calls.h: what the client core answers to the
// inventory (inventory/client_seam.h): the installation keys, the
// profile's name and gender, the own signature, the connected server's id,
// sending jobs to it, and fetching a picture into the client cache. The
// client start installs them before the inventory's start steps.
#pragma once
#include "inventory/client_seam.h"

namespace tavrin {

inventory_client_calls client_core_inventory_calls();

}  // namespace tavrin
