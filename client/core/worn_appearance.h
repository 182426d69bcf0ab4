// client/core/worn_appearance.h: what the own avatar wears, read from the
// inventory for the client core's own uses: the shape that the module reset
// stores and remembers, and the skin pictures that the server may ask for.
//
// Both read INVENTORY.DB in one transaction of their own; while no
// inventory is open (a client core run without one) they answer the default
// shape and no skin pictures.
//
// Threads: any; the database transaction serialises.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

// The 10784-byte shape record: the default shape with every worn shape
// merged into it.
std::vector<uint8_t> read_worn_shape();
// The six composed skin pictures of PARAMETERS record 12 (all zero: none).
std::array<std::array<uint8_t, 16>, 6> read_worn_skin_signatures();

}  // namespace tavrin
