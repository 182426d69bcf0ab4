// client/core/object_loader.h: the object loader, which carries the cached
// objects of the areas around the user from the client cache to the
// scene's queues (object_loader_queues.h), on the channel-6 thread.
//
// load_area_objects_from_cache reads an area in one pass in key order: each
// object costs one search for its page 0 (the page byte 255 in the key
// skips its later pages) and one read per further page. `which` bit 1 puts
// a domain record of kind 4 per object and a kind 1 at the end, bit 2 an
// object record of kind 5. Whenever another thread waits for the database
// the loader commits, sleeps 10 ms and begins again, even inside the
// caller's transaction (the caller then ends the new one).
//
// hand_object_to_scene puts one object again after an event changed it,
// when its area has been entered, on the queues its area was put on.
//
// object_deleted_notify tells the mesh editor (and unlocks its mesh), the
// object editor and the object list that an object went.
//
// reset_object_loader_tables: the module-reset steps on the scene's loader
// tables, in order.
//
// Threads: the channel-6 thread, inside a cache transaction (except the
// area read, which can take its own).
#pragma once
#include <cstdint>

#include "client/core/cache_cleanup.h"

namespace tavrin {

constexpr uint8_t loader_to_domain_queue = 1;
constexpr uint8_t loader_to_object_queue = 2;

void load_area_objects_from_cache(uint8_t area_x, uint8_t area_y, uint8_t which, bool in_transaction);
void hand_object_to_scene(cache_area area, uint16_t nr);
void object_deleted_notify(uint32_t object_id, cache_area area, uint16_t nr);
void reset_object_loader_tables();

}  // namespace tavrin
