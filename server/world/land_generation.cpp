/*
 * Raises squares of land on an in-memory plan of all 65536 areas, then writes the outcome to the
 * area quota table in one go. generate_world_land loads the kinds of the existing rows, keeps a
 * copy of them and raises the squares from large to small. raise_area skips areas that are already
 * taken, which is how overlapping squares merge. write_plan inserts the new rows and uses the copy
 * to tell which older land rows need a higher level.
 */
#include "server/world/land_generation.h"

#include <array>
#include <memory>
#include <vector>

#include "foundation/program_error.h"
#include "platform/system_info.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

constexpr uint8_t land_kind = 1;
constexpr int8_t no_row = -1;

struct square_centre {
  uint8_t x, y;
};

// What the generation knows of every area: the kind of its row (no_row
// without one) and how many land areas were raised around it.
struct land_plan {
  std::array<int8_t, 65536> kind;
  std::array<uint8_t, 65536> raised_around{};
  std::vector<uint16_t> raised;  // new land, in the order raised

  // The casts wrap both coordinates: cell(-1, 256) is x 255, y 0, which is 65280.
  static uint32_t cell(int x, int y) { return uint8_t(x) * 256u + uint8_t(y); }
};

square_centre centre_of(uint32_t side, uint32_t i, const land_random& random) {
  // The two squares of side 32 are centred on (0, 0) and (128, 128), and the first square of side
  // 4 on (128, 0); none of these draws a random number.
  if (side == 32) return {uint8_t(128 * i), uint8_t(128 * i)};
  if (side == 4 && i == 0) return {128, 0};
  uint8_t x = random();
  uint8_t y = random();
  return {x, y};
}

template <typename Visit>
void for_each_neighbour(int x, int y, Visit visit) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) visit(land_plan::cell(x + dx, y + dy));
}

void raise_area(land_plan& plan, int x, int y) {
  uint32_t c = land_plan::cell(x, y);
  if (plan.kind[c] != no_row) return;
  // Every land neighbour is counted up, old or new, but write_plan uses the counts only for land
  // that had a row before. New land is counted afresh at the end, since its own count misses
  // neighbours raised earlier.
  for_each_neighbour(x, y, [&](uint32_t n) {
    if (plan.kind[n] == land_kind) ++plan.raised_around[n];
  });
  plan.kind[c] = land_kind;
  plan.raised.push_back(make_area(uint8_t(x), uint8_t(y)));
}

void raise_square(land_plan& plan, uint32_t side, square_centre c) {
  // For side 32 and centre 0 this gives -17, so the square covers -17 to 14, which wraps to 239 to
  // 255 and 0 to 14.
  int first_x = int(c.x) - 1 - int(side / 2), first_y = int(c.y) - 1 - int(side / 2);
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t col = 0; col < side; ++col) raise_area(plan, first_x + int(col), first_y + int(r));
}

uint8_t land_neighbours_of(const land_plan& plan, uint16_t area) {
  uint8_t n = 0;
  for_each_neighbour(area_x(area), area_y(area), [&](uint32_t c) {
    if (plan.kind[c] == land_kind) ++n;
  });
  return n;
}

// The new rows in the order raised, each with the land around it at the
// end; then the rows that were there and gained land neighbours.
void write_plan(const land_plan& plan, const std::array<int8_t, 65536>& before) {
  table_handle quotas = server_tables[table_area_quotas];
  for (uint16_t area : plan.raised) {
    uint8_t row[area_quota_size] = {};
    row[area_quota_x] = area_x(area);
    row[area_quota_y] = area_y(area);
    row[area_quota_kind] = land_kind;
    row[area_quota_rentable] = 1;
    row[area_quota_level] = land_neighbours_of(plan, area);
    insert_row(quotas, row, sizeof row);
  }
  for (uint32_t c = 0; c < 65536; ++c) {
    if (before[c] != land_kind || plan.raised_around[c] == 0) continue;
    uint8_t row[area_quota_size];
    // The whole row is read first so that the update changes the level and keeps the other
    // columns.
    if (!read_area_row(make_area(uint8_t(c >> 8), uint8_t(c & 0xFF)), row))
      program_error("generate_world_land: a land row disappeared");
    row[area_quota_level] = uint8_t(row[area_quota_level] + plan.raised_around[c]);
    update_row(quotas, row, sizeof row, "area");
  }
}

}  // namespace

uint8_t system_land_random() {
  uint8_t value = 0;
  if (random_bytes(&value, 1) != 0) program_error("the system random source failed");
  return value;
}

void generate_world_land(const land_random& random) {
  auto plan = std::make_unique<land_plan>();
  // Kind 0 can belong to a real row, so the plan must start out as no_row and not as zeros.
  plan->kind.fill(no_row);
  for_each_area_row([&](const uint8_t* row) {
    plan->kind[land_plan::cell(row[area_quota_x], row[area_quota_y])] = int8_t(row[area_quota_kind]);
  });
  auto before = std::make_unique<std::array<int8_t, 65536>>(plan->kind);
  for (uint32_t side : {32u, 16u, 8u, 4u}) {
    // Gives 2, 8, 32 and 128 squares; each size amounts to 2048 areas before overlaps.
    uint32_t count = 2048 / (side * side);
    for (uint32_t i = 0; i < count; ++i) raise_square(*plan, side, centre_of(side, i, random));
  }
  write_plan(*plan, *before);
}

}  // namespace tavrin
