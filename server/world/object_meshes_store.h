// server/world/object_meshes_store.h: the stored data behind the mesh
// parts: the meshes they name, and the object's pages written back.
//
// Inside the caller's transaction on the world thread.
#pragma once
#include <cstdint>
#include <vector>

#include "server/core/tables/layout_object4.h"
#include "server/world/object_pages.h"

namespace tavrin {

// The stored mesh (kind 0, level 0) when it is stored and passes the mesh
// check; empty otherwise.
std::vector<uint8_t> read_checked_mesh(const uint8_t signature[16]);

// Writes the pages (part 0 into the record) and then page 0. A database
// failure is traced under the handler's name and gives false; the caller
// then cancels its transaction.
bool store_object_parts(const char* handler, const uint8_t parts[object_parts_size],
                        uint8_t record[object_row_size]);

}  // namespace tavrin
