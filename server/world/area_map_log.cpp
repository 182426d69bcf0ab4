/*
 * Reads the area rows into a 256 by 256 grid and writes it to the trace as a picture, followed by
 * land totals, the domains by rented areas and the free parcels found in the same grid.
 * display_map first makes sure the world has land, then load_areas does the logging. The domain
 * list is filled while the picture is drawn, so the picture has to come before trace_domains. The
 * counters are copied in and out under counters_lock.
 */
#include "server/world/area_map_log.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/area_quotas.h"
#include "server/world/free_parcels.h"

namespace tavrin {

namespace {

constexpr uint8_t land_kind = 1;
constexpr size_t max_counted_domains = 1000;

critical_section counters_lock;
map_log_counters counters;  // guarded by counters_lock

struct domain_area_count {
  uint32_t domain_id;
  uint32_t areas;
};

// Every row's kind and domain; cells without a row stay {0, 0}.
area_grid read_area_grid() {
  write_trace("info: begin loading areas\n");
  area_grid grid(65536);
  for_each_area_row([&](const uint8_t* row) {
    area_grid_cell& c = grid_cell(grid, row[area_quota_x], row[area_quota_y]);
    c.kind = row[area_quota_kind];
    c.domain_id = get_u32le(row + area_quota_domain_id);
  });
  write_trace("info: end loading areas\n");
  return grid;
}

// Linear search over the domains met so far. Once 1000 are listed, a further domain is left out
// while those already listed keep counting; its areas still enter the rented total, which is
// counted separately.
void count_domain_area(std::vector<domain_area_count>& domains, uint32_t domain_id) {
  for (domain_area_count& d : domains)
    if (d.domain_id == domain_id) {
      ++d.areas;
      return;
    }
  if (domains.size() < max_counted_domains) domains.push_back({domain_id, 1});
}

map_log_counters trace_map_picture(area_grid& grid, std::vector<domain_area_count>& domains) {
  uint32_t total = 0, free = 0, rented = 0;
  std::string line(256, '.');
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      const area_grid_cell& c = grid_cell(grid, uint8_t(x), uint8_t(y));
      // One string serves all 256 rows, so each cell is reset first; otherwise a cell that is not
      // land would show the letter left by the row above.
      line[x] = '.';
      if (c.kind != land_kind) continue;
      ++total;
      if (c.domain_id == 0) {
        line[x] = 'u';
        ++free;
      } else {
        line[x] = 'R';
        ++rented;
        count_domain_area(domains, c.domain_id);
      }
    }
    write_trace("%s\n", line);
  }
  float rented_percent = total ? 100.0f * float(rented) / float(total) : 0.0f;
  float free_percent = total ? 100.0f * float(free) / float(total) : 0.0f;
  write_trace("nb_rented  = %d  (%5.1f%%)\n", int32_t(rented), double(rented_percent));
  write_trace("nb_free    = %d  (%5.1f%%)\n", int32_t(free), double(free_percent));
  write_trace("nb_total   = %d\n", int32_t(total));
  return {rented, free, total ? float(rented) / float(total) : 0.0f};
}

std::u16string domain_name_of(uint32_t domain_id) {
  uint8_t row[domain_row_size] = {};
  put_u32le(row + domain_row_id, domain_id);
  std::u16string name;
  if (!find_row(server_tables[table_domain5], row, sizeof row, search_equal, "primary"))
    return name;
  // A name has at most 32 UTF-16 units; one that fills the field has no zero unit to end it.
  for (uint32_t i = 0; i < 32; ++i) {
    char16_t unit = char16_t(get_u16le(row + domain_name + 2 * i));
    if (unit == 0) break;
    name += unit;
  }
  return name;
}

void trace_domains(std::vector<domain_area_count>& domains) {
  // Domains with equal counts keep the order in which the picture met them, by y and then x.
  std::stable_sort(domains.begin(), domains.end(),
                   [](const domain_area_count& a, const domain_area_count& b) {
                     return a.areas > b.areas;
                   });
  for (const domain_area_count& d : domains) {
    std::u16string name = domain_name_of(d.domain_id);
    write_trace("%4d : %S\n", int32_t(d.areas), std::u16string_view(name));
  }
}

void trace_parcels(const std::vector<free_parcel>& parcels) {
  int32_t hour = int32_t(local_time().hour);
  for (const free_parcel& p : parcels) {
    // The added 48 keeps the sum from going negative for offsets down to -48, where % would give a
    // negative hour: at 3 o'clock with offset -5, (3 + 48 - 5) % 24 is 22.
    int32_t local_hour = (hour + 48 + p.hour_offset) % 24;
    write_trace(
        "area %3u,%3u : localtime %02d:00 : %3u areas with %3u sea borders and %3u borders "
        "with neighours\n",
        uint32_t(p.x), uint32_t(p.y), local_hour, uint32_t(p.areas), uint32_t(p.sea_borders),
        uint32_t(p.neighbour_borders));
  }
}

}  // namespace

void display_map() { display_map(system_land_random); }

void display_map(const land_random& random) {
  {
    server_transaction transaction;
    uint8_t row[area_quota_size];
    if (!read_area_row(make_area(0, 0), row)) generate_world_land(random);
  }
  write_trace("info: begin display_map\n");
  load_areas();
  write_trace("info: end display_map\n");
}

void load_areas() {
  // Declared outside the block so that the list outlives the transaction.
  std::vector<free_parcel> parcels;
  {
    server_transaction transaction;
    area_grid grid = read_area_grid();
    std::vector<domain_area_count> domains;
    map_log_counters counted = trace_map_picture(grid, domains);
    {
      // The lock covers just the copy, so a reader on another thread does not wait for database
      // reads or trace output.
      section_guard guard(counters_lock);
      counters = counted;
    }
    trace_domains(domains);
    parcels = find_free_parcels(grid);
    order_free_parcels(parcels);
    trace_parcels(parcels);
  }
  publish_free_parcels(std::move(parcels));
}

map_log_counters last_map_log_counters() {
  section_guard guard(counters_lock);
  return counters;
}

float world_rented_fraction() { return last_map_log_counters().rented_share; }

}  // namespace tavrin
