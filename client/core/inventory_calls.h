// client/core/inventory_calls.h: what the client core answers to the
// inventory (inventory/client_seam.h): the installation keys, the
// profile's name and gender, the own signature, the connected server's id,
// sending jobs to it, fetching a picture into the client cache, and for
// the wearing code the message window, the attach upload queue (a worn
// object's request with the containers it names: the object, its meshes
// and its items), the client cache, the client event queue, the inventory
// window's toggle and the dialog notes, and for the received items a
// container's content from the client cache and the tick count. The info
// window is the windows' (the program's assembly adds it). The client
// start installs them before the inventory's start steps.
#pragma once
#include "inventory/client_seam.h"

namespace tavrin {

inventory_client_calls client_core_inventory_calls();

// The wearing code's attach and detach requests (the caller holds an
// INVENTORY.DB transaction: the object container is read from it).
void queue_worn_attach(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]);
void queue_worn_detach(uint32_t slot);

}  // namespace tavrin
