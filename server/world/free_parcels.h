// server/world/free_parcels.h: free-land parcels: groups of free land areas
// that touch each other (four neighbours, wrapping at the map's edges),
// with the number of distinct sea and rented cells on their borders.
//
// The published list is replaced as a whole after every map log and read
// as a private copy; both happen under the parcel lock, which is never held
// during database work.
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/jobs_land.h"

namespace tavrin {

constexpr uint32_t max_free_parcels = 250;
constexpr uint32_t free_parcel_size = free_parcel_entry::size;  // wire form

// One cell of the working grid of a map log (x-major: cell x * 256 + y).
struct area_grid_cell {
  uint8_t kind = 0;        // the row's kind, 0 without a row
  uint32_t domain_id = 0;  // 0: free or no row
  uint32_t mark = 0;       // parcel number, written by the search
};
using area_grid = std::vector<area_grid_cell>;  // 65536 cells

inline area_grid_cell& grid_cell(area_grid& grid, uint8_t x, uint8_t y) {
  return grid[x * 256u + y];
}

struct free_parcel {
  uint8_t x = 0, y = 0;  // the parcel's first area in scan order
  uint16_t areas = 0;
  uint16_t sea_borders = 0;
  uint16_t neighbour_borders = 0;
  int16_t hour_offset = 0;
  bool operator==(const free_parcel&) const = default;
};

// The parcels of the grid in scan order (rows y outer, columns x inner);
// only the first 250 found are kept. Marks the grid; hour_offset stays 0.
std::vector<free_parcel> find_free_parcels(area_grid& grid);

// Orders by decreasing areas and sets each parcel's hour offset.
void order_free_parcels(std::vector<free_parcel>& parcels);

// The 10-byte wire form.
void write_free_parcel(const free_parcel& parcel, uint8_t out[free_parcel_size]);

// Replaces the published list.
void publish_free_parcels(std::vector<free_parcel> parcels);
// A copy of the published list.
std::vector<free_parcel> get_free_parcel_list();
// A copy of the published list in wire form (10 bytes an entry).
void copy_free_area_list(std::vector<uint8_t>& out);

// REQUEST_TYPE_GET_FREE_AREA_LIST: EVENT_TYPE_GET_FREE_AREA_LIST with the
// published list on the channel; -1 when the session is not logged in.
int32_t treat_request_get_free_area_list(uint8_t channel, uint32_t session, const uint8_t* job);

}  // namespace tavrin
