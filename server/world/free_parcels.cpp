/*
 * Finds groups of free land on the area grid, sorts them and keeps a published list for requests
 * to read. find_free_parcels tries a flood from every cell in scan order; order_free_parcels then
 * sorts the result and fills in the hour offsets that the search leaves at 0. publish_free_parcels
 * swaps the list under parcel_lock. Readers copy it under the same lock and build their wire bytes
 * from the copy after the lock is released.
 */
#include "server/world/free_parcels.h"

#include <algorithm>
#include <utility>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "protocol/jobs_land.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/area_quotas.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint8_t land_kind = 1;
constexpr uint32_t activity_free_land_read = 0x40;

critical_section parcel_lock;
std::vector<free_parcel> published;  // guarded by parcel_lock

struct parcel_count {
  uint32_t areas = 0, sea = 0, neighbours = 0;
};

struct grid_point {
  uint8_t x, y;
};

// Visits the cells of one parcel depth-first in the order of a recursive
// flood: (x, y-1), (x, y+1), (x-1, y), (x+1, y). Border cells take the
// parcel's mark, so each counts once.
parcel_count flood_parcel(area_grid& grid, uint8_t x, uint8_t y, uint32_t parcel) {
  parcel_count count;
  std::vector<grid_point> stack{{x, y}};
  while (!stack.empty()) {
    grid_point p = stack.back();
    stack.pop_back();
    area_grid_cell& c = grid_cell(grid, p.x, p.y);
    if (c.kind == land_kind && c.domain_id == 0 && c.mark == 0) {
      c.mark = parcel;
      ++count.areas;
      // Pushed in reverse, because the cell pushed last is popped first. The casts wrap at the
      // map's edges: 255 + 1 gives 0 and 0 - 1 gives 255.
      stack.push_back({uint8_t(p.x + 1), p.y});
      stack.push_back({uint8_t(p.x - 1), p.y});
      stack.push_back({p.x, uint8_t(p.y + 1)});
      stack.push_back({p.x, uint8_t(p.y - 1)});
    } else if (count.areas > 0 && c.mark != parcel) {
      // The cell may still carry an earlier parcel's mark. Overwriting it lets a sea or rented
      // cell between two parcels count once for each of them.
      c.mark = parcel;
      if (c.kind == 0) ++count.sea;
      if (c.kind == land_kind) ++count.neighbours;
    }
  }
  return count;
}

}  // namespace

std::vector<free_parcel> find_free_parcels(area_grid& grid) {
  std::vector<free_parcel> parcels;
  // Numbers start at 1 because mark 0 means that no flood has taken the cell.
  uint32_t parcel = 1;
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      parcel_count c = flood_parcel(grid, uint8_t(x), uint8_t(y), parcel);
      // A start cell that is not free land, or that an earlier flood took, gives 0 areas and uses
      // up no parcel number.
      if (c.areas == 0) continue;
      if (parcels.size() < max_free_parcels)
        parcels.push_back({uint8_t(x), uint8_t(y), uint16_t(c.areas), uint16_t(c.sea),
                           uint16_t(c.neighbours), 0});
      ++parcel;
    }
  return parcels;
}

void order_free_parcels(std::vector<free_parcel>& parcels) {
  // The stable sort leaves parcels of equal size in scan order.
  std::stable_sort(parcels.begin(), parcels.end(),
                   [](const free_parcel& a, const free_parcel& b) { return a.areas > b.areas; });
  // The division drops the fraction: a local time of 5400 gives 1.
  for (free_parcel& p : parcels) p.hour_offset = int16_t(area_local_time(p.x) / 3600);
}

void write_free_parcel(const free_parcel& parcel, uint8_t out[free_parcel_size]) {
  using entry = free_parcel_entry;
  out[entry::area] = parcel.x;
  out[entry::area + 1] = parcel.y;
  put_u16le(out + entry::areas, parcel.areas);
  put_u16le(out + entry::sea_borders, parcel.sea_borders);
  put_u16le(out + entry::neighbour_borders, parcel.neighbour_borders);
  // A negative offset travels as two's complement: -5 is written as 0xFFFB.
  put_u16le(out + entry::hour_offset, uint16_t(parcel.hour_offset));
}

void publish_free_parcels(std::vector<free_parcel> parcels) {
  // Declared outside the guarded block, so the old list is freed only after the lock is released.
  std::vector<free_parcel> previous;
  {
    section_guard guard(parcel_lock);
    previous = std::exchange(published, std::move(parcels));
  }
}

std::vector<free_parcel> get_free_parcel_list() {
  section_guard guard(parcel_lock);
  return published;
}

void copy_free_area_list(std::vector<uint8_t>& out) {
  std::vector<free_parcel> parcels = get_free_parcel_list();
  out.assign(parcels.size() * free_parcel_size, 0);
  for (size_t i = 0; i < parcels.size(); ++i)
    write_free_parcel(parcels[i], out.data() + i * free_parcel_size);
}

int32_t treat_request_get_free_area_list(uint8_t channel, uint32_t session, const uint8_t*) {
  std::vector<free_parcel> parcels = get_free_parcel_list();
  // Publishing does not check the length, so the cap is applied here, before the event is sized.
  uint32_t count = std::min<uint32_t>(uint32_t(parcels.size()), max_free_parcels);
  using layout = event_get_free_area_list;
  std::vector<uint8_t> event(layout::head_size + size_t(count) * free_parcel_size);
  put_u32le(event.data(), EVENT_TYPE_GET_FREE_AREA_LIST);
  put_u32le(event.data() + layout::count, count);
  for (uint32_t i = 0; i < count; ++i)
    write_free_parcel(parcels[i], event.data() + layout::head_size + size_t(i) * free_parcel_size);
  server_io().put_job(channel_number{channel}, connection_number{session}, event.data(),
                      uint32_t(event.size()));
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | activity_free_land_read);
  return 0;
}

}  // namespace tavrin
