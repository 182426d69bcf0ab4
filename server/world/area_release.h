// server/world/area_release.h: giving a rented area back to the world.
//
// Freeing an area, whether its owner abandons it or the land is lost when
// the rent runs out or the last owner's account goes, removes everything
// built on it, resets its quota and its territory, and may dissolve the
// domain that rented it.
//
// Runs on the world thread inside the caller's transaction. Every event it
// sends goes on channel 6: the caller holds a job batch on that channel
// from before the call until after its commit, so that the listeners learn
// of the change only once it is stored. A freed area without a row or
// without a domain, and any unexpected database result, end the process.
#pragma once
#include <cstdint>

#include "protocol/jobs_areas.h"

namespace tavrin {

// EVENT_TYPE_DELETE_OBJECTS with one run over every object number.
constexpr uint32_t delete_all_objects_event_size = event_delete_objects::head_size + deleted_run::size;

// Destroys every object of the area (no event per object), tells the
// area's listeners that all its objects are gone, empties the area's row
// (no domain, no weight, no traffic, no bought weight limit), updates the
// territory and sends the short information of every area whose owner
// changed, then lets the domain know it lost the area (after its last area
// the domain is removed).
void free_area(uint16_t area);

}  // namespace tavrin
