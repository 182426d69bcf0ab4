#include "server/world/land_generation.h"

#include "foundation/program_error.h"
#include "platform/system_info.h"
#include "server/core/layout_area_quotas.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/world/area_quotas.h"

namespace tavrin {

namespace {

constexpr uint8_t land_kind = 1;

struct square_centre {
  uint8_t x, y;
};

square_centre centre_of(uint32_t side, uint32_t i, const land_random& random) {
  if (side == 32) return {uint8_t(128 * i), uint8_t(128 * i)};
  if (side == 4 && i == 0) return {128, 0};
  uint8_t x = random();
  uint8_t y = random();
  return {x, y};
}

void raise_square(uint32_t side, square_centre c) {
  int first_x = int(c.x) - 1 - int(side / 2), first_y = int(c.y) - 1 - int(side / 2);
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t col = 0; col < side; ++col)
      create_land_area(uint8_t(first_x + int(col)), uint8_t(first_y + int(r)));
}

}  // namespace

uint8_t system_land_random() {
  uint8_t value = 0;
  if (random_bytes(&value, 1) != 0) program_error("the system random source failed");
  return value;
}

void create_land_area(uint8_t x, uint8_t y) {
  table_handle quotas = server_tables[table_area_quotas];
  uint8_t row[area_quota_size];
  if (read_area_row(make_area(x, y), row)) return;
  uint8_t neighbours = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      uint8_t other[area_quota_size];
      if (!read_area_row(make_area(uint8_t(x + dx), uint8_t(y + dy)), other)) continue;
      if (other[area_quota_kind] != land_kind) continue;
      ++neighbours;
      ++other[area_quota_level];
      update_row(quotas, other, sizeof other, "area");
    }
  row[area_quota_kind] = land_kind;
  row[area_quota_rentable] = 1;
  row[area_quota_level] = neighbours;
  insert_row(quotas, row, sizeof row);
}

void generate_world_land(const land_random& random) {
  for (uint32_t side : {32u, 16u, 8u, 4u}) {
    uint32_t count = 2048 / (side * side);
    for (uint32_t i = 0; i < count; ++i) raise_square(side, centre_of(side, i, random));
  }
}

}  // namespace tavrin
