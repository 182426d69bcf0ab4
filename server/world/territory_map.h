// server/world/territory_map.h: the invisible territory around rented land.
//
// Every area within 16 grid steps of a rented area belongs to the nearest
// renting domain; areas at the same distance from two or more domains are
// contested. The map holds one cell per area (x-major: cell x * 256 + y)
// with the domain (0 none, contested_domain when contested) and the
// strength: 17 on a rented area, 17 - d at distance d, 0 out of reach.
// Distances wrap around the 256 x 256 torus.
//
// The map lives in memory only: built from AREA_QUOTAS at start, then
// kept in line with every change of an area's owner. It is touched only
// inside database transactions, which serialise every reader and writer.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

constexpr uint32_t contested_domain = 0xFFFFFFFFu;
constexpr uint32_t rented_strength = 17;
constexpr uint32_t territory_reach = 16;
// Cells of the diamond of radius 16: the most one change can touch.
constexpr uint32_t max_territory_changes = 2 * 16 * 17 + 1;

struct territory_cell {
  uint32_t domain_id = 0;
  uint32_t strength = 0;
  bool operator==(const territory_cell&) const = default;
};

using territory_grid = std::array<territory_cell, 65536>;

// The process's map.
territory_grid& territory_map();
territory_cell territory_at(uint8_t x, uint8_t y);

// Empties the map (every cell {0, 0}).
void clear_territory_map();

// Applies every rented area of AREA_QUOTAS to the map, in its own
// transaction (start-up).
void build_territory_map();

// Brings the map in line with the area now rented by domain_id (0: free);
// called after the area's row changed. Area: x low byte, y high byte.
void set_area_territory(uint16_t area, uint32_t domain_id);

// set_area_territory, and the areas of the diamond around the area whose
// territory domain changed, as (x, y) byte pairs in `changed`: their count
// (at most max_territory_changes).
uint32_t territory_changes(uint16_t area, uint32_t domain_id,
                           uint8_t changed[2 * max_territory_changes]);

// The territory domain of an area as a session sees it: a contested cell
// is resolved among its four neighbours one step nearer to a domain, for
// the domain in which the session holds the highest rank; 0 when none.
uint32_t territory_domain_for_session(uint32_t session, uint16_t area);

}  // namespace tavrin
