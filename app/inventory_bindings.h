// app/inventory_bindings.h: the inventory plugged into the client core: the
// channel-6 events it handles, the containers its copies and drops await,
// the composed skin pictures the server may ask for, and its world-entry
// and session-end steps (client/core/inventory_hooks.h);
// and the client calls it makes, the client core's with the info window
// of the windows' catalogue added.
//
// Bound by the client start on the window thread before the channel threads.
#pragma once
#include "inventory/client_seam.h"

namespace tavrin {

void bind_inventory_to_client_core();
inventory_client_calls inventory_calls_with_windows();

}  // namespace tavrin
