// inventory/inventory_containers.h: the content containers of INVENTORY.DB
// (INCONTAINER6, inventory/layout_inventory_container.h): content stored
// once per (type, signature) and shared through the reference count of its
// page 0.
//
// Every call runs inside the caller's INVENTORY.DB transaction.
//
// Damage: a page 0 claiming more than 1 GiB, or a container whose later
// pages are missing, reads as damaged (false, with a trace line) and the
// caller treats the item as damaged. Reading a container whose page 0 is
// missing is a program error (callers test inventory_container_exists
// first); releasing or referencing a missing container is traced and
// skipped, so that a damaged item can still be purged. Other database
// failures are program errors.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

bool inventory_container_exists(uint8_t typ, const uint8_t sign[16]);

// Stores a new container with one reference, or adds one reference to the
// stored one (an equal signature stands for equal content).
void store_inventory_container(uint8_t typ, const uint8_t sign[16], const uint8_t* content,
                               uint32_t length);

// The content into `out`; false when the container is damaged.
bool read_inventory_container(uint8_t typ, const uint8_t sign[16], std::vector<uint8_t>& out);

// Drops one reference; the last one deletes every page.
void release_inventory_container(uint8_t typ, const uint8_t sign[16]);

// Adds one reference to a stored container.
void add_container_reference(uint8_t typ, const uint8_t sign[16]);

// One reference more (or less) on the container and on everything it
// depends on, recursively: an object's meshes and item containers, a
// mesh's textures. All-zero signatures name nothing and are skipped.
void add_container_references(uint8_t typ, const uint8_t sign[16]);
void release_container_references(uint8_t typ, const uint8_t sign[16]);

// Object containers (type 2).
bool load_inventory_object_container(const uint8_t sign[16], std::vector<uint8_t>& out);
// Deletes every page whatever the reference count.
void remove_inventory_object_container(const uint8_t sign[16]);
// Writes a new object container with the given reference count.
void store_inventory_object_container(const uint8_t sign[16], const uint8_t* content, uint32_t length,
                            uint32_t reference_count);

}  // namespace tavrin
