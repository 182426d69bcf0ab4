// server/world/area_map_log.h: the map of the world in the trace, once at
// start and once a day after the backup: a picture of the 256 x 256 areas,
// the rented, free and total land, the domains by the areas they rent, and
// the free-land parcels, which are then published for the clients.
//
// Runs on the main thread; each step holds one transaction, and the parcel
// list is published after it ended.
#pragma once
#include <cstdint>

#include "server/world/land_generation.h"

namespace tavrin {

struct map_log_counters {
  uint32_t rented = 0;
  uint32_t free = 0;
  float rented_share = 0;  // rented / total land; 0 without land
};

// Raises the land of a new world (area (0, 0) has no row yet), then logs
// the map.
void display_map();
void display_map(const land_random& random);

// The map log proper; publishes the free parcels.
void load_areas();

// The counters of the last map log (any thread).
map_log_counters last_map_log_counters();
float world_rented_fraction();

}  // namespace tavrin
